// One forward tag walk per sheet over content.xml. Repeated rows and cells
// without a value only move the position; repeated value cells are stored once
// per position, after a counting walk has checked that their number stays
// within bounds, so a repeat count in the file never sizes an allocation alone.
#include "formats/ods/ods.h"

#include <cstring>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "ooxml/decode.h"
#include "ooxml/limits.h"
#include "ooxml/xml.h"
#include "package/entrystream.h"
#include "package/zipmin.h"
#include "util/cancel.h"
#include "util/numparse.h"
#include "util/utf8.h"

namespace movir::formats::ods {

using formats::Cell;
using formats::CellKind;
using formats::ReaderError;

namespace {

constexpr std::size_t npos = std::string_view::npos;
// More value cells than this in one sheet are refused before any is stored.
constexpr std::uint64_t kMaxSheetCells = std::uint64_t{1} << 28;

namespace texts {
inline std::string package(const ooxml::TurboError& e) { return "invalid ods package: " + e.text(); }
inline constexpr const char* kNoContent = "invalid ods package: missing part: content.xml";
inline constexpr const char* kNotContent = "invalid ods package: content.xml is not an OpenDocument content document";
inline constexpr const char* kTooManyCells = "sheet has too many cells";
inline constexpr const char* kTextTooLong = "cell text longer than 4 GiB";
inline std::string in_sheet(std::string_view sheet, const std::string& text) {
  return "in worksheet \"" + std::string(sheet) + "\": " + text;
}
}  // namespace texts

// One tag of the walk: its name (prefix included), the text after the name
// up to the closing ">" (attributes, starting at white space), and its kind.
struct Tag {
  std::string_view name;
  std::string_view attrs;
  bool close = false;
  bool self_closing = false;
};

// Walks the tags of a span in order, handing out the text between them.
// Comments and processing instructions are skipped; CDATA sections are text.
class TagWalk {
 public:
  explicit TagWalk(std::string_view s) : s_(s) {}

  // The next tag at or after the position, the text before it in `text`.
  std::optional<Tag> next(std::string_view& text) {
    text = {};
    while (pos_ < s_.size()) {
      const void* hit = std::memchr(s_.data() + pos_, '<', s_.size() - pos_);
      if (!hit) {
        text = s_.substr(pos_);
        pos_ = s_.size();
        return std::nullopt;
      }
      const std::size_t lt = static_cast<std::size_t>(static_cast<const char*>(hit) - s_.data());
      text = s_.substr(pos_, lt - pos_);
      const std::string_view rest = s_.substr(lt);
      if (rest.starts_with("<!--")) {
        pos_ = skip_past(lt + 4, "-->");
        if (!text.empty()) return Tag{};  // hand out the text first
        continue;
      }
      if (rest.starts_with("<![CDATA[")) {
        const std::size_t end = s_.find("]]>", lt + 9);
        cdata_ = s_.substr(lt + 9, (end == npos ? s_.size() : end) - lt - 9);
        pos_ = end == npos ? s_.size() : end + 3;
        Tag t;
        t.name = kCdata;
        return t;
      }
      if (rest.starts_with("<?") || rest.starts_with("<!")) {
        pos_ = skip_past(lt + 2, ">");
        if (!text.empty()) return Tag{};
        continue;
      }
      Tag t;
      std::size_t i = lt + 1;
      if (i < s_.size() && s_[i] == '/') {
        t.close = true;
        ++i;
      }
      const std::size_t name_begin = i;
      while (i < s_.size() && !ooxml::xml::is_name_end(s_[i])) ++i;
      t.name = s_.substr(name_begin, i - name_begin);
      // Attribute values may hold ">": step over quoted text whole.
      const std::size_t attrs_begin = i;
      while (i < s_.size() && s_[i] != '>') {
        if (s_[i] == '"' || s_[i] == '\'') {
          const std::size_t q = s_.find(s_[i], i + 1);
          i = q == npos ? s_.size() : q + 1;
        } else {
          ++i;
        }
      }
      const std::size_t gt = i;
      t.self_closing = !t.close && gt > attrs_begin && s_[gt - 1] == '/';
      t.attrs = s_.substr(attrs_begin, gt - attrs_begin - (t.self_closing ? 1 : 0));
      pos_ = gt < s_.size() ? gt + 1 : s_.size();
      return t;
    }
    return std::nullopt;
  }

  // The contents of the CDATA section just handed out.
  std::string_view cdata() const { return cdata_; }
  std::size_t position() const { return pos_; }

  static constexpr std::string_view kCdata = "![CDATA[";

 private:
  std::size_t skip_past(std::size_t from, std::string_view end) const {
    const std::size_t at = s_.find(end, from);
    return at == npos ? s_.size() : at + end.size();
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::string_view cdata_;
};

std::uint64_t repeat_of(std::string_view attrs, ooxml::xml::AttrName name) {
  const auto v = ooxml::xml::attr_span(attrs, name);
  if (!v) return 1;
  const auto n = num::parse_digits_saturating(*v);
  return n && *n > 0 ? *n : 1;
}

// A value cell of the row being read: its column and cell, whose text (if
// any) is already in the arena.
struct RowCell {
  std::uint32_t col = 0;
  Cell cell;
};

// What a cell's attributes and paragraphs make of it; nullopt for a cell
// without a value.
struct CellValue {
  Cell cell;
  std::string text;  // for String, DateTimeIso and DurationIso cells
};

std::optional<CellValue> cell_value(std::string_view attrs, bool has_paragraph, const std::string& paragraphs,
                                    std::string& scratch) {
  using ooxml::xml::attr_span;
  const auto type = attr_span(attrs, "office:value-type");
  const auto calc_type = attr_span(attrs, "calcext:value-type");
  auto decoded = [&](std::string_view raw) { return ooxml::decode_xml_entities(raw, scratch).str(); };
  CellValue out;
  auto as_text = [&](CellKind kind, std::string text) {
    out.cell.kind = kind;
    out.text = std::move(text);
    return std::optional<CellValue>(std::move(out));
  };
  if (calc_type && *calc_type == "error") {
    out.cell = Cell::error(formats::cell_error_from_text(paragraphs));
    return out;
  }
  if (!type) {
    // A cell written without a value type but with text still shows it.
    if (has_paragraph) return as_text(CellKind::String, paragraphs);
    return std::nullopt;
  }
  const std::string_view t = *type;
  if (t == "float" || t == "percentage" || t == "currency") {
    if (const auto v = attr_span(attrs, "office:value"))
      if (const auto x = num::parse_f64(*v)) {
        out.cell = formats::number_cell(*x);
        return out;
      }
    return has_paragraph ? as_text(CellKind::String, paragraphs) : std::nullopt;
  }
  if (t == "date") {
    if (const auto v = attr_span(attrs, "office:date-value")) return as_text(CellKind::DateTimeIso, decoded(*v));
    return has_paragraph ? as_text(CellKind::String, paragraphs) : std::nullopt;
  }
  if (t == "time") {
    if (const auto v = attr_span(attrs, "office:time-value")) return as_text(CellKind::DurationIso, decoded(*v));
    return has_paragraph ? as_text(CellKind::String, paragraphs) : std::nullopt;
  }
  if (t == "boolean") {
    const auto v = attr_span(attrs, "office:boolean-value");
    out.cell = Cell::boolean(v && (*v == "true" || *v == "1"));
    return out;
  }
  if (t == "string") {
    // A formula's text result is its string-value; typed text is in the
    // paragraphs.
    if (const auto v = attr_span(attrs, "office:string-value")) return as_text(CellKind::String, decoded(*v));
    return as_text(CellKind::String, paragraphs);
  }
  return has_paragraph ? as_text(CellKind::String, paragraphs) : std::nullopt;
}

// The cells of one sheet span. Run once counting (kBuild false: no text is
// decoded, nothing is stored) and once building.
template <bool kBuild>
class SheetWalk {
 public:
  SheetWalk(std::string_view span, formats::Range::Builder* builder) : span_(span), builder_(builder) {}

  // The number of value-cell positions inside the sheet limits, or the
  // failure that stopped the walk.
  Result<std::uint64_t, ReaderError> run() {
    TagWalk walk(span_);
    std::string_view text;
    cancel::Every look(16384);
    while (auto tag = walk.next(text)) {
      look.step();
      if (in_paragraph_ && kBuild) append_text(*tag, text, walk);
      if (tag->name.empty()) continue;
      if (tag->name == "table:table-row") {
        if (tag->close) {
          if (auto ok = end_row(); !ok) return err(std::move(ok).error());
        } else {
          const std::uint64_t rep = repeat_of(tag->attrs, "table:number-rows-repeated");
          if (tag->self_closing) {
            row_ += rep;
          } else {
            row_rep_ = rep;
            col_ = 0;
            row_cells_.clear();
            in_row_ = true;
          }
        }
      } else if (tag->name == "table:table-cell" || tag->name == "table:covered-table-cell") {
        if (tag->close) {
          end_cell();
        } else {
          cell_rep_ = repeat_of(tag->attrs, "table:number-columns-repeated");
          covered_ = tag->name == "table:covered-table-cell";
          cell_attrs_ = tag->attrs;
          paragraphs_.clear();
          has_paragraph_ = false;
          in_cell_ = true;
          if (tag->self_closing) end_cell();
        }
      } else if (!in_cell_) {
        continue;
      } else if (tag->name == "office:annotation") {
        // A note's paragraphs are not the cell's text.
        if (!tag->close && !tag->self_closing) skip_to_close(walk, "office:annotation");
      } else if (tag->name == "text:p" || tag->name == "text:h") {
        if (tag->close) {
          in_paragraph_ = false;
        } else {
          if (kBuild && has_paragraph_) paragraphs_ += '\n';
          has_paragraph_ = true;
          in_paragraph_ = !tag->self_closing;
        }
      } else if (kBuild && in_paragraph_ && !tag->close) {
        if (tag->name == "text:s") {
          const std::uint64_t n = repeat_of(tag->attrs, "text:c");
          // A space run cannot be longer than the cell text limit allows.
          paragraphs_.append(static_cast<std::size_t>(std::min<std::uint64_t>(n, 32767)), ' ');
        } else if (tag->name == "text:tab") {
          paragraphs_ += '\t';
        } else if (tag->name == "text:line-break") {
          paragraphs_ += '\n';
        }
      }
    }
    if (in_row_)
      if (auto ok = end_row(); !ok) return err(std::move(ok).error());
    if (failure_) return err(std::move(*failure_));
    return count_;
  }

 private:
  void append_text(const Tag& tag, std::string_view text, const TagWalk& walk) {
    if (!text.empty()) paragraphs_ += ooxml::decode_xml_entities(text, scratch_).view();
    if (tag.name == TagWalk::kCdata) paragraphs_ += walk.cdata();
  }

  static void skip_to_close(TagWalk& walk, std::string_view name) {
    std::string_view text;
    std::uint64_t depth = 1;
    while (auto t = walk.next(text)) {
      if (t->name != name || t->self_closing) continue;
      if (!t->close) ++depth;
      else if (--depth == 0) return;
    }
  }

  void end_cell() {
    if (!in_cell_) return;
    in_cell_ = false;
    in_paragraph_ = false;
    const std::uint64_t first = col_;
    col_ += cell_rep_;
    if (covered_ || first >= ooxml::kMaxCols) return;
    if constexpr (kBuild) {
      auto value = cell_value(cell_attrs_, has_paragraph_, paragraphs_, scratch_);
      if (!value) return;
      Cell cell = value->cell;
      if (cell.kind == CellKind::String || cell.kind == CellKind::DateTimeIso || cell.kind == CellKind::DurationIso) {
        // Every copy of a repeated text refers to one arena entry.
        std::string& arena = builder_->arena();
        const std::size_t off = arena.size();
        if (utf8::valid(value->text)) arena.append(value->text);
        else utf8::append_lossy(arena, value->text);
        const std::size_t len = arena.size() - off;
        if (len > std::numeric_limits<std::uint32_t>::max()) {
          failure_ = ReaderError{texts::kTextTooLong};
          return;
        }
        cell.text_off = off;
        cell.text_len = static_cast<std::uint32_t>(len);
      }
      const std::uint64_t last = std::min<std::uint64_t>(col_, ooxml::kMaxCols);
      for (std::uint64_t c = first; c < last; ++c) row_cells_.push_back({static_cast<std::uint32_t>(c), cell});
    } else {
      if (!has_value()) return;
      row_value_cells_ += std::min<std::uint64_t>(col_, ooxml::kMaxCols) - first;
    }
  }

  // The counting walk's test of whether a cell has a value: what cell_value
  // would answer, without decoding anything.
  bool has_value() const {
    using ooxml::xml::attr_span;
    if (attr_span(cell_attrs_, "office:value-type") || has_paragraph_) return true;
    const auto calc_type = attr_span(cell_attrs_, "calcext:value-type");
    return calc_type && *calc_type == "error";
  }

  Result<Unit, ReaderError> end_row() {
    in_row_ = false;
    const std::uint64_t first = row_;
    row_ += row_rep_;
    if (first >= ooxml::kMaxRows) return Unit{};
    const std::uint64_t rows = std::min<std::uint64_t>(row_, ooxml::kMaxRows) - first;
    if constexpr (kBuild) {
      if (failure_) return err(std::move(*failure_));
      for (std::uint64_t r = first; r < first + rows; ++r)
        for (const RowCell& rc : row_cells_) builder_->add(static_cast<std::uint32_t>(r), rc.col, rc.cell);
    } else {
      // Products stay far below 2^64: at most 16,384 cells times 2^20 rows.
      count_ += row_value_cells_ * rows;
      row_value_cells_ = 0;
      if (count_ > kMaxSheetCells) return err(ReaderError{texts::kTooManyCells});
    }
    return Unit{};
  }

  std::string_view span_;
  formats::Range::Builder* builder_;
  std::uint64_t row_ = 0, col_ = 0, row_rep_ = 1, cell_rep_ = 1;
  std::uint64_t count_ = 0, row_value_cells_ = 0;
  bool in_row_ = false, in_cell_ = false, in_paragraph_ = false, covered_ = false, has_paragraph_ = false;
  std::string_view cell_attrs_;
  std::string paragraphs_, scratch_;
  std::vector<RowCell> row_cells_;
  std::optional<ReaderError> failure_;
};

// The next "<name" start tag at or after `from` whose name ends there.
std::size_t find_start(std::string_view s, std::size_t from, std::string_view needle) {
  while (true) {
    const std::size_t at = s.find(needle, from);
    if (at == npos) return npos;
    const std::size_t after = at + needle.size();
    if (after < s.size() && ooxml::xml::is_name_end(s[after])) return at;
    from = after;
  }
}

// End of the table element opening at `lt`: past its matching close tag,
// nested tables counted; the end of the text when it is not closed.
std::size_t table_end(std::string_view s, std::size_t lt) {
  constexpr std::string_view kOpen = "<table:table", kClose = "</table:table>";
  const std::size_t gt = s.find('>', lt);
  if (gt == npos) return s.size();
  if (s[gt - 1] == '/') return gt + 1;
  std::size_t pos = gt + 1;
  std::uint64_t depth = 1;
  while (true) {
    const std::size_t close = s.find(kClose, pos);
    if (close == npos) return s.size();
    const std::size_t open = find_start(s, pos, kOpen);
    if (open != npos && open < close) {
      const std::size_t ogt = s.find('>', open);
      if (ogt == npos) return s.size();
      if (s[ogt - 1] != '/') ++depth;
      pos = ogt + 1;
      continue;
    }
    pos = close + kClose.size();
    if (--depth == 0) return pos;
  }
}

// Splits at `sep` outside apostrophe-quoted sheet names.
std::vector<std::string_view> split_unquoted(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  bool quoted = false;
  std::size_t begin = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\'') quoted = !quoted;
    else if (s[i] == sep && !quoted) {
      out.push_back(s.substr(begin, i - begin));
      begin = i + 1;
    }
  }
  out.push_back(s.substr(begin));
  return out;
}

// The position of the "." that ends a sheet name in a cell address, or npos.
std::size_t sheet_dot(std::string_view cell) {
  bool quoted = false;
  std::size_t dot = npos;
  for (std::size_t i = 0; i < cell.size(); ++i) {
    if (cell[i] == '\'') quoted = !quoted;
    else if (cell[i] == '.' && !quoted) dot = i;
  }
  return dot;
}

struct SheetSpan {
  std::size_t begin = 0, end = 0;
};

class OdsReader final : public formats::WorkbookReader {
 public:
  explicit OdsReader(formats::SharedBytes bytes) : bytes_(std::move(bytes)) {}

  Result<Unit, ReaderError> open() {
    auto part = package::read_zip_entry_in_slices(package::as_text(*bytes_), "content.xml");
    if (!part) return err(ReaderError{texts::package(part.error())});
    if (!part->has_value()) return err(ReaderError{texts::kNoContent});
    content_ = std::move(**part);
    const std::string_view s = package::as_text(content_);
    if (ooxml::xml::root_local_name(s) != "document-content") return err(ReaderError{texts::kNotContent});
    const std::vector<std::string> hidden = hidden_table_styles(s);
    std::string scratch;
    // Tables inside office:spreadsheet are the sheets; the search starts
    // there so that nothing in the styles is taken for one.
    std::size_t pos = find_start(s, 0, "<office:spreadsheet");
    while (pos != npos) {
      const std::size_t lt = find_start(s, pos, "<table:table");
      if (lt == npos) break;
      const std::size_t gt = s.find('>', lt);
      const std::string_view tag = s.substr(lt, (gt == npos ? s.size() : gt) - lt);
      formats::SheetInfo info;
      info.name = utf8::lossy(
          ooxml::decode_xml_entities(ooxml::xml::attr_span(tag, "table:name").value_or(""), scratch).view());
      if (const auto style = ooxml::xml::attr_span(tag, "table:style-name"))
        for (const auto& h : hidden)
          if (h == *style) info.visible = formats::SheetVisible::Hidden;
      const std::size_t end = table_end(s, lt);
      sheets_.push_back(std::move(info));
      spans_.push_back({lt, end});
      pos = end;
    }
    read_names(s);
    return Unit{};
  }

  formats::FileFormat format() const override { return formats::FileFormat::Ods; }
  const std::vector<formats::SheetInfo>& sheets() const override { return sheets_; }
  std::vector<formats::DefinedNameText> defined_names() const override { return names_; }

  Result<formats::Range, ReaderError> read_range(std::string_view sheet) override {
    auto found = sheet_index(sheet);
    if (!found) return err(std::move(found).error());
    const std::size_t index = *found;
    const SheetSpan& sp = spans_[index];
    const std::string_view span = package::as_text(content_).substr(sp.begin, sp.end - sp.begin);
    // Count first: the repeats decide how many cells there are, and a sheet
    // over the bound is refused before any cell is stored.
    auto count = SheetWalk<false>(span, nullptr).run();
    if (!count) return err(ReaderError{texts::in_sheet(sheet, count.error().text)});
    formats::Range::Builder builder;
    builder.reserve(static_cast<std::size_t>(*count));
    auto built = SheetWalk<true>(span, &builder).run();
    if (!built) return err(ReaderError{texts::in_sheet(sheet, built.error().text)});
    return builder.finish(header_.exact_row, nullptr);
  }

 private:
  // Names of the table styles that hide their table.
  static std::vector<std::string> hidden_table_styles(std::string_view s) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (true) {
      const std::size_t lt = find_start(s, pos, "<style:style");
      if (lt == npos) break;
      const std::size_t end = ooxml::xml::element_end(s, lt, "style");
      const std::string_view element = s.substr(lt, end - lt);
      pos = end > lt ? end : lt + 1;
      const std::size_t gt = element.find('>');
      const std::string_view tag = element.substr(0, gt);
      const auto family = ooxml::xml::attr_span(tag, "style:family");
      if (!family || *family != "table") continue;
      const std::size_t props = find_start(element, 0, "<style:table-properties");
      if (props == npos) continue;
      const std::size_t pgt = element.find('>', props);
      const std::string_view ptag = element.substr(props, (pgt == npos ? element.size() : pgt) - props);
      const auto display = ooxml::xml::attr_span(ptag, "table:display");
      if (display && *display == "false")
        if (const auto name = ooxml::xml::attr_span(tag, "style:name")) out.emplace_back(*name);
    }
    return out;
  }

  // Named ranges and named expressions, in document order.
  void read_names(std::string_view s) {
    std::string scratch;
    std::size_t pos = 0;
    while (true) {
      const std::size_t range = find_start(s, pos, "<table:named-range");
      const std::size_t expr = find_start(s, pos, "<table:named-expression");
      const std::size_t lt = std::min(range, expr);
      if (lt == npos) break;
      const std::size_t gt = s.find('>', lt);
      const std::string_view tag = s.substr(lt, (gt == npos ? s.size() : gt) - lt);
      pos = gt == npos ? s.size() : gt + 1;
      const auto name = ooxml::xml::attr_span(tag, "table:name");
      if (!name) continue;
      formats::DefinedNameText n;
      n.name = utf8::lossy(ooxml::decode_xml_entities(*name, scratch).view());
      if (lt == range) {
        const auto address = ooxml::xml::attr_span(tag, "table:cell-range-address").value_or("");
        n.formula = utf8::lossy(range_address_to_a1(ooxml::decode_xml_entities(address, scratch).view()));
      } else {
        const auto expression = ooxml::xml::attr_span(tag, "table:expression").value_or("");
        n.formula = utf8::lossy(ooxml::decode_xml_entities(expression, scratch).view());
      }
      names_.push_back(std::move(n));
    }
  }

  formats::SharedBytes bytes_;
  mem::ByteVec content_;
  std::vector<formats::SheetInfo> sheets_;
  std::vector<SheetSpan> spans_;
  std::vector<formats::DefinedNameText> names_;
};

}  // namespace

std::string range_address_to_a1(std::string_view address) {
  std::string out;
  for (const std::string_view item : split_unquoted(address, ' ')) {
    if (item.empty()) continue;
    if (!out.empty()) out += ',';
    std::string_view sheet_written;
    bool first_end = true;
    for (const std::string_view end : split_unquoted(item, ':')) {
      if (!first_end) out += ':';
      const std::size_t dot = sheet_dot(end);
      std::string_view sheet = dot == npos ? std::string_view() : end.substr(0, dot);
      const std::string_view cell = dot == npos ? end : end.substr(dot + 1);
      if (sheet.starts_with('$')) sheet.remove_prefix(1);
      // The second end of a range names its sheet only when it differs.
      if (!sheet.empty() && (first_end || sheet != sheet_written)) {
        out += sheet;
        out += '!';
        sheet_written = sheet;
      }
      out += cell;
      first_end = false;
    }
  }
  return out;
}

Result<formats::OpenedWorkbook, ReaderError> open_ods(formats::SharedBytes bytes) {
  auto reader = std::make_unique<OdsReader>(std::move(bytes));
  if (auto opened = reader->open(); !opened) return err(std::move(opened).error());
  return formats::OpenedWorkbook(std::move(reader));
}

}  // namespace movir::formats::ods
