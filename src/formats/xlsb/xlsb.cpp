// Each part is inflated once and walked once, record by record; every field
// is read through a bounds-checked cursor, so a record shorter than its
// fields ends the read with a reader error, never a read past the record.
#include "formats/xlsb/xlsb.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "formats/xlsx/cells.h"
#include "turbo/limits.h"
#include "turbo/package/rels.h"
#include "turbo/package/zipmin.h"
#include "turbo/styles/numfmt.h"
#include "util/utf8.h"

namespace movir::formats::xlsb {

using types::Cell;
using types::CellKind;
using types::ReaderError;
using xlsx::NumberShape;

namespace {

namespace texts {
inline std::string package(const turbo::TurboError& e) { return "invalid xlsb package: " + e.text(); }
inline std::string no_part(std::string_view path) { return "invalid xlsb package: missing part: " + std::string(path); }
inline std::string no_sheet(std::string_view name) { return "worksheet not found: \"" + std::string(name) + "\""; }
inline std::string in_sheet(std::string_view sheet, const std::string& text) {
  return "in worksheet \"" + std::string(sheet) + "\": " + text;
}
inline std::string bad_record(std::uint32_t type) {
  return "invalid xlsb record " + std::to_string(type) + ": a field runs past the record";
}
inline constexpr const char* kPastPart = "invalid xlsb record: its size runs past the end of the part";
inline constexpr const char* kTextTooLong = "cell text longer than 4 GiB";
inline std::string row_limit(std::uint64_t n) {
  return "row number " + std::to_string(n) + " exceeds the sheet limit of " + std::to_string(turbo::kMaxRows);
}
inline std::string col_limit(std::uint64_t n) {
  return "column number " + std::to_string(n) + " exceeds the sheet limit of " + std::to_string(turbo::kMaxCols);
}
}  // namespace texts

// Record types read here.
namespace rt {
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
  explicit Cursor(std::string_view d) : d_(d) {}
  bool ok() const { return ok_; }
  std::size_t left() const { return ok_ ? d_.size() - pos_ : 0; }

  std::uint64_t uint(std::size_t n) {
    if (!take(n)) return 0;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t{static_cast<unsigned char>(d_[pos_ - n + i])} << (8 * i);
    return v;
  }
  std::uint8_t u8() { return static_cast<std::uint8_t>(uint(1)); }
  std::uint16_t u16() { return static_cast<std::uint16_t>(uint(2)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(uint(4)); }
  double f64() {
    const std::uint64_t bits = uint(8);
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
  }
  std::string_view bytes(std::uint64_t n) {
    if (!take(n)) return {};
    return d_.substr(pos_ - static_cast<std::size_t>(n), static_cast<std::size_t>(n));
  }
  // A count of UTF-16 code units then the units, as UTF-8. The count
  // 0xFFFFFFFF (a nullable string's null) reads as empty.
  std::string wide() {
    const std::uint32_t n = u32();
    if (n == 0xFFFFFFFFu) return {};
    const std::string_view raw = bytes(std::uint64_t{n} * 2);
    std::string out;
    out.reserve(raw.size());
    utf16le_to_utf8(out, raw);
    return out;
  }
  void skip(std::uint64_t n) { take(n); }

  static void utf16le_to_utf8(std::string& out, std::string_view raw) {
    auto unit = [&](std::size_t i) -> char32_t {
      return static_cast<unsigned char>(raw[i]) | (static_cast<char32_t>(static_cast<unsigned char>(raw[i + 1])) << 8);
    };
    for (std::size_t i = 0; i + 1 < raw.size(); i += 2) {
      char32_t u = unit(i);
      if (u >= 0xD800 && u <= 0xDBFF && i + 3 < raw.size()) {
        const char32_t lo = unit(i + 2);
        if (lo >= 0xDC00 && lo <= 0xDFFF) {
          utf8::append_code_point(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
          i += 2;
          continue;
        }
      }
      if (u >= 0xD800 && u <= 0xDFFF) u = utf8::kReplacement;
      utf8::append_code_point(out, u);
    }
  }

 private:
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

types::CellErrorKind error_of_code(std::uint8_t code) {
  using types::CellErrorKind;
  switch (code) {
    case 0x00: return CellErrorKind::Null;
    case 0x07: return CellErrorKind::Div0;
    case 0x0F: return CellErrorKind::Value;
    case 0x17: return CellErrorKind::Ref;
    case 0x1D: return CellErrorKind::Name;
    case 0x24: return CellErrorKind::Num;
    case 0x2A: return CellErrorKind::NA;
    case 0x2B: return CellErrorKind::GettingData;
    default: return CellErrorKind::Value;
  }
}

std::string_view error_text_of_code(std::uint8_t code) { return types::cell_error_text(error_of_code(code)); }

// An RK number: 30 bits of a signed integer or of a double's high bits, the
// value divided by 100 when the lowest bit says so.
double rk_value(std::uint32_t rk) {
  double v;
  if (rk & 2u) {
    v = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    const std::uint64_t bits = std::uint64_t{rk & 0xFFFFFFFCu} << 32;
    std::memcpy(&v, &bits, 8);
  }
  return (rk & 1u) ? v / 100.0 : v;
}

// A sheet name as a reference prefix, quoted where a formula needs it.
std::string sheet_prefix(std::string_view name) {
  bool plain = !name.empty() && !(name[0] >= '0' && name[0] <= '9');
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (!(u >= 0x80 || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
          c == '.'))
      plain = false;
  }
  if (plain) return std::string(name);
  std::string out = "'";
  for (const char c : name) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

std::string column_letters(std::uint32_t col) {
  std::string out;
  std::uint64_t n = std::uint64_t{col} + 1;
  while (n > 0) {
    out.insert(out.begin(), static_cast<char>('A' + (n - 1) % 26));
    n = (n - 1) / 26;
  }
  return out;
}

// One end of a reference: a column of 14 bits with its relative flags in the
// two high bits of the 16-bit field.
std::string cell_text(std::uint32_t row, std::uint16_t col_field) {
  std::string out;
  if (!(col_field & 0x4000)) out += '$';
  out += column_letters(col_field & 0x3FFF);
  if (!(col_field & 0x8000)) out += '$';
  out += std::to_string(std::uint64_t{row} + 1);
  return out;
}

std::string area_text(std::uint32_t r1, std::uint32_t r2, std::uint16_t c1, std::uint16_t c2) {
  const bool whole_cols = r1 == 0 && r2 == turbo::kMaxRows - 1;
  const bool whole_rows = (c1 & 0x3FFF) == 0 && (c2 & 0x3FFF) == turbo::kMaxCols - 1;
  if (whole_cols && !whole_rows) {
    std::string out;
    if (!(c1 & 0x4000)) out += '$';
    out += column_letters(c1 & 0x3FFF);
    out += ':';
    if (!(c2 & 0x4000)) out += '$';
    out += column_letters(c2 & 0x3FFF);
    return out;
  }
  if (whole_rows && !whole_cols) {
    std::string out;
    if (!(c1 & 0x8000)) out += '$';
    out += std::to_string(std::uint64_t{r1} + 1);
    out += ':';
    if (!(c2 & 0x8000)) out += '$';
    out += std::to_string(std::uint64_t{r2} + 1);
    return out;
  }
  return cell_text(r1, c1) + ":" + cell_text(r2, c2);
}

std::string number_text(double v) {
  char buf[32];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

// The supporting link of an external-sheet entry: the workbook itself (its
// sheet indexes name its sheets) or another one.
struct Xti {
  bool self = false;
  std::int32_t first = -1, last = -1;
};

// A defined name's formula as text, for references and areas (3-D or not,
// with their error forms), unions, ranges, parentheses and constants. Any
// other token gives nullopt and the name is listed with an empty formula.
std::optional<std::string> decompile_name(std::string_view rgce, const std::vector<Xti>& xtis,
                                          const std::vector<types::SheetInfo>& sheets) {
  Cursor c(rgce);
  std::vector<std::string> stack;
  auto sheet_of = [&](std::uint16_t ixti) -> std::optional<std::string> {
    if (ixti >= xtis.size() || !xtis[ixti].self) return std::nullopt;
    const Xti& x = xtis[ixti];
    auto name = [&](std::int32_t i) -> std::optional<std::string> {
      if (i < 0 || static_cast<std::size_t>(i) >= sheets.size()) return std::nullopt;
      return sheets[static_cast<std::size_t>(i)].name;
    };
    const auto first = name(x.first);
    if (!first) return std::nullopt;
    if (x.last == x.first) return sheet_prefix(*first) + "!";
    const auto last = name(x.last);
    if (!last) return std::nullopt;
    return sheet_prefix(*first + ":" + *last) + "!";
  };
  auto binary = [&](std::string_view op) -> bool {
    if (stack.size() < 2) return false;
    std::string right = std::move(stack.back());
    stack.pop_back();
    stack.back() += op;
    stack.back() += right;
    return true;
  };
  while (c.left() > 0) {
    const std::uint8_t ptg = c.u8();
    // The class bits (0x20, 0x40) of operand tokens do not change the text.
    const std::uint8_t base = ptg >= 0x20 ? static_cast<std::uint8_t>((ptg & 0x1F) | 0x20) : ptg;
    switch (base) {
      case 0x10:
        if (!binary(",")) return std::nullopt;
        break;
      case 0x11:
        if (!binary(":")) return std::nullopt;
        break;
      case 0x15:
        if (stack.empty()) return std::nullopt;
        stack.back() = "(" + stack.back() + ")";
        break;
      case 0x16: stack.emplace_back(); break;
      case 0x17: {
        const std::uint16_t n = c.u16();
        std::string raw;
        Cursor::utf16le_to_utf8(raw, c.bytes(std::uint64_t{n} * 2));
        std::string s = "\"";
        for (const char ch : raw) {
          if (ch == '"') s += '"';
          s += ch;
        }
        stack.push_back(s + "\"");
        break;
      }
      case 0x1C: stack.emplace_back(error_text_of_code(c.u8())); break;
      case 0x1D: stack.emplace_back(c.u8() ? "TRUE" : "FALSE"); break;
      case 0x1E: stack.push_back(std::to_string(c.u16())); break;
      case 0x1F: stack.push_back(number_text(c.f64())); break;
      case 0x24: {
        const std::uint32_t row = c.u32();
        const std::uint16_t col = c.u16();
        stack.push_back(cell_text(row, col));
        break;
      }
      case 0x25: {
        const std::uint32_t r1 = c.u32(), r2 = c.u32();
        const std::uint16_t c1 = c.u16(), c2 = c.u16();
        stack.push_back(area_text(r1, r2, c1, c2));
        break;
      }
      case 0x2A: c.skip(6); stack.emplace_back("#REF!"); break;
      case 0x2B: c.skip(12); stack.emplace_back("#REF!"); break;
      case 0x3A: case 0x3B: case 0x3C: case 0x3D: {
        const std::uint16_t ixti = c.u16();
        const auto prefix = sheet_of(ixti);
        if (!prefix) return std::nullopt;
        if (base == 0x3A) {
          const std::uint32_t row = c.u32();
          const std::uint16_t col = c.u16();
          stack.push_back(*prefix + cell_text(row, col));
        } else if (base == 0x3B) {
          const std::uint32_t r1 = c.u32(), r2 = c.u32();
          const std::uint16_t c1 = c.u16(), c2 = c.u16();
          stack.push_back(*prefix + area_text(r1, r2, c1, c2));
        } else {
          c.skip(base == 0x3C ? 6 : 12);
          stack.push_back(*prefix + "#REF!");
        }
        break;
      }
      default: return std::nullopt;
    }
    if (!c.ok()) return std::nullopt;
  }
  if (stack.size() != 1) return std::nullopt;
  return std::move(stack.back());
}

class XlsbReader final : public types::WorkbookReader {
 public:
  explicit XlsbReader(types::SharedBytes bytes) : bytes_(std::move(bytes)) {}

  Result<Unit, ReaderError> open() {
    // The workbook part is named by the package relationships, as in .xlsx.
    std::string wb_path = "xl/workbook.bin";
    auto root_rels = read("_rels/.rels");
    if (!root_rels) return err(std::move(root_rels).error());
    if (root_rels->has_value())
      for (const auto& [id, rel] : turbo::parse_relationships(turbo::as_text(**root_rels)))
        if (!rel.external && rel.target.ends_with(".bin") && rel.target.find("workbook") != std::string::npos) {
          wb_path = turbo::resolve_part_path("", rel.target);
          break;
        }
    auto wb = read(wb_path);
    if (!wb) return err(std::move(wb).error());
    if (!wb->has_value()) return err(ReaderError{texts::no_part(wb_path)});
    const std::string base = folder_of(wb_path);
    auto rels_part = read(base + "_rels/" + wb_path.substr(base.size()) + ".rels");
    if (!rels_part) return err(std::move(rels_part).error());
    const turbo::RelationshipMap rels =
        rels_part->has_value() ? turbo::parse_relationships(turbo::as_text(**rels_part)) : turbo::RelationshipMap{};
    for (const auto& [id, rel] : rels) {
      if (rel.external) continue;
      if (rel.target.ends_with("sharedStrings.bin")) sst_path_ = turbo::resolve_part_path(base, rel.target);
      if (rel.target.ends_with("styles.bin")) styles_path_ = turbo::resolve_part_path(base, rel.target);
    }
    if (sst_path_.empty()) sst_path_ = base + "sharedStrings.bin";
    if (styles_path_.empty()) styles_path_ = base + "styles.bin";

    struct PendingName {
      std::string name;
      std::string rgce;
    };
    std::vector<PendingName> pending;
    std::vector<bool> sup_self;  // per supporting link, in order
    std::vector<Xti> xtis;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> xti_links;
    RecordWalk walk(turbo::as_text(**wb));
    while (true) {
      auto next = walk.next();
      if (!next) return err(std::move(next).error());
      if (!next->has_value()) break;
      const Record rec = **next;
      Cursor c(rec.data);
      switch (rec.type) {
        case rt::kWbProp: date1904_ = (c.u32() & 1u) != 0; break;
        case rt::kBundleSh: {
          const std::uint32_t state = c.u32();
          c.u32();  // tab id
          const std::string rel_id = c.wide();
          types::SheetInfo info;
          info.name = c.wide();
          info.visible = state == 1 ? types::SheetVisible::Hidden
                         : state == 2 ? types::SheetVisible::VeryHidden
                                      : types::SheetVisible::Visible;
          std::string path;
          if (const turbo::Relationship* rel = rels.find(rel_id); rel && !rel->external) {
            path = turbo::resolve_part_path(base, rel->target);
            if (rel->kind == turbo::RelKind::Chartsheet) info.kind = types::SheetKind::ChartSheet;
            else if (rel->target.find("dialogsheet") != std::string::npos) info.kind = types::SheetKind::DialogSheet;
            else if (rel->target.find("macrosheet") != std::string::npos) info.kind = types::SheetKind::MacroSheet;
          }
          if (!c.ok()) return err(ReaderError{texts::bad_record(rec.type)});
          sheets_.push_back(std::move(info));
          paths_.push_back(std::move(path));
          break;
        }
        case rt::kSupSelf: case rt::kSupSame: sup_self.push_back(true); break;
        case rt::kSupBookSrc: case rt::kSupAddin: sup_self.push_back(false); break;
        case rt::kExternSheet: {
          const std::uint32_t n = c.u32();
          // Each entry takes 12 bytes: the count cannot pass what the record holds.
          if (std::uint64_t{n} * 12 > c.left()) return err(ReaderError{texts::bad_record(rec.type)});
          for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint32_t link = c.u32();
            Xti x;
            x.first = static_cast<std::int32_t>(c.u32());
            x.last = static_cast<std::int32_t>(c.u32());
            xti_links.emplace_back(static_cast<std::uint32_t>(xtis.size()), link);
            xtis.push_back(x);
          }
          break;
        }
        case rt::kName: {
          const std::uint32_t flags = c.u32();
          c.u8();   // shortcut key
          c.u32();  // sheet scope
          std::string name = c.wide();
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
    for (const auto& [i, link] : xti_links) xtis[i].self = link < sup_self.size() ? sup_self[link] : sup_self.empty();
    for (auto& p : pending) {
      auto formula = decompile_name(p.rgce, xtis, sheets_);
      names_.push_back({utf8::lossy(p.name), utf8::lossy(formula.value_or(std::string()))});
    }
    for (auto& s : sheets_) s.name = utf8::lossy(s.name);
    return read_styles();
  }

  types::FileFormat format() const override { return types::FileFormat::Xlsb; }
  const std::vector<types::SheetInfo>& sheets() const override { return sheets_; }
  std::vector<types::DefinedNameText> defined_names() const override { return names_; }

  Result<types::Range, ReaderError> read_range(std::string_view name) override {
    std::size_t index = sheets_.size();
    for (std::size_t i = 0; i < sheets_.size(); ++i)
      if (sheets_[i].name == name) {
        index = i;
        break;
      }
    if (index == sheets_.size()) return err(ReaderError{texts::no_sheet(name)});
    if (sheets_[index].kind != types::SheetKind::Worksheet) return types::Range{};
    if (auto ok = ensure_shared_strings(); !ok) return err(std::move(ok).error());
    const std::string& path = paths_[index];
    if (path.empty()) return err(ReaderError{texts::no_part("worksheet of \"" + std::string(name) + "\"")});
    auto part = read(path);
    if (!part) return err(std::move(part).error());
    if (!part->has_value()) return err(ReaderError{texts::no_part(path)});
    auto range = read_cells(turbo::as_text(**part));
    if (!range) return err(ReaderError{texts::in_sheet(name, range.error().text)});
    return std::move(range).value();
  }

 private:
  using Part = std::optional<mem::ByteVec>;

  Result<Part, ReaderError> read(std::string_view name) const {
    auto part = turbo::read_zip_entry(turbo::as_text(*bytes_), name);
    if (!part) return err(ReaderError{texts::package(part.error())});
    return std::move(part).value();
  }

  static std::string folder_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1));
  }

  // Number formats and cell formats: the shape of each cell format's code.
  Result<Unit, ReaderError> read_styles() {
    auto part = read(styles_path_);
    if (!part) return err(std::move(part).error());
    if (!part->has_value()) return Unit{};
    turbo::NumFmtMap formats;
    std::vector<std::uint16_t> xf_formats;
    bool in_cell_xfs = false;
    RecordWalk walk(turbo::as_text(**part));
    while (true) {
      auto next = walk.next();
      if (!next) return err(std::move(next).error());
      if (!next->has_value()) break;
      const Record rec = **next;
      Cursor c(rec.data);
      if (rec.type == rt::kFmt) {
        const std::uint16_t id = c.u16();
        std::string code = c.wide();
        if (!c.ok()) return err(ReaderError{texts::bad_record(rec.type)});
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
    shapes_.reserve(xf_formats.size());
    for (const std::uint16_t id : xf_formats)
      shapes_.push_back(xlsx::number_shape(turbo::number_format_code(formats, id)));
    return Unit{};
  }

  Result<Unit, ReaderError> ensure_shared_strings() {
    if (shared_loaded_) return Unit{};
    auto part = read(sst_path_);
    if (!part) return err(std::move(part).error());
    if (part->has_value()) {
      RecordWalk walk(turbo::as_text(**part));
      while (true) {
        auto next = walk.next();
        if (!next) return err(std::move(next).error());
        if (!next->has_value()) break;
        if ((*next)->type != rt::kSstItem) continue;
        Cursor c((*next)->data);
        c.u8();  // rich and phonetic flags: their runs follow the text and are skipped
        const std::uint32_t n = c.u32();
        const std::string_view raw = c.bytes(std::uint64_t{n} * 2);
        if (!c.ok()) return err(ReaderError{texts::bad_record((*next)->type)});
        const std::size_t off = shared_arena_.size();
        Cursor::utf16le_to_utf8(shared_arena_, raw);
        shared_.emplace_back(off, shared_arena_.size() - off);
      }
    }
    shared_loaded_ = true;
    return Unit{};
  }

  NumberShape shape_of(std::uint32_t style) const {
    const std::uint32_t xf = style & 0xFFFFFFu;
    return xf < shapes_.size() ? shapes_[xf] : NumberShape::Plain;
  }

  Cell number(double v, std::uint32_t style) const {
    switch (shape_of(style)) {
      case NumberShape::Date: return Cell::date_time(v, types::DateTimeKind::DateTime, date1904_);
      case NumberShape::Duration: return Cell::date_time(v, types::DateTimeKind::Duration, date1904_);
      case NumberShape::Plain: break;
    }
    return types::number_cell(v);
  }

  Result<types::Range, ReaderError> read_cells(std::string_view part) {
    types::Range::Builder b;
    std::uint32_t row = 0;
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
    while (true) {
      auto next = walk.next();
      if (!next) return err(std::move(next).error());
      if (!next->has_value()) break;
      const Record rec = **next;
      if (rec.type > rt::kFmlaError && rec.type != rt::kCellRString) continue;
      Cursor c(rec.data);
      if (rec.type == rt::kRowHdr) {
        const std::uint32_t r = c.u32();
        if (!c.ok()) return err(ReaderError{texts::bad_record(rec.type)});
        if (r >= turbo::kMaxRows) return err(ReaderError{texts::row_limit(std::uint64_t{r} + 1)});
        row = r;
        continue;
      }
      const std::uint32_t col = c.u32();
      const std::uint32_t style = c.u32();
      if (!c.ok()) return err(ReaderError{texts::bad_record(rec.type)});
      if (col >= turbo::kMaxCols) return err(ReaderError{texts::col_limit(std::uint64_t{col} + 1)});
      bool text_ok = true;
      switch (rec.type) {
        case rt::kCellBlank: continue;
        case rt::kCellRk: {
          const std::uint32_t rk = c.u32();
          if (c.ok()) b.add(row, col, number(rk_value(rk), style));
          break;
        }
        case rt::kCellError: case rt::kFmlaError: {
          const std::uint8_t code = c.u8();
          if (c.ok()) b.add(row, col, Cell::error(error_of_code(code)));
          break;
        }
        case rt::kCellBool: case rt::kFmlaBool: {
          const std::uint8_t v = c.u8();
          if (c.ok()) b.add(row, col, Cell::boolean(v != 0));
          break;
        }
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
          // An index past the table reads as an empty cell, as in .xlsx.
          if (c.ok() && i < shared_.size())
            text_ok = add_text(col, std::string_view(shared_arena_).substr(shared_[i].first, shared_[i].second));
          break;
        }
        default: continue;
      }
      if (!c.ok()) return err(ReaderError{texts::bad_record(rec.type)});
      if (!text_ok) return err(ReaderError{texts::kTextTooLong});
    }
    return b.finish(header_.exact_row, nullptr);
  }

  types::SharedBytes bytes_;
  std::vector<types::SheetInfo> sheets_;
  std::vector<std::string> paths_;
  std::vector<types::DefinedNameText> names_;
  std::vector<NumberShape> shapes_;
  std::string sst_path_, styles_path_;
  bool date1904_ = false;
  bool shared_loaded_ = false;
  std::string shared_arena_;
  std::vector<std::pair<std::size_t, std::size_t>> shared_;
};

}  // namespace

Result<std::optional<Record>, ReaderError> RecordWalk::next() {
  if (pos_ >= s_.size()) return std::optional<Record>();
  auto varint = [&](int max_bytes, std::uint32_t& out) -> bool {
    out = 0;
    for (int i = 0; i < max_bytes; ++i) {
      if (pos_ >= s_.size()) return false;
      const auto b = static_cast<unsigned char>(s_[pos_++]);
      out |= std::uint32_t{b & 0x7Fu} << (7 * i);
      if (!(b & 0x80u)) return true;
    }
    // A size's fourth byte ends it whatever its high bit; a type has two.
    return max_bytes == 4;
  };
  Record rec;
  std::uint32_t size = 0;
  if (!varint(2, rec.type) || !varint(4, size) || size > s_.size() - pos_) return err(ReaderError{texts::kPastPart});
  rec.data = s_.substr(pos_, size);
  pos_ += size;
  return std::optional<Record>(rec);
}

Result<types::OpenedWorkbook, ReaderError> open_xlsb(types::SharedBytes bytes) {
  auto reader = std::make_unique<XlsbReader>(std::move(bytes));
  if (auto opened = reader->open(); !opened) return err(std::move(opened).error());
  return types::OpenedWorkbook(std::move(reader));
}

}  // namespace movir::formats::xlsb
