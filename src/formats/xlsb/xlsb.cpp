// Each part is inflated once and walked once, record by record; every field
// is read through a bounds-checked cursor, so a record shorter than its
// fields ends the read with a reader error, never a read past the record.
#include "formats/xlsb/xlsb.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "formats/xls/names.h"
#include "formats/xls/records.h"
#include "formats/xlsx/cells.h"
#include "ooxml/limits.h"
#include "package/entrystream.h"
#include "package/rels.h"
#include "package/zipmin.h"
#include "turbo/styles/numfmt.h"
#include "util/cancel.h"
#include "util/le.h"
#include "util/utf8.h"

namespace movir::formats::xlsb {

using formats::Cell;
using formats::CellKind;
using formats::ReaderError;
using xlsx::NumberShape;

namespace {

namespace texts {
inline std::string package(const ooxml::TurboError& e) { return "invalid xlsb package: " + e.text(); }
inline std::string no_part(std::string_view path) { return "invalid xlsb package: missing part: " + std::string(path); }
inline std::string in_sheet(std::string_view sheet, const std::string& text) {
  return "in worksheet \"" + std::string(sheet) + "\": " + text;
}
// Names the record type in decimal, the same form as the constants in `rt`, so a message can be
// matched to its constant directly.
inline std::string bad_record(std::uint32_t type) {
  return "invalid xlsb record " + std::to_string(type) + ": a field runs past the record";
}
inline constexpr const char* kPastPart = "invalid xlsb record: its size runs past the end of the part";
inline constexpr const char* kTextTooLong = "cell text longer than 4 GiB";
}  // namespace texts

// Record types read here.
namespace rt {
// The values 0 to 11 are the row header and the cell records, and read_cells() relies on that: it
// drops every type above kFmlaError except kCellRString. A cell record type added outside that
// range also has to be let through there.
constexpr std::uint32_t kRowHdr = 0, kCellBlank = 1, kCellRk = 2, kCellError = 3, kCellBool = 4, kCellReal = 5,
                        kCellSt = 6, kCellIsst = 7, kFmlaString = 8, kFmlaNum = 9, kFmlaBool = 10,
                        kFmlaError = 11, kSstItem = 19, kName = 39, kFmt = 44, kXf = 47, kCellRString = 62,
                        kWbProp = 153, kBundleSh = 156, kSupSelf = 355, kSupSame = 356, kSupBookSrc = 359,
                        kExternSheet = 362, kSupAddin = 666, kBeginCellXfs = 617, kEndCellXfs = 618;
}  // namespace rt

// Bounds-checked little-endian reads over one record's payload; the first
// failed read latches `ok` false and every later read gives zero.
class Cursor {
 public:
  // Keeps a view, not a copy, so the part's bytes must outlive the cursor.
  explicit Cursor(std::string_view d) : d_(d) {}
  bool ok() const { return ok_; }
  // Gives 0 after a failed read, so a size check against it refuses any non-zero need even when
  // the failure itself was not looked at.
  std::size_t left() const { return ok_ ? d_.size() - pos_ : 0; }

  // Assembles n bytes, lowest first; n may be at most 8, since the value has 64 bits. take() has
  // already moved pos_ past the field, hence the step back by n. The bytes 34 12 give 0x34 | 0x12
  // << 8 = 0x1234. The cast to unsigned char keeps bytes from 0x80 up from being sign-extended
  // into the higher bits.
  std::uint64_t uint(std::size_t n) {
    if (!take(n)) return 0;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t{static_cast<unsigned char>(d_[pos_ - n + i])} << (8 * i);
    return v;
  }
  std::uint8_t u8() { return static_cast<std::uint8_t>(uint(1)); }
  std::uint16_t u16() { return static_cast<std::uint16_t>(uint(2)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(uint(4)); }
  // Copies the bit pattern into the double with memcpy, which avoids the undefined behaviour of
  // reading an integer through a double pointer. A failed read gives 0.0, so callers check ok()
  // before using the value.
  double f64() {
    const std::uint64_t bits = uint(8);
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
  }
  // The result points into the record and lives only as long as the part's buffer. A failed read
  // gives an empty view, which looks the same as a field of length zero; only ok() tells them
  // apart.
  std::string_view bytes(std::uint64_t n) {
    if (!take(n)) return {};
    return d_.substr(pos_ - static_cast<std::size_t>(n), static_cast<std::size_t>(n));
  }
  // A count of UTF-16 code units then the units, as UTF-8. The count
  // 0xFFFFFFFF (a nullable string's null) reads as empty.
  std::string wide() {
    const std::uint32_t n = u32();
    if (n == 0xFFFFFFFFu) return {};
    // The count is widened before doubling: 0x80000001 units would wrap to 2 bytes in 32 bits and
    // pass the bounds check.
    const std::string_view raw = bytes(std::uint64_t{n} * 2);
    std::string out;
    out.reserve(raw.size());
    append_utf16(out, raw);
    return out;
  }
  void skip(std::uint64_t n) { take(n); }

  // UTF-16LE units as UTF-8, lone surrogates as U+FFFD.
  static void append_utf16(std::string& out, std::string_view raw) {
    xls::Utf16Sink sink(out);
    // Steps through whole two-byte units, so an odd last byte would be ignored. The callers here
    // ask for twice a unit count and never pass one.
    for (std::size_t i = 0; i + 1 < raw.size(); i += 2) sink.unit(le::rd16(raw, i));
    sink.finish();
  }

 private:
  // The one place that moves pos_. It keeps pos_ <= d_.size(), so the subtraction cannot wrap, and
  // comparing n with what is left avoids an overflowing pos_ + n. A failed take leaves pos_ where
  // it was.
  bool take(std::uint64_t n) {
    if (!ok_ || n > d_.size() - pos_) {
      ok_ = false;
      return false;
    }
    pos_ += static_cast<std::size_t>(n);
    return true;
  }
  std::string_view d_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};


// Use goes in two steps: open() must succeed once, filling the sheet list, names, number shapes
// and date flag, and then read_range() may be called for any sheet. Worksheets are inflated from
// bytes_ on each call, while the shared strings are loaded by the first call that needs them and
// then kept.
class XlsbReader final : public formats::WorkbookReader {
 public:
  explicit XlsbReader(formats::SharedBytes bytes) : bytes_(std::move(bytes)) {}

  Result<Unit, ReaderError> open() {
    // The workbook part is named by the package relationships, as in .xlsx.
    std::string wb_path = "xl/workbook.bin";
    // A package without this part is still read, from the default path above; only a failure to
    // read the package ends here.
    auto root_rels = read("_rels/.rels");
    if (!root_rels) return err(std::move(root_rels).error());
    if (root_rels->has_value())
      for (const auto& [id, rel] : package::parse_relationships(package::as_text(**root_rels)))
        if (!rel.external && rel.target.ends_with(".bin") && rel.target.find("workbook") != std::string::npos) {
          wb_path = package::resolve_part_path("", rel.target);
          break;
        }
    auto wb = read(wb_path);
    if (!wb) return err(std::move(wb).error());
    if (!wb->has_value()) return err(ReaderError{texts::no_part(wb_path)});
    const std::string base = folder_of(wb_path);
    // The relationships of a part lie in a _rels folder beside it: for "xl/workbook.bin" the base
    // is "xl/" and the path becomes "xl/_rels/workbook.bin.rels".
    auto rels_part = read(base + "_rels/" + wb_path.substr(base.size()) + ".rels");
    if (!rels_part) return err(std::move(rels_part).error());
    const package::RelationshipMap rels = rels_part->has_value()
                                              ? package::parse_relationships(package::as_text(**rels_part))
                                              : package::RelationshipMap{};
    // Parts are recognised by the end of the target, not by relationship kind; if several targets
    // match, the last one visited wins.
    for (const auto& [id, rel] : rels) {
      if (rel.external) continue;
      if (rel.target.ends_with("sharedStrings.bin")) sst_path_ = package::resolve_part_path(base, rel.target);
      if (rel.target.ends_with("styles.bin")) styles_path_ = package::resolve_part_path(base, rel.target);
    }
    // Without a matching relationship the usual name beside the workbook part is tried. That part
    // may be absent too, which the later reads accept.
    if (sst_path_.empty()) sst_path_ = base + "sharedStrings.bin";
    if (styles_path_.empty()) styles_path_ = base + "styles.bin";

    struct PendingName {
      std::string name;
      std::string rgce;
    };
    std::vector<PendingName> pending;
    std::vector<xls::BookKind> books;  // per supporting link, in order
    std::vector<xls::ExternSheet> extern_sheets;
    RecordWalk walk(package::as_text(**wb));
    for (Record rec; walk.next(rec);) {
      Cursor c(rec.data);
      switch (rec.type) {
        case rt::kWbProp: date1904_ = (c.u32() & 1u) != 0; break;
        case rt::kBundleSh: {
          const std::uint32_t state = c.u32();
          c.u32();  // tab id
          // The relationship id comes before the sheet name, and both are variable in length, so
          // these two reads cannot change places.
          const std::string rel_id = c.wide();
          formats::SheetInfo info;
          info.name = c.wide();
          info.visible = state == 1 ? formats::SheetVisible::Hidden
                         : state == 2 ? formats::SheetVisible::VeryHidden
                                      : formats::SheetVisible::Visible;
          // Stays empty when the id has no relationship or an external one. The sheet is still
          // listed, and only reading its cells reports the missing part.
          std::string path;
          if (const package::Relationship* rel = rels.find(rel_id); rel && !rel->external) {
            path = package::resolve_part_path(base, rel->target);
            if (rel->kind == package::RelKind::Chartsheet) info.kind = formats::SheetKind::ChartSheet;
            else if (rel->target.find("dialogsheet") != std::string::npos) info.kind = formats::SheetKind::DialogSheet;
            else if (rel->target.find("macrosheet") != std::string::npos) info.kind = formats::SheetKind::MacroSheet;
          }
          // One check covers all the reads above, since the cursor latches its first failure;
          // nothing from a short record reaches sheets_ or paths_.
          if (!c.ok()) return err(ReaderError{texts::bad_record(rec.type)});
          // sheets_ and paths_ grow together, so one index serves both; read_range() depends on
          // it.
          sheets_.push_back(std::move(info));
          paths_.push_back(std::move(path));
          break;
        }
        // One entry is pushed for each link record in file order, because an extern-sheet entry
        // names its link by position in this list.
        case rt::kSupSelf: case rt::kSupSame: books.push_back(xls::BookKind::Self); break;
        case rt::kSupAddin: books.push_back(xls::BookKind::AddIn); break;
        case rt::kSupBookSrc: books.push_back(xls::BookKind::External); break;
        case rt::kExternSheet: {
          // The count is checked before the loop, so a huge one cannot drive it. The product is
          // taken in 64 bits: 357913942 entries times 12 is 4294967304, which would wrap to 8 in
          // 32 bits.
          const std::uint32_t n = c.u32();
          // Each entry takes 12 bytes: the count cannot pass what the record holds.
          if (std::uint64_t{n} * 12 > c.left()) return err(ReaderError{texts::bad_record(rec.type)});
          for (std::uint32_t i = 0; i < n; ++i) {
            xls::ExternSheet x;
            x.book = c.u32();
            // Sheet indexes are signed, so a stored 0xFFFFFFFE becomes -2 instead of a very large
            // index.
            x.first = static_cast<std::int32_t>(c.u32());
            x.last = static_cast<std::int32_t>(c.u32());
            extern_sheets.push_back(x);
          }
          break;
        }
        case rt::kName: {
          const std::uint32_t flags = c.u32();
          c.u8();   // shortcut key
          c.u32();  // sheet scope
          std::string name = c.wide();
          // The length of the formula in bytes, not units; one that passes the record's end makes
          // the read below fail and is refused by the check after it.
          const std::uint32_t cce = c.u32();
          const std::string_view rgce = c.bytes(cce);
          if (!c.ok()) return err(ReaderError{texts::bad_record(rec.type)});
          // Built-in names (print areas, titles) carry the reserved prefix.
          if ((flags & 0x20u) && !name.starts_with("_xlnm.")) name = "_xlnm." + name;
          pending.push_back({std::move(name), std::string(rgce)});
          break;
        }
        default: break;
      }
    }
    if (walk.failure()) return err(*walk.failure());
    // A file without supporting links refers to its own sheets.
    if (books.empty()) books.push_back(xls::BookKind::Self);
    std::vector<std::string> sheet_names;
    // Cleans the name in sheets_ and copies the result in one step, so the formulas spell sheet
    // names exactly as sheets() lists them.
    for (auto& s : sheets_) sheet_names.push_back(s.name = utf8::lossy(s.name));
    const xls::NameContext ctx{&sheet_names, &extern_sheets, &books};
    for (auto& p : pending) {
      auto formula = xls::decompile_name_formula(p.rgce, ctx, xls::TokenLayout::Biff12);
      names_.push_back({utf8::lossy(p.name), utf8::lossy(formula.value_or(std::string()))});
    }
    return read_styles();
  }

  formats::FileFormat format() const override { return formats::FileFormat::Xlsb; }
  const std::vector<formats::SheetInfo>& sheets() const override { return sheets_; }
  std::vector<formats::DefinedNameText> defined_names() const override { return names_; }

  Result<formats::Range, ReaderError> read_range(std::string_view name) override {
    auto found = sheet_index(name);
    if (!found) return err(std::move(found).error());
    const std::size_t index = *found;
    // Chart, dialog and macro sheets give an empty range, not an error, and this is settled before
    // any part is inflated.
    if (sheets_[index].kind != formats::SheetKind::Worksheet) return formats::Range{};
    if (auto ok = ensure_shared_strings(); !ok) return err(std::move(ok).error());
    const std::string& path = paths_[index];
    if (path.empty()) return err(ReaderError{texts::no_part("worksheet of \"" + std::string(name) + "\"")});
    auto part = read(path);
    if (!part) return err(std::move(part).error());
    if (!part->has_value()) return err(ReaderError{texts::no_part(path)});
    auto range = read_cells(package::as_text(**part));
    // Only errors from the cells themselves get the sheet's name added; a missing part is already
    // reported by its path.
    if (!range) return err(ReaderError{texts::in_sheet(name, range.error().text)});
    return std::move(range).value();
  }

 private:
  using Part = std::optional<mem::ByteVec>;

  // Keeps two outcomes apart: an error when the package cannot be read, and an empty optional when
  // the entry is not there. Callers decide whether absence matters; for the workbook and a
  // worksheet it does, for styles and shared strings it does not.
  Result<Part, ReaderError> read(std::string_view name) const {
    auto part = package::read_zip_entry_in_slices(package::as_text(*bytes_), name);
    if (!part) return err(ReaderError{texts::package(part.error())});
    return std::move(part).value();
  }

  // Keeps the trailing slash, so a file name can be appended directly: "xl/workbook.bin" gives
  // "xl/", and a path without a slash gives an empty string.
  static std::string folder_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1));
  }

  // Number formats and cell formats: the shape of each cell format's code.
  Result<Unit, ReaderError> read_styles() {
    auto part = read(styles_path_);
    if (!part) return err(std::move(part).error());
    // Without a styles part shapes_ stays empty and shape_of() gives Plain for every number.
    if (!part->has_value()) return Unit{};
    turbo::NumFmtMap formats;
    std::vector<std::uint16_t> xf_formats;
    // Format records also occur outside the cell format list. Only those between its begin and end
    // records count, because a cell's style is an index into that list alone.
    bool in_cell_xfs = false;
    RecordWalk walk(package::as_text(**part));
    for (Record rec; walk.next(rec);) {
      Cursor c(rec.data);
      if (rec.type == rt::kFmt) {
        const std::uint16_t id = c.u16();
        std::string code = c.wide();
        if (!c.ok()) return err(ReaderError{texts::bad_record(rec.type)});
        // A repeated id replaces the earlier code.
        formats[id] = std::move(code);
      } else if (rec.type == rt::kBeginCellXfs) {
        in_cell_xfs = true;
      } else if (rec.type == rt::kEndCellXfs) {
        in_cell_xfs = false;
      } else if (rec.type == rt::kXf && in_cell_xfs) {
        c.u16();  // parent
        const std::uint16_t fmt = c.u16();
        if (!c.ok()) return err(ReaderError{texts::bad_record(rec.type)});
        xf_formats.push_back(fmt);
      }
    }
    if (walk.failure()) return err(*walk.failure());
    // The codes are looked up after the walk, so a cell format may refer to a number format
    // wherever its record stands. The order of xf_formats is kept, since it is the index that
    // cells use.
    shapes_.reserve(xf_formats.size());
    for (const std::uint16_t id : xf_formats)
      shapes_.push_back(xlsx::number_shape(turbo::number_format_code(formats, id)));
    return Unit{};
  }

  // Loads the table on first use. The flag is set only at the end, so a failed load is tried again
  // by the next call, while a missing part counts as loaded and leaves shared_ null.
  Result<Unit, ReaderError> ensure_shared_strings() {
    if (shared_loaded_) return Unit{};
    auto part = read(sst_path_);
    if (!part) return err(std::move(part).error());
    if (part->has_value()) {
      auto table = std::make_shared<formats::TextTable>();
      package::SharedStrings& strings = table->strings;
      RecordWalk walk(package::as_text(**part));
      for (Record rec; walk.next(rec);) {
        if (rec.type != rt::kSstItem) continue;
        Cursor c(rec.data);
        c.u8();  // rich and phonetic flags: their runs follow the text and are skipped
        // The text is read by hand instead of through wide(), so it goes straight into the table's
        // buffer without a temporary string.
        const std::uint32_t n = c.u32();
        const std::string_view raw = c.bytes(std::uint64_t{n} * 2);
        if (!c.ok()) return err(ReaderError{texts::bad_record(rec.type)});
        Cursor::append_utf16(strings.text, raw);
        // Records where each text ends, which is where the next begins: with offsets 0, 3, 8 text
        // 1 starts at 3 and is 5 bytes long. An empty text must still add an offset, or all later
        // indexes would shift.
        strings.offsets.push_back(strings.text.size());
      }
      if (walk.failure()) return err(*walk.failure());
      shared_ = std::move(table);
    }
    shared_loaded_ = true;
    return Unit{};
  }

  NumberShape shape_of(std::uint32_t style) const {
    // The index is in the low 24 bits and the top byte holds other data: 0x01000002 means cell
    // format 2. An index past the list reads as Plain.
    const std::uint32_t xf = style & 0xFFFFFFu;
    return xf < shapes_.size() ? shapes_[xf] : NumberShape::Plain;
  }

  Cell number(double v, std::uint32_t style) const { return xlsx::shaped_number(v, shape_of(style), date1904_); }

  // Builds the range in a single pass. Cell records carry a column but no row, so each belongs to
  // the last row header read, and the order of records in the part matters.
  Result<formats::Range, ReaderError> read_cells(std::string_view part) {
    formats::Range::Builder b;
    std::uint32_t row = 0;
    // The cell keeps an offset and length into the builder's arena, not a pointer, as the arena
    // may move when it grows. With 10 bytes already there, a 4-byte text is stored as offset 10,
    // length 4. False means that the length does not fit in 32 bits.
    auto add_text = [&](std::uint32_t col, std::string_view text) -> bool {
      std::string& arena = b.arena();
      const std::size_t off = arena.size();
      arena.append(text);
      const std::size_t len = arena.size() - off;
      if (len > std::numeric_limits<std::uint32_t>::max()) return false;
      b.add(row, col, Cell::text(CellKind::String, off, static_cast<std::uint32_t>(len)));
      return true;
    };
    RecordWalk walk(part);
    cancel::Every look(16384);
    for (Record rec; walk.next(rec);) {
      // Counts every record, including those skipped below, so a part full of other records still
      // reaches the cancellation check.
      look.step();
      if (rec.type > rt::kFmlaError && rec.type != rt::kCellRString) continue;
      Cursor c(rec.data);
      if (rec.type == rt::kRowHdr) {
        const std::uint32_t r = c.u32();
        if (!c.ok()) return err(ReaderError{texts::bad_record(rec.type)});
        // Row numbers are stored from 0 while the message counts from 1; widening before adding
        // keeps 0xFFFFFFFF from wrapping to row 0.
        if (r >= ooxml::kMaxRows) return err(ReaderError{formats::row_limit_text(std::uint64_t{r} + 1)});
        row = r;
        continue;
      }
      // All cell records begin with these two fields, so they are read and checked once, before
      // the value is read by type.
      const std::uint32_t col = c.u32();
      const std::uint32_t style = c.u32();
      if (!c.ok()) return err(ReaderError{texts::bad_record(rec.type)});
      if (col >= ooxml::kMaxCols) return err(ReaderError{formats::col_limit_text(std::uint64_t{col} + 1)});
      bool text_ok = true;
      // A formula record holds its cached result where a plain cell holds its value, so the two
      // share a case; the formula after it is left unread. Cells are added only if the value was
      // read whole, and the check after the switch turns a short record into an error.
      switch (rec.type) {
        // Adds nothing, so a cell that has only formatting does not widen the range.
        case rt::kCellBlank: continue;
        case rt::kCellRk: {
          const std::uint32_t rk = c.u32();
          if (c.ok()) b.add(row, col, number(xls::rk_value(rk), style));
          break;
        }
        case rt::kCellError: case rt::kFmlaError: {
          const std::uint8_t code = c.u8();
          if (c.ok()) b.add(row, col, Cell::error(xls::cell_error_of_code(code)));
          break;
        }
        case rt::kCellBool: case rt::kFmlaBool: {
          const std::uint8_t v = c.u8();
          if (c.ok()) b.add(row, col, Cell::boolean(v != 0));
          break;
        }
        // Dates are stored as ordinary numbers; number() turns them into date or duration cells by
        // the cell format's shape and the workbook's 1904 flag.
        case rt::kCellReal: case rt::kFmlaNum: {
          const double v = c.f64();
          if (c.ok()) b.add(row, col, number(v, style));
          break;
        }
        case rt::kCellSt: case rt::kFmlaString: {
          const std::string s = c.wide();
          if (c.ok()) text_ok = add_text(col, s);
          break;
        }
        case rt::kCellRString: {
          c.u8();  // rich and phonetic flags
          const std::string s = c.wide();
          if (c.ok()) text_ok = add_text(col, s);
          break;
        }
        case rt::kCellIsst: {
          const std::uint32_t i = c.u32();
          // An index past the table reads as an empty cell, as in .xlsx. The
          // cell shows the table's text: a text many cells show is held once.
          if (c.ok() && shared_ && i < shared_->strings.size()) {
            const std::uint64_t off = shared_->strings.offsets[i], len = shared_->strings.offsets[i + 1] - off;
            if (len > std::numeric_limits<std::uint32_t>::max()) text_ok = false;
            else b.add(row, col, Cell::table_text(off, static_cast<std::uint32_t>(len)));
          }
          break;
        }
        default: continue;
      }
      if (!c.ok()) return err(ReaderError{texts::bad_record(rec.type)});
      if (!text_ok) return err(ReaderError{texts::kTextTooLong});
    }
    if (walk.failure()) return err(*walk.failure());
    return b.finish(header_.exact_row, shared_);
  }

  formats::SharedBytes bytes_;
  std::vector<formats::SheetInfo> sheets_;
  // Part path of each sheet, at the same index as in sheets_.
  std::vector<std::string> paths_;
  std::vector<formats::DefinedNameText> names_;
  // One shape per cell format, in the order of the styles part.
  std::vector<NumberShape> shapes_;
  std::string sst_path_, styles_path_;
  bool date1904_ = false;
  // Tells a workbook without shared strings from one whose table has not been looked for yet, as
  // shared_ is null in both.
  bool shared_loaded_ = false;
  std::shared_ptr<const formats::TextTable> shared_;  // null when the workbook has no shared strings
};

}  // namespace

// Reaching the end exactly between two records is the normal end and sets no failure. A failure is
// kept, and every later call returns false. The payload handed out is a view into the part.
bool RecordWalk::next(Record& out) {
  if (failure_ || pos_ >= s_.size()) return false;
  auto varint = [&](int max_bytes, std::uint32_t& value) -> bool {
    value = 0;
    for (int i = 0; i < max_bytes; ++i) {
      if (pos_ >= s_.size()) return false;
      const auto b = static_cast<unsigned char>(s_[pos_++]);
      // Each byte adds seven bits, lowest group first. The type bytes 9C 01 give 0x1C + (1 << 7) =
      // 28 + 128 = 156, which is kBundleSh. Four size bytes hold 28 bits, so no shift leaves the
      // 32-bit value.
      value |= std::uint32_t{b & 0x7Fu} << (7 * i);
      if (!(b & 0x80u)) return true;
    }
    // A size's fourth byte ends it whatever its high bit; a type has two.
    return max_bytes == 4;
  };
  std::uint32_t size = 0;
  // The type must be read before the size, as both move pos_; the short-circuit keeps that order
  // and stops at the first failure. pos_ never passes the end, so the subtraction cannot wrap.
  if (!varint(2, out.type) || !varint(4, size) || size > s_.size() - pos_) {
    failure_ = ReaderError{texts::kPastPart};
    return false;
  }
  out.data = s_.substr(pos_, size);
  pos_ += size;
  return true;
}

Result<formats::OpenedWorkbook, ReaderError> open_xlsb(formats::SharedBytes bytes) {
  auto reader = std::make_unique<XlsbReader>(std::move(bytes));
  // The reader is handed out only after open() succeeded; on an error it is destroyed here,
  // together with whatever it had read.
  if (auto opened = reader->open(); !opened) return err(std::move(opened).error());
  return formats::OpenedWorkbook(std::move(reader));
}

}  // namespace movir::formats::xlsb
