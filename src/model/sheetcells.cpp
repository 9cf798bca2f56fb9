#include "model/sheetcells.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ooxml/cellwalk.h"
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
  // The rows of the cell data from part[begin]: in the plain spelling up to
  // its end tag, where the walk meets it; otherwise (text an XML parser
  // refuses, `plain` false) as far as the walk reads it, up to `end`.
  CellParser(std::string_view part, const SharedStringsView& strings, std::size_t begin, std::size_t end, bool plain)
      : text_(part), strings_(strings), begin_(begin), end_(end), plain_(plain) {}

  SheetModel run() {
    SheetModel sheet = new_sheet_model_from_str("");
    cellwalk::Walk walk(text_, end_, plain_);
    std::size_t at = 0, pos = 0;
    for (Step step = walk.first_row(begin_, at); step == Step::Item; step = walk.next_row(pos, at)) {
      cellwalk::Tag tag;
      if (walk.row(at, tag) != Step::Item) break;
      // The walk numbers the rows: a row without r follows the one before.
      const auto index = static_cast<std::uint32_t>(std::min<std::uint64_t>(tag.number, UINT32_MAX));
      RowModel row;
      row.row = index;
      pos = tag.self_closing ? tag.gt + 1 : read_cells(walk, row, sheet.rows.size(), tag.gt + 1);
      // A row the walk stops in holds no cells: the reading ends there.
      if (pos == npos) break;
      if (!row.cells.empty()) {
        if (!sheet.rows.empty() && sheet.rows.back().row >= index) ordered_ = false;
        sheet.rows.push_back(std::move(row));
      }
    }
    place_strays(sheet);
    resolve_children(sheet);
    return sheet;
  }

 private:
  using Step = cellwalk::Step;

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

  // The cells of a row from `pos`: the position past the row's end tag, npos
  // where the walk stops.
  std::size_t read_cells(cellwalk::Walk& walk, RowModel& row, std::size_t row_pos, std::size_t pos) {
    while (true) {
      cellwalk::Tag tag;
      if (const Step step = walk.cell(pos, tag); step != Step::Item) return step == Step::End ? pos : npos;
      CellModel cell;
      // The walk numbers the cells: one without r follows the one before.
      cell.column = static_cast<std::uint32_t>(std::min<std::uint64_t>(tag.column, UINT32_MAX));
      // A cell whose r names another row is on that row, as every reader
      // places it; it is placed once the rows are read (place_strays).
      const auto own = cellwalk::cell_row(tag);
      const bool stray = own && *own != row.row;
      const std::uint32_t at_row = stray ? static_cast<std::uint32_t>(*own) : row.row;
      if (stray) ordered_ = false;
      else if (!row.cells.empty() && row.cells.back().column >= cell.column) ordered_ = false;
      if (tag.attrs.s.data()) cell.style = num::parse_u32(tag.attrs.s);
      if (!tag.self_closing) {
        cellwalk::Body body;
        if (walk.body(tag, body) != Step::Item) return npos;
        const std::string_view type = tag.attrs.t.data() ? tag.attrs.t : std::string_view();
        if (!read_formula(cell, at_row, Place{row_pos, row.cells.size()}, body, type))
          cell.value = plain_value(body, type);
        pos = body.after;
      }
      if (stray) strays_.emplace_back(at_row, std::move(cell));
      else row.cells.push_back(std::move(cell));
    }
  }

  // The cells whose r names another row than their row element's, each
  // placed on its own row, after the cells read there from the rows (a
  // column given twice holds the later cell).
  void place_strays(SheetModel& sheet) {
    if (strays_.empty()) return;
    std::unordered_map<std::uint32_t, std::size_t> at;
    for (std::size_t i = 0; i < sheet.rows.size(); ++i) at.try_emplace(sheet.rows[i].row, i);
    for (auto& [row_number, cell] : strays_) {
      auto [it, added] = at.try_emplace(row_number, sheet.rows.size());
      if (added) {
        RowModel row;
        row.row = row_number;
        sheet.rows.push_back(std::move(row));
      }
      auto& cells = sheet.rows[it->second].cells;
      auto same = std::find_if(cells.begin(), cells.end(), [&](const CellModel& c) { return c.column == cell.column; });
      if (same != cells.end()) *same = std::move(cell);
      else cells.push_back(std::move(cell));
    }
    strays_.clear();
  }

  // Fills a formula value when the cell has a formula element.
  bool read_formula(CellModel& cell, std::uint32_t row, Place place, const cellwalk::Body& body,
                    std::string_view type) {
    if (!body.formula_attrs) return false;
    const std::string_view tag = body.formula_attrs.of(text_);
    const std::string_view raw_text = body.formula.of(text_);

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
    cell.value = CellValue::formula(std::move(text), std::move(formula_kind), cached_value(body, type));
    return true;
  }

  std::optional<CachedValue> cached_value(const cellwalk::Body& body, std::string_view type) {
    const auto v = value_text(body);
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
    // A boolean or number that does not read as one is no value, as every
    // reader reads it; a date's text is kept.
    CachedValue c;
    if (type == "b") {
      const auto b = cellwalk::cell_boolean(*v);
      if (!b) return std::nullopt;
      c.kind = CachedValue::Kind::Bool;
      c.boolean = *b;
      return c;
    }
    const auto n = cellwalk::cell_number(*v);
    if (!n) return type == "d" ? std::optional(with_text(CachedValue::Kind::Str, decoded(*v))) : std::nullopt;
    c.kind = CachedValue::Kind::Number;
    c.number = *n;
    return c;
  }

  // The text of the cell's value; none when it has none or it is empty.
  std::optional<std::string_view> value_text(const cellwalk::Body& body) const {
    if (!body.value || body.value.begin == body.value.end) return std::nullopt;
    return body.value.of(text_);
  }

  CellValue plain_value(const cellwalk::Body& body, std::string_view type) {
    if (type == "inlineStr") return inline_string(body);
    const auto v = value_text(body);
    if (!v) return CellValue::empty();
    if (type == "s") {
      if (auto text = shared_string(*v)) return CellValue::str(std::move(*text));
      return CellValue::empty();
    }
    if (type == "e") return CellValue::error(decoded(*v));
    if (type == "str") return CellValue::str(decoded(*v));
    // A boolean or number that does not read as one is no value, as every
    // reader reads it; a date's text is kept.
    if (type == "b") {
      const auto b = cellwalk::cell_boolean(*v);
      return b ? CellValue::boolean_value(*b) : CellValue::empty();
    }
    if (auto n = cellwalk::cell_number(*v)) return CellValue::num(*n);
    return type == "d" ? CellValue::str(decoded(*v)) : CellValue::empty();
  }

  // The string's own text and its rich runs' joined, its phonetic readings
  // and elements of another namespace left out, as a shared string is read;
  // an empty one is the empty text, as every reader reads it.
  CellValue inline_string(const cellwalk::Body& body) {
    if (!body.inline_string) return CellValue::empty();
    std::string text;
    package::append_item_text(text_, body.inline_string.begin, body.inline_string.end, text, scratch_);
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
  std::size_t begin_, end_;
  bool plain_;
  std::string scratch_;
  std::unordered_map<std::uint32_t, Master> masters_;
  std::vector<Child> children_;
  std::vector<std::pair<std::uint32_t, CellModel>> strays_;  // (its own row, the cell), in document order
  bool ordered_ = true;  // rows and the cells of each row strictly ascending so far
};

}  // namespace

namespace {

// The plain spelling the cells are read in: every element of the sheet's
// namespace unprefixed, whatever prefix it was written under.
Result<sheettext::PlainText, PartFault> plain_cells(std::string_view part) {
  return sheettext::plain_part(part, sheettext::References::AsRead, sheettext::Controls::Kept,
                               sheettext::Prefixes::Dropped);
}

// The cells of a part in the plain spelling, from where the walk that wrote
// it placed the cell data up to its end tag, where the cell walk meets it.
model::SheetModel cells_of_plain(const sheettext::PlainText& plain, const SharedStringsView& shared_strings) {
  const std::string_view text = plain.view();
  if (!plain.cell_data()) return new_sheet_model_from_str("");
  return CellParser(text, shared_strings, cellwalk::located(text, *plain.cell_data()).begin, text.size(), true).run();
}

}  // namespace

model::SheetModel parse_sheet_cells(std::string_view part, const SharedStringsView& shared_strings) {
  // The walk reads the plain spelling, from where the tokenizer places the
  // cell data up to its end tag, where the walk meets it; text an XML parser
  // refuses is read as it stands, as far as the walk goes, since this
  // reading never fails.
  auto plain = plain_cells(part);
  if (!plain) {
    auto data = cellwalk::cell_data_at(part);
    if (!data) return CellParser(part, shared_strings, 0, part.size(), false).run();
    if (!*data) return new_sheet_model_from_str("");
    return CellParser(part, shared_strings, (*data)->begin, part.size(), false).run();
  }
  return cells_of_plain(*plain, shared_strings);
}

Result<model::SheetModel, TurboError> read_sheet_cells(std::string_view part, std::string_view name,
                                                       const SharedStringsView& shared_strings) {
  auto plain = plain_cells(part);
  if (!plain) return err(fault_error(name, plain.error()));
  return cells_of_plain(*plain, shared_strings);
}

}  // namespace movir::model
