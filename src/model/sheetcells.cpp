#include "model/sheetcells.h"

#include <cstring>
#include <limits>
#include <unordered_map>
#include <vector>

#include "ooxml/closure.h"
#include "ooxml/decode.h"
#include "ooxml/formula.h"
#include "ooxml/sheettext.h"
#include "ooxml/xmltext.h"
#include "ooxml/xml.h"
#include "package/sst.h"
#include "util/numparse.h"
#include "util/utf8.h"
#include "util/ascii.h"

namespace movir::model {

using namespace movir::ooxml;

namespace {

constexpr std::size_t npos = std::string_view::npos;

// First occurrence of `needle` in text[from, end).
std::size_t search(std::string_view text, std::string_view needle, std::size_t from, std::size_t end) {
  if (end > text.size()) end = text.size();
  if (from > end || needle.size() > end - from) return npos;
  const void* hit = memmem(text.data() + from, end - from, needle.data(), needle.size());
  return hit == nullptr ? npos : static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
}

std::size_t find_byte(std::string_view text, char c, std::size_t from, std::size_t end) {
  if (end > text.size()) end = text.size();
  if (from >= end) return npos;
  const void* hit = std::memchr(text.data() + from, c, end - from);
  return hit == nullptr ? npos : static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
}

// Raw bytes between the first `open` and the first `close` of the window;
// none when either is missing or nothing lies between them.
std::optional<std::string_view> first_tag_span(std::string_view window, std::string_view open,
                                               std::string_view close) {
  std::size_t o = search(window, open, 0, window.size());
  if (o == npos) return std::nullopt;
  std::size_t c = search(window, close, 0, window.size());
  if (c == npos || c <= o + open.size()) return std::nullopt;
  return window.substr(o + open.size(), c - o - open.size());
}

// The text of the first value element, which may carry attributes
// (<v xml:space="preserve">).
std::optional<std::string_view> first_value_span(std::string_view window) {
  std::size_t o = search(window, "<v", 0, window.size());
  while (o != npos && o + 2 < window.size() && !xml::is_name_end(window[o + 2]))
    o = search(window, "<v", o + 2, window.size());
  if (o == npos || o + 2 >= window.size()) return std::nullopt;
  std::size_t gt = find_byte(window, '>', o + 2, window.size());
  if (gt == npos || window[gt - 1] == '/') return std::nullopt;
  std::size_t c = search(window, "</v>", gt + 1, window.size());
  if (c == npos || c <= gt + 1) return std::nullopt;
  return window.substr(gt + 1, c - gt - 1);
}

// Finds a closing tag and remembers where it last came up empty: in a part
// whose elements are never closed, each element would otherwise search the
// whole rest of the text again.
class CloserSearch {
 public:
  explicit CloserSearch(std::string_view needle) : needle_(needle) {}

  // First `needle` in text[from, end), as search() gives it.
  std::size_t find(std::string_view text, std::size_t from, std::size_t end) {
    if (missing_from_ != npos && from >= missing_from_ && end <= missing_end_) return npos;
    std::size_t hit = search(text, needle_, from, end);
    if (hit == npos) missing_from_ = from, missing_end_ = end;
    return hit;
  }

 private:
  std::string_view needle_;
  std::size_t missing_from_ = npos;  // no needle lies in [missing_from_, missing_end_)
  std::size_t missing_end_ = 0;
};

// The next index after `previous`, saturating instead of wrapping.
std::uint32_t next_index(std::uint32_t previous) {
  return previous == std::numeric_limits<std::uint32_t>::max() ? previous : previous + 1;
}

// Leading letters of a cell reference as a 1-based column; none without
// letters or when the value does not fit 32 bits.
std::optional<std::uint32_t> column_of(std::string_view ref) {
  std::uint64_t column = 0;
  std::size_t i = 0;
  for (; i < ref.size(); ++i) {
    char c = ref[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c < 'A' || c > 'Z') break;
    column = column * 26 + static_cast<std::uint64_t>(c - 'A' + 1);
    if (column > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  if (i == 0) return std::nullopt;
  return static_cast<std::uint32_t>(column);
}


// "1", or "true" in any mix of case.
bool bool_text(std::string_view v) { return v == "1" || ascii::iequals(v, "true"); }

std::int32_t clamp_offset(std::int64_t d) {
  if (d > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (d < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(d);
}

struct Place {
  std::size_t row = npos;
  std::size_t cell = npos;
};

struct Master {
  std::uint32_t row;
  std::uint32_t column;
  std::string text;
};

struct Child {
  std::uint32_t row;
  std::uint32_t column;
  std::uint32_t si;
  std::size_t row_pos;   // where the child itself landed in the result
  std::size_t cell_pos;
};

class CellParser {
 public:
  // The rows of part[begin, end): the cell data.
  CellParser(std::string_view part, const SharedStringsView& strings, std::size_t begin, std::size_t end)
      : text_(part.substr(0, end)), strings_(strings), begin_(begin) {}

  SheetModel run() {
    SheetModel sheet = new_sheet_model_from_str("");
    std::uint32_t previous_row = 0;
    std::size_t pos = begin_;
    while (auto at = find_tag(text_, "row", pos)) {
      std::size_t gt = find_byte(text_, '>', *at + 1, text_.size());
      if (gt == npos) break;
      std::string_view tag = text_.substr(*at, gt + 1 - *at);
      // A row without a readable number follows the previous row element.
      std::uint32_t index = next_index(previous_row);
      if (auto r = read_attr_raw(tag, "r"))
        if (auto n = num::parse_u32(*r)) index = *n;
      previous_row = index;

      std::size_t row_end = gt + 1;
      std::size_t cells_end = gt + 1;
      if (text_[gt - 1] != '/') {
        std::size_t close = row_close_.find(text_, *at, text_.size());
        if (close != npos) cells_end = close, row_end = close + 6;
      }
      RowModel row;
      row.row = index;
      read_cells(row, sheet.rows.size(), gt + 1, cells_end);
      if (!row.cells.empty()) {
        if (!sheet.rows.empty() && sheet.rows.back().row >= index) ordered_ = false;
        sheet.rows.push_back(std::move(row));
      }
      pos = row_end;
    }
    resolve_children(sheet);
    return sheet;
  }

 private:
  // Valid UTF-8 text of raw bytes: entities decoded, and for cell text also
  // the package's _xHHHH_ escapes and line ends. Formulas and their cached
  // text are stored literally.
  std::string decoded(std::string_view raw) {
    if (raw.empty()) return {};  // an empty view may have no data pointer to search
    return utf8::lossy(decode_xml_entities(raw, scratch_).view());
  }
  std::string decoded_text(std::string_view raw) {
    if (raw.empty()) return {};
    return utf8::lossy(decode_escaped_text(raw, scratch_).view());
  }

  void read_cells(RowModel& row, std::size_t row_pos, std::size_t begin, std::size_t end) {
    std::string_view region = text_.substr(0, end);
    std::uint32_t previous_column = 0;
    std::size_t pos = begin;
    while (auto at = find_tag(region, "c", pos)) {
      std::size_t gt = find_byte(region, '>', *at + 1, end);
      if (gt == npos) return;
      std::string_view tag = region.substr(*at, gt + 1 - *at);
      bool empty = region[gt - 1] == '/';
      std::size_t window_end = gt + 1;
      if (!empty) {
        std::size_t close = cell_close_.find(region, *at, end);
        if (close != npos) window_end = close + 4;
      }
      std::string_view window = region.substr(*at, window_end - *at);

      CellModel cell;
      std::optional<std::uint32_t> column;
      if (auto r = read_attr_raw(tag, "r")) column = column_of(*r);
      cell.column = column ? *column : next_index(previous_column);
      if (!row.cells.empty() && row.cells.back().column >= cell.column) ordered_ = false;
      previous_column = cell.column;
      if (auto s = read_attr_raw(tag, "s")) cell.style = num::parse_u32(*s);
      if (!empty) {
        std::string_view type = read_attr_raw(tag, "t").value_or(std::string_view());
        if (!read_formula(cell, row.row, Place{row_pos, row.cells.size()}, window, type))
          cell.value = plain_value(window, type);
      }
      row.cells.push_back(std::move(cell));
      pos = window_end;
    }
  }

  // Fills a formula value when the cell has a formula element.
  bool read_formula(CellModel& cell, std::uint32_t row, Place place, std::string_view window,
                    std::string_view type) {
    auto at = find_tag(window, "f", 0);
    if (!at) return false;
    std::size_t gt = find_byte(window, '>', *at + 1, window.size());
    if (gt == npos) return false;
    std::string_view tag = window.substr(*at, gt + 1 - *at);
    bool self_closing = window[gt - 1] == '/';
    std::string_view raw_text;
    if (!self_closing) {
      std::size_t close = search(window, "</f>", gt + 1, window.size());
      if (close != npos) raw_text = window.substr(gt + 1, close - gt - 1);
    }

    std::string text = decoded(raw_text);
    FormulaKind formula_kind;
    std::string_view kind = read_attr_raw(tag, "t").value_or(std::string_view());
    auto flag = [&](std::string_view name) { return read_attr_raw(tag, name) == std::optional<std::string_view>("1"); };
    if (kind == "array") {
      formula_kind = FormulaKind::array(read_attr(tag, "ref").value_or("A1"));
    } else if (kind == "dataTable") {
      formula_kind.tag = FormulaKind::Tag::DataTable;
      formula_kind.ref = read_attr(tag, "ref").value_or("A1");
      formula_kind.r1 = read_attr(tag, "r1");
      formula_kind.r2 = read_attr(tag, "r2");
      formula_kind.dt2d = flag("dt2D");
      formula_kind.dtr = flag("dtr");
      formula_kind.del1 = flag("del1");
      formula_kind.del2 = flag("del2");
      formula_kind.ca = flag("ca");
    }
    if (kind == "shared") {
      std::optional<std::uint32_t> si;
      if (auto raw_si = read_attr_raw(tag, "si")) si = num::parse_u32(*raw_si);
      if (si) {
        if (!raw_text.empty()) {
          masters_.insert_or_assign(*si, Master{row, cell.column, text});
        } else {
          children_.push_back(Child{row, cell.column, *si, place.row, place.cell});
        }
      }
    }
    cell.value = CellValue::formula(std::move(text), std::move(formula_kind), cached_value(window, type));
    return true;
  }

  std::optional<CachedValue> cached_value(std::string_view window, std::string_view type) {
    auto v = first_value_span(window);
    if (!v) return std::nullopt;
    auto with_text = [](CachedValue::Kind kind, std::string text) {
      CachedValue c;
      c.kind = kind;
      c.text = std::move(text);
      return c;
    };
    if (type == "s") {
      if (auto text = shared_string(*v)) return with_text(CachedValue::Kind::Str, std::move(*text));
      return std::nullopt;
    }
    if (type == "e") return with_text(CachedValue::Kind::Error, decoded(*v));
    if (type == "str") return with_text(CachedValue::Kind::Str, decoded(*v));
    CachedValue c;
    if (type == "b") {
      c.kind = CachedValue::Kind::Bool;
      c.boolean = bool_text(*v);
      return c;
    }
    if (auto n = num::parse_f64(*v)) {
      c.kind = CachedValue::Kind::Number;
      c.number = *n;
      return c;
    }
    return with_text(CachedValue::Kind::Str, decoded(*v));
  }

  CellValue plain_value(std::string_view window, std::string_view type) {
    if (type == "inlineStr") return inline_string(window);
    auto v = first_value_span(window);
    if (!v) return CellValue::empty();
    if (type == "s") {
      if (auto text = shared_string(*v)) return CellValue::str(std::move(*text));
      return CellValue::empty();
    }
    if (type == "e") return CellValue::error(decoded(*v));
    if (type == "b") return CellValue::boolean_value(bool_text(*v));
    if (type == "str") return CellValue::str(decoded(*v));
    if (auto n = num::parse_f64(*v)) return CellValue::num(*n);
    return CellValue::str(decoded(*v));
  }

  // Every text element of the string, its rich runs joined and its
  // phonetic readings left out, as a shared string is read.
  CellValue inline_string(std::string_view window) {
    // The string element's content: from its start tag to its end tag (to
    // the cell's end when that is missing).
    const auto is = find_tag(window, "is", 0);
    if (!is) return CellValue::empty();
    const std::size_t gt = find_byte(window, '>', *is + 3, window.size());
    if (gt == npos || window[gt - 1] == '/') return CellValue::empty();
    const std::size_t close = search(window, "</is>", gt + 1, window.size());
    std::string text;
    package::append_item_text(window, gt + 1, close == npos ? window.size() : close, text, scratch_);
    if (text.empty()) return CellValue::empty();
    return CellValue::str(utf8::lossy(text));
  }

  std::optional<std::string> shared_string(std::string_view raw_index) {
    auto index = num::parse_u32(raw_index);
    if (!index) return std::nullopt;
    auto text = strings_.get(*index);
    if (!text) return std::nullopt;
    return std::string(*text);
  }

  // Each pending child takes its master's text moved by its distance from the
  // master; a child without a master is left empty. The text goes to the
  // first cell at the child's row and column: the child itself when rows and
  // cells came in ascending order, otherwise found through an index of first
  // matches built in one pass.
  void resolve_children(SheetModel& sheet) {
    if (children_.empty()) return;
    if (!ordered_) {
      auto key = [](std::uint32_t row, std::uint32_t column) { return (std::uint64_t{row} << 32) | column; };
      std::unordered_map<std::uint64_t, Place> first;
      first.reserve(children_.size());
      for (const Child& child : children_) first.try_emplace(key(child.row, child.column));
      for (std::size_t r = 0; r < sheet.rows.size(); ++r) {
        const RowModel& row = sheet.rows[r];
        for (std::size_t c = 0; c < row.cells.size(); ++c) {
          auto it = first.find(key(row.row, row.cells[c].column));
          if (it != first.end() && it->second.row == npos) it->second = Place{r, c};
        }
      }
      for (Child& child : children_) {
        const Place& place = first[key(child.row, child.column)];
        child.row_pos = place.row;
        child.cell_pos = place.cell;
      }
    }
    for (const Child& child : children_) {
      if (child.row_pos >= sheet.rows.size() || child.cell_pos >= sheet.rows[child.row_pos].cells.size()) continue;
      CellModel& cell = sheet.rows[child.row_pos].cells[child.cell_pos];
      auto master = masters_.find(child.si);
      if (master == masters_.end()) {
        cell.value = CellValue::empty();  // the style id stays
        continue;
      }
      if (cell.value.kind != CellValue::Kind::Formula) continue;
      const Master& m = master->second;
      std::int32_t rows = clamp_offset(std::int64_t{child.row} - m.row);
      std::int32_t cols = clamp_offset(std::int64_t{child.column} - m.column);
      // The master's text is valid UTF-8 already, and translation splits it
      // only at ASCII bytes, so the result needs no further check. A leading
      // "=" is kept in front of the moved text.
      std::string_view source = m.text;
      std::string text;
      text.reserve(source.size() + 8);
      if (!source.empty() && source[0] == '=') {
        text.push_back('=');
        source.remove_prefix(1);
      }
      scan_formula_text(text, source, rows, cols);
      cell.value.text = std::move(text);
    }
  }

  std::string_view text_;
  const SharedStringsView& strings_;
  std::size_t begin_;
  std::string scratch_;
  CloserSearch row_close_{"</row>"};
  CloserSearch cell_close_{"</c>"};
  std::unordered_map<std::uint32_t, Master> masters_;
  std::vector<Child> children_;
  bool ordered_ = true;  // rows and the cells of each row strictly ascending so far
};

}  // namespace

model::SheetModel parse_sheet_cells(std::string_view part, const SharedStringsView& shared_strings) {
  // The byte-level parser reads the plain spelling, in the cell data as the
  // walk places it; text an XML parser refuses is read as it stands, since
  // this reading never fails.
  auto plain = sheettext::plain_part(part);
  if (!plain) return CellParser(part, shared_strings, 0, part.size()).run();
  const std::string_view text = plain->view();
  auto span = sheettext::cell_data_span(text);
  if (!span) return CellParser(text, shared_strings, 0, text.size()).run();
  if (!*span) return new_sheet_model_from_str("");
  return CellParser(text, shared_strings, (*span)->begin, (*span)->end).run();
}

Result<model::SheetModel, TurboError> read_sheet_cells(std::string_view part, std::string_view name,
                                                       const SharedStringsView& shared_strings) {
  auto plain = sheettext::plain_part(part);
  if (!plain) return err(fault_error(name, plain.error()));
  const std::string_view text = plain->view();
  // The cell data where the walk places it (a "<sheetData" in a comment
  // before it is none); cells past a cut would read as empty.
  auto span = sheettext::cell_data_span(text);
  if (!span) return err(fault_error(name, span.error()));
  if (!*span) return new_sheet_model_from_str("");
  return CellParser(text, shared_strings, (*span)->begin, (*span)->end).run();
}

std::optional<std::string> first_tag_text(std::string_view window, std::string_view open, std::string_view close) {
  auto span = first_tag_span(window, open, close);
  if (!span) return std::nullopt;
  return utf8::lossy(*span);
}

}  // namespace movir::model
