#include "formats/xls/xls.h"

#include <cstring>
#include <limits>
#include <set>
#include <utility>

#include "formats/xls/names.h"
#include "formats/xls/records.h"
#include "formats/xlsx/cells.h"
#include "package/cfb.h"
#include "turbo/styles/numfmt.h"
#include "util/le.h"
#include "util/log.h"

namespace movir::formats::xls {

using formats::Cell;
using formats::CellKind;
using formats::ReaderError;
using xlsx::NumberShape;

namespace {

constexpr std::uint16_t kBiff8 = 0x0600;
constexpr std::uint32_t kMaxCols = 256;

// Every text this reader fails with, in one place.
namespace texts {
inline constexpr const char* kVersion = "unsupported .xls version: only BIFF8 (Excel 97 and later) is read";
inline constexpr const char* kEncrypted = "encrypted .xls workbooks are not supported";
inline constexpr const char* kNotCfb = "not an .xls file: no OLE compound-file signature";
inline constexpr const char* kNoWorkbook = "invalid xls file: no Workbook stream";
inline constexpr const char* kNoBof = "invalid xls file: the workbook stream does not begin with a BOF record";
inline constexpr const char* kBadString = "invalid xls file: a string runs past the end of its record";
inline constexpr const char* kCutGlobals =
    "invalid xls file: the workbook stream is cut short before the end of its global records";
inline constexpr const char* kCutSheet = "invalid xls file: the workbook stream is cut short inside the sheet's substream";
inline std::string cfb(package::CfbError e) {
  switch (e) {
    case package::CfbError::Truncated: return "invalid xls file: the compound file is cut short";
    case package::CfbError::BadHeader: return "invalid xls file: bad compound-file header";
    case package::CfbError::BadSector: return "invalid xls file: a sector chain leaves the file";
    case package::CfbError::Cycle: return "invalid xls file: a sector chain runs in a cycle";
    case package::CfbError::StreamTooLarge: return "invalid xls file: a stream is larger than the file";
  }
  return "invalid xls file";
}
inline std::string short_record(const Record& r) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string type(4, '0');
  for (int i = 0; i < 4; ++i) type[3 - i] = kHex[(r.type >> (4 * i)) & 0xF];
  return "invalid xls file: the record of type 0x" + type + " at offset " + std::to_string(r.offset) +
         " is too short";
}
inline std::string in_sheet(std::string_view sheet, const std::string& text) {
  return "in worksheet \"" + std::string(sheet) + "\": " + text;
}
inline constexpr const char* kSheetPastEnd = "invalid xls file: the sheet's substream begins past the end of the workbook stream";
inline constexpr const char* kSheetNoBof = "invalid xls file: the sheet's substream does not begin with a BOF record";
// The limit of this format, below the one of the other readers.
inline std::string col_limit(std::uint64_t n) {
  return "column number " + std::to_string(n) + " exceeds the sheet limit of " + std::to_string(kMaxCols);
}
// Warnings, not errors: a damaged number format is read as far as it goes.
inline std::string format_cut(const Record& r, std::uint16_t index, std::uint32_t got, std::uint32_t stated) {
  return "the FORMAT record at offset " + std::to_string(r.offset) + " holds " + std::to_string(got) + " of the " +
         std::to_string(stated) + " characters it states for number format " + std::to_string(index) +
         "; the format is read from those";
}
inline std::string format_headless(const Record& r, std::uint16_t index) {
  return "the FORMAT record at offset " + std::to_string(r.offset) + " is too short to hold the text of number format " +
         std::to_string(index) + "; the format reads as General";
}
inline std::string format_nameless(const Record& r) {
  return "the FORMAT record at offset " + std::to_string(r.offset) + " is too short to name its number format; "
         "it is skipped";
}
}  // namespace texts

inline constexpr std::string_view kLogTarget = "movir::formats::xls";

// A FORMAT record (its continuations joined): the number format's index and
// text. Older writers have been seen to state a character more than the
// record holds. A number format only changes how a value shows, so such a
// text is taken as far as the record goes, and a record too short for even
// the text's header leaves its format General, each with a warning, where a
// record holding cells or shared strings is refused.
void read_format(const Record& r, std::vector<std::string_view> pieces, turbo::NumFmtMap& formats) {
  if (r.body.size() < 2) {
    log::emit(log::Level::Warn, kLogTarget, texts::format_nameless(r));
    return;
  }
  const std::uint16_t index = le::rd16(r.body, 0);
  pieces[0] = pieces[0].substr(2);
  Continued c(std::move(pieces));
  std::uint16_t stated = 0;
  std::uint8_t flags = 0;
  if (!c.u16(stated) || !c.u8(flags)) {
    log::emit(log::Level::Warn, kLogTarget, texts::format_headless(r, index));
    formats[index] = "General";
    return;
  }
  std::string code;
  std::uint32_t got = 0;
  if (!c.chars(stated, flags & 1, code, &got))
    log::emit(log::Level::Warn, kLogTarget, texts::format_cut(r, index, got, stated));
  formats[index] = std::move(code);
}

// Names of the built-in defined names by their one-character code.
constexpr std::string_view kBuiltinNames[] = {
    "Consolidate_Area", "Auto_Open",    "Auto_Close",      "Extract",  "Database",
    "Criteria",         "Print_Area",   "Print_Titles",    "Recorder", "Data_Form",
    "Auto_Activate",    "Auto_Deactivate", "Sheet_Title",  "_FilterDatabase"};


double f64_at(std::string_view b, std::uint64_t at) {
  const std::uint64_t bits = le::rd64(b, at);
  double v = 0;
  std::memcpy(&v, &bits, 8);
  return v;
}


// BIFF2 to BIFF4 workbooks are bare record streams without a compound file:
// their first record is a BOF of one of the older types.
bool looks_like_bare_biff(std::string_view file) {
  if (file.size() < 8 || file[0] != 0x09) return false;
  const auto hi = static_cast<unsigned char>(file[1]);
  return (hi == 0x00 || hi == 0x02 || hi == 0x04 || hi == 0x08) && file[3] == 0 &&
         static_cast<unsigned char>(file[2]) >= 4 && static_cast<unsigned char>(file[2]) <= 20;
}

struct RawName {
  std::string name;
  std::string tokens;
  std::uint16_t scope = 0;  // 0 for the workbook, else the sheet's number from 1
};

class XlsReader final : public formats::WorkbookReader {
 public:
  Result<Unit, ReaderError> open(const formats::SharedBytes& bytes) {
    const std::string_view file(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (!package::has_cfb_signature(file))
      return err(ReaderError{looks_like_bare_biff(file) ? texts::kVersion : texts::kNotCfb});
    // The container is salvaged: a file whose last sector is short, or whose
    // workbook stream states more than the file holds, is read as far as it
    // goes, and only a record the reader needs and cannot find fails.
    const package::CfbOpen opened = package::cfb_open(file, package::CfbReading::Salvage);
    if (const auto* e = std::get_if<package::CfbError>(&opened)) return err(ReaderError{texts::cfb(*e)});
    if (std::holds_alternative<package::NotCfb>(opened)) return err(ReaderError{texts::kNotCfb});
    const auto& cf = std::get<package::CompoundFile>(opened);
    // Excel 5 named the stream "Book"; some later writers kept the name for
    // BIFF8. The version comes from the stream's BOF record, not its name.
    const package::CfbEntry* entry = package::cfb_find_stream(cf, "Workbook");
    if (!entry) entry = package::cfb_find_stream(cf, "Book");
    if (!entry) return err(ReaderError{texts::kNoWorkbook});
    auto stream = package::cfb_read_stream(file, cf, *entry, package::CfbReading::Salvage);
    if (const auto* e = std::get_if<package::CfbError>(&stream)) return err(ReaderError{texts::cfb(*e)});
    auto& read = std::get<package::CfbStream>(stream);
    stream_ = std::move(read.bytes);
    stream_complete_ = read.complete;
    return read_globals();
  }

  formats::FileFormat format() const override { return formats::FileFormat::Xls; }
  const std::vector<formats::SheetInfo>& sheets() const override { return sheets_; }
  std::vector<formats::DefinedNameText> defined_names() const override { return names_; }

  Result<formats::Range, ReaderError> read_range(std::string_view sheet) override { return read_sheet(sheet, false); }
  Result<formats::Range, ReaderError> read_range_by_ref(std::string_view sheet) override {
    return read_sheet(sheet, true);
  }

 private:
  std::string_view stream() const { return {reinterpret_cast<const char*>(stream_.data()), stream_.size()}; }

  Result<Unit, ReaderError> read_globals() {
    RecordReader rr(stream(), 0);
    auto first = rr.next();
    if (!first) return err(std::move(first).error());
    if (!*first || (**first).type != rec::kBof) {
      // Older BOF records carry other type numbers.
      if (*first && ((**first).type & 0xFF) == 0x09) return err(ReaderError{texts::kVersion});
      return err(ReaderError{texts::kNoBof});
    }
    if ((**first).body.size() < 4 || le::rd16((**first).body, 0) != kBiff8) return err(ReaderError{texts::kVersion});

    auto table = std::make_shared<formats::TextTable>();
    std::vector<std::uint16_t> xf_formats;
    turbo::NumFmtMap formats;
    std::vector<std::uint32_t> offsets;
    std::vector<RawName> raw_names;
    std::vector<ExternSheet> extern_sheets;
    std::vector<BookKind> books;
    bool ended = false;
    while (!ended) {
      auto next = rr.next();
      if (!next) return err(std::move(next).error());
      if (!*next) {
        // Records missing from a stream the file cut short: not a workbook
        // that merely lacks its last EOF.
        if (!stream_complete_) return err(ReaderError{texts::kCutGlobals});
        break;
      }
      const Record r = **next;
      const std::string_view b = r.body;
      switch (r.type) {
        case rec::kEof: ended = true; break;
        case rec::kFilePass: return err(ReaderError{texts::kEncrypted});
        case rec::kDateMode:
          if (b.size() < 2) return err(ReaderError{texts::short_record(r)});
          date1904_ = le::rd16(b, 0) == 1;
          break;
        case rec::kBoundSheet: {
          if (b.size() < 8) return err(ReaderError{texts::short_record(r)});
          formats::SheetInfo info;
          Continued c(b.substr(6));
          if (!read_unicode_string(c, true, info.name)) return err(ReaderError{texts::kBadString});
          const auto state = static_cast<std::uint8_t>(b[4]) & 3;
          info.visible = state == 0 ? formats::SheetVisible::Visible
                                    : state == 2 ? formats::SheetVisible::VeryHidden : formats::SheetVisible::Hidden;
          switch (static_cast<std::uint8_t>(b[5])) {
            case 1: case 6: info.kind = formats::SheetKind::MacroSheet; break;
            case 2: info.kind = formats::SheetKind::ChartSheet; break;
            default: info.kind = formats::SheetKind::Worksheet; break;
          }
          sheets_.push_back(std::move(info));
          offsets.push_back(le::rd32(b, 0));
          break;
        }
        case rec::kSst: {
          auto pieces = rr.with_continues(r);
          if (!pieces) return err(std::move(pieces).error());
          if (auto ok = read_sst(std::move(*pieces), table->strings); !ok) return ok;
          break;
        }
        case rec::kFormat: {
          auto pieces = rr.with_continues(r);
          if (!pieces) return err(std::move(pieces).error());
          read_format(r, std::move(*pieces), formats);
          break;
        }
        case rec::kXf:
          if (b.size() < 4) return err(ReaderError{texts::short_record(r)});
          xf_formats.push_back(le::rd16(b, 2));
          break;
        case rec::kExternSheet: {
          auto pieces = rr.with_continues(r);
          if (!pieces) return err(std::move(pieces).error());
          Continued c(std::move(*pieces));
          std::uint16_t n = 0;
          if (!c.u16(n)) return err(ReaderError{texts::short_record(r)});
          for (std::uint16_t i = 0; i < n; ++i) {
            std::uint16_t book = 0, lo = 0, hi = 0;
            if (!c.u16(book) || !c.u16(lo) || !c.u16(hi)) return err(ReaderError{texts::short_record(r)});
            extern_sheets.push_back({book, static_cast<std::int16_t>(lo), static_cast<std::int16_t>(hi)});
          }
          break;
        }
        case rec::kSupBook:
          if (b.size() < 4) return err(ReaderError{texts::short_record(r)});
          books.push_back(le::rd16(b, 2) == 0x0401   ? BookKind::Self
                          : le::rd16(b, 2) == 0x3A01 ? BookKind::AddIn
                                                     : BookKind::External);
          break;
        case rec::kName: {
          auto pieces = rr.with_continues(r);
          if (!pieces) return err(std::move(pieces).error());
          auto name = read_name(*pieces);
          if (!name) return err(ReaderError{texts::short_record(r)});
          raw_names.push_back(std::move(*name));
          break;
        }
        default: break;
      }
    }
    shared_ = std::move(table);
    shapes_.reserve(xf_formats.size());
    for (std::uint16_t id : xf_formats) shapes_.push_back(xlsx::number_shape(turbo::number_format_code(formats, id)));
    offsets_ = std::move(offsets);
    for (std::size_t i = 0; i < sheets_.size(); ++i)
      if (sheets_[i].kind == formats::SheetKind::Worksheet && is_dialog(offsets_[i]))
        sheets_[i].kind = formats::SheetKind::DialogSheet;
    std::vector<std::string> sheet_names;
    for (const auto& s : sheets_) sheet_names.push_back(s.name);
    const NameContext ctx{&sheet_names, &extern_sheets, &books};
    std::set<std::pair<std::uint16_t, std::string>> seen;
    for (auto& n : raw_names) {
      // Some writers store a built-in name twice, once by its code and once
      // by its spelled-out name, in the same scope: the first one counts.
      if (!seen.emplace(n.scope, n.name).second) continue;
      names_.push_back({std::move(n.name), decompile_name_formula(n.tokens, ctx).value_or(std::string())});
    }
    return Unit{};
  }

  // The unique strings of the SST, each a count, a flags byte, the run and
  // phonetic sizes when flagged, its characters, then the runs and phonetic
  // data, which are skipped.
  static Result<Unit, ReaderError> read_sst(std::vector<std::string_view> pieces, package::SharedStrings& out) {
    if (pieces[0].size() < 8) return err(ReaderError{texts::kBadString});
    const std::uint32_t unique = le::rd32(pieces[0], 4);
    pieces[0] = pieces[0].substr(8);
    std::uint64_t total = 0;
    for (auto p : pieces) total += p.size();
    // Each string takes at least three bytes: the count never sizes more.
    out.offsets.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(unique, total / 3)) + 1);
    out.text.reserve(static_cast<std::size_t>(total));
    Continued c(std::move(pieces));
    for (std::uint32_t i = 0; i < unique && !c.at_end(); ++i) {
      std::uint16_t cch = 0, runs = 0;
      std::uint8_t flags = 0;
      std::uint32_t ext = 0;
      if (!c.u16(cch) || !c.u8(flags)) return err(ReaderError{texts::kBadString});
      if ((flags & 0x08) && !c.u16(runs)) return err(ReaderError{texts::kBadString});
      if ((flags & 0x04) && !c.u32(ext)) return err(ReaderError{texts::kBadString});
      if (!c.chars(cch, flags & 1, out.text)) return err(ReaderError{texts::kBadString});
      if (!c.skip(4 * std::uint64_t{runs}) || !c.skip(ext)) return err(ReaderError{texts::kBadString});
      out.offsets.push_back(out.text.size());
    }
    return Unit{};
  }

  // A NAME record: its flags, key, name length, token length, scope and the
  // name itself; the token bytes follow the name.
  static std::optional<RawName> read_name(const std::vector<std::string_view>& pieces) {
    std::string joined;
    for (auto p : pieces) joined.append(p);
    const std::string_view b = joined;
    if (b.size() < 15) return std::nullopt;
    const std::uint16_t flags = le::rd16(b, 0);
    const std::uint8_t cch = static_cast<std::uint8_t>(b[3]);
    const std::uint16_t cce = le::rd16(b, 4);
    const bool high = static_cast<std::uint8_t>(b[14]) & 1;
    const std::uint64_t name_bytes = std::uint64_t{cch} * (high ? 2 : 1);
    if (b.size() - 15 < name_bytes || b.size() - 15 - name_bytes < cce) return std::nullopt;
    RawName out;
    std::string text;
    Continued c(b.substr(15, name_bytes));
    if (!c.chars(cch, high, text)) return std::nullopt;
    if (flags & 0x0020) {  // built-in: the name is a one-character code
      const auto code = text.empty() ? 0xFFu : static_cast<unsigned char>(text[0]);
      out.name = "_xlnm.";
      out.name += code < std::size(kBuiltinNames) && text.size() == 1 ? std::string(kBuiltinNames[code]) : text;
    } else {
      out.name = std::move(text);
    }
    out.tokens.assign(b.substr(15 + name_bytes, cce));
    out.scope = le::rd16(b, 8);
    return out;
  }

  Result<formats::Range, ReaderError> read_sheet(std::string_view name, bool borrow) {
    auto found = sheet_index(name);
    if (!found) return err(std::move(found).error());
    const std::size_t index = *found;
    // Chart and macro sheets hold no cells.
    if (sheets_[index].kind != formats::SheetKind::Worksheet) return formats::Range{};
    auto range = read_cells(offsets_[index], borrow);
    if (!range) return err(ReaderError{texts::in_sheet(name, range.error().text)});
    return std::move(range).value();
  }

  // Dialog sheets are listed as worksheets and told apart by a flag of the
  // WSBOOL record near the start of their substream, before any cell. A
  // substream that cannot be read here is left to fail when it is loaded.
  bool is_dialog(std::uint32_t offset) const {
    if (offset >= stream_.size()) return false;
    RecordReader rr(stream(), offset);
    for (int k = 0; k < 64; ++k) {
      auto next = rr.next();
      if (!next || !*next) return false;
      const Record& r = **next;
      if (r.type == rec::kWsBool) return !r.body.empty() && (static_cast<std::uint8_t>(r.body[0]) & 0x10);
      if (r.type == rec::kDimensions || r.type == rec::kEof || (k > 0 && r.type == rec::kBof)) return false;
    }
    return false;
  }

  NumberShape shape_of(std::uint16_t xf) const { return xf < shapes_.size() ? shapes_[xf] : NumberShape::Plain; }

  Cell number(double v, std::uint16_t xf) const { return xlsx::shaped_number(v, shape_of(xf), date1904_); }

  // One walk over a sheet's substream: the cell records of its own level;
  // the substreams nested inside it (embedded charts) are stepped over.
  Result<formats::Range, ReaderError> read_cells(std::uint32_t offset, bool borrow) {
    const std::string_view s = stream();
    if (offset >= s.size()) return err(ReaderError{texts::kSheetPastEnd});
    RecordReader rr(s, offset);
    auto first = rr.next();
    if (!first) return err(std::move(first).error());
    if (!*first || (**first).type != rec::kBof) return err(ReaderError{texts::kSheetNoBof});
    formats::Range::Builder builder;
    std::string& arena = builder.arena();
    const package::SharedStrings& sst = shared_->strings;
    std::optional<ReaderError> failure;
    // Rows are 16-bit and so always inside the sheet; columns are not.
    auto place = [&](std::uint16_t row, std::uint64_t col, const Cell& c) {
      if (col >= kMaxCols) {
        failure = ReaderError{texts::col_limit(col + 1)};
        return;
      }
      builder.add(row, static_cast<std::uint32_t>(col), c);
    };
    // Texts are at most 32,767 characters, so their UTF-8 fits a cell's length.
    auto add_text = [&](std::uint16_t row, std::uint16_t col, std::string_view text) {
      const std::size_t off = arena.size();
      arena.append(text);
      place(row, col, Cell::text(CellKind::String, off, static_cast<std::uint32_t>(text.size())));
    };
    std::optional<std::pair<std::uint16_t, std::uint16_t>> awaiting_string;
    std::string scratch;
    int depth = 0;
    while (!failure) {
      auto next = rr.next();
      if (!next) return err(std::move(next).error());
      if (!*next) {
        if (!stream_complete_) return err(ReaderError{texts::kCutSheet});
        break;
      }
      const Record r = **next;
      const std::string_view b = r.body;
      if (r.type == rec::kBof) {
        ++depth;
        continue;
      }
      if (r.type == rec::kEof) {
        if (depth == 0) break;
        --depth;
        continue;
      }
      if (depth > 0) continue;
      auto need = [&](std::size_t n) {
        if (b.size() >= n) return true;
        failure = ReaderError{texts::short_record(r)};
        return false;
      };
      auto rc = [&](std::uint64_t at) { return le::rd16(b, at); };
      switch (r.type) {
        case rec::kNumber:
          if (!need(14)) break;
          place(rc(0), rc(2), number(f64_at(b, 6), rc(4)));
          break;
        case rec::kRk:
          if (!need(10)) break;
          place(rc(0), rc(2), number(rk_value(le::rd32(b, 6)), rc(4)));
          break;
        case rec::kMulRk: {
          if (!need(6)) break;
          const std::uint16_t row = rc(0), col0 = rc(2);
          const std::size_t n = (b.size() - 4) / 6;
          for (std::size_t k = 0; k < n && !failure; ++k) {
            const std::uint64_t at = 4 + 6 * std::uint64_t{k};
            place(row, std::uint64_t{col0} + k, number(rk_value(le::rd32(b, at + 2)), rc(at)));
          }
          break;
        }
        case rec::kLabelSst: {
          if (!need(10)) break;
          const std::uint32_t i = le::rd32(b, 6);
          if (i >= sst.size()) break;  // an index past the table names no text
          const std::uint64_t off = sst.offsets[i];
          const auto len = static_cast<std::uint32_t>(sst.offsets[i + 1] - off);
          // The cell shows the table's text: a text many cells show is held once.
          place(rc(0), rc(2), borrow ? Cell::text(CellKind::SharedString, off, len) : Cell::table_text(off, len));
          break;
        }
        case rec::kLabel:
        case rec::kRString: {  // a text cell; the formatting runs after it are not read
          if (!need(9)) break;
          auto pieces = rr.with_continues(r);
          if (!pieces) return err(std::move(pieces).error());
          (*pieces)[0] = (*pieces)[0].substr(6);
          Continued c(std::move(*pieces));
          scratch.clear();
          if (!read_unicode_string(c, false, scratch)) return err(ReaderError{texts::kBadString});
          add_text(rc(0), rc(2), scratch);
          break;
        }
        case rec::kBoolErr:
          if (!need(8)) break;
          if (b[7]) place(rc(0), rc(2), Cell::error(cell_error_of_code(static_cast<std::uint8_t>(b[6]))));
          else place(rc(0), rc(2), Cell::boolean(b[6] != 0));
          break;
        case rec::kFormula: {
          if (!need(14)) break;
          awaiting_string.reset();
          const std::uint16_t row = rc(0), col = rc(2);
          if (rc(12) != 0xFFFF) {
            place(row, col, number(f64_at(b, 6), rc(4)));
            break;
          }
          // Not a number: the first byte says what the formula gave.
          switch (static_cast<std::uint8_t>(b[6])) {
            case 0: awaiting_string.emplace(row, col); break;  // text in the STRING record that follows
            case 1: place(row, col, Cell::boolean(b[8] != 0)); break;
            case 2: place(row, col, Cell::error(cell_error_of_code(static_cast<std::uint8_t>(b[8])))); break;
            case 3: add_text(row, col, ""); break;
            default: break;
          }
          break;
        }
        case rec::kString: {
          if (!awaiting_string) break;
          auto pieces = rr.with_continues(r);
          if (!pieces) return err(std::move(pieces).error());
          Continued c(std::move(*pieces));
          scratch.clear();
          if (!read_unicode_string(c, false, scratch)) return err(ReaderError{texts::kBadString});
          add_text(awaiting_string->first, awaiting_string->second, scratch);
          awaiting_string.reset();
          break;
        }
        case rec::kBlank:
        case rec::kMulBlank:
          // Formatting without a value: nothing to store, and the used area
          // comes from cells holding values.
          break;
        default: break;
      }
    }
    if (failure) return err(std::move(*failure));
    return builder.finish(header_.exact_row, shared_);
  }

  mem::ByteVec stream_;
  bool stream_complete_ = true;  // false when the file held less of the stream than it states
  std::vector<formats::SheetInfo> sheets_;
  std::vector<std::uint32_t> offsets_;
  std::vector<formats::DefinedNameText> names_;
  std::vector<NumberShape> shapes_;
  std::shared_ptr<const formats::TextTable> shared_ = std::make_shared<formats::TextTable>();
  bool date1904_ = false;
};

}  // namespace

Result<formats::OpenedWorkbook, ReaderError> open_xls(formats::SharedBytes bytes) {
  auto reader = std::make_unique<XlsReader>();
  if (auto opened = reader->open(bytes); !opened) return err(std::move(opened).error());
  return formats::OpenedWorkbook(std::move(reader));
}

}  // namespace movir::formats::xls
