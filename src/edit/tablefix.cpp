/*
 * Rewrites table parts as raw bytes: tags and attributes are found by search and only the values
 * an edit touches are replaced. For a row or column edit, fix_table_part first decides from the
 * table's own ref whether the table can survive, then fixes the start tag through splices, and
 * after it the auto-filter and, for column edits, the column list. Offsets hold only for the
 * string they were found in, so each step searches its own input anew. A returned none means the
 * text stays as it is. Moving a whole table and shifting its column formulas are separate passes
 * with the same convention.
 */
#include "edit/tablefix.h"

#include <algorithm>
#include <set>
#include <utility>

#include "edit/moverange.h"
#include "edit/splice.h"
#include "edit/storedtext.h"
#include "ooxml/decode.h"
#include "ooxml/limits.h"
#include "ooxml/xmltext.h"
#include "util/namefold.h"
#include "util/numparse.h"

namespace movir::edit {

using namespace movir::ooxml;

namespace {

constexpr std::size_t npos = std::string_view::npos;
// Signed and 64 bits wide like the positions it is compared with and subtracted from.
constexpr std::int64_t kColLimit = kMaxCols;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Narrows the view without copying, so the result lives as long as the text behind `s`; a text of
// white space only comes back empty.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// The smallest and largest position on the edit's axis over the ends that
// have one; none when no end does (whole columns under a row edit).
std::optional<std::pair<std::int64_t, std::int64_t>> axis_span(const std::vector<RangeEnd>& ends, bool column) {
  std::optional<std::pair<std::int64_t, std::int64_t>> span;
  for (const RangeEnd& e : ends) {
    if (column ? e.kind == RangeEnd::Kind::Row : e.kind == RangeEnd::Kind::Column) continue;
    const std::int64_t p = column ? e.col : e.row;
    // The first end with a position seeds both bounds and the later ones widen them, so the order
    // in which the ends are written does not matter: columns 5 and 1 give 1 and 5.
    if (!span) span.emplace(p, p);
    span->first = std::min(span->first, p);
    span->second = std::max(span->second, p);
  }
  return span;
}

// Whether a deletion takes position `p`. Index 5 with amount -3 takes 5, 6 and 7; an insert takes
// nothing, so the answer is then false whatever `p` is.
bool in_band(std::int64_t p, const ShiftEdit& e) {
  return e.amount < 0 && p >= e.index && p < static_cast<std::int64_t>(e.index) - e.amount;
}

// One child element: its bytes [begin, end).
struct Child {
  std::size_t begin, end;
};

// The `name` children between `from` and `close`; none when one is unclosed.
std::optional<std::vector<Child>> children(std::string_view text, std::string_view name, std::size_t from,
                                           std::size_t close) {
  // The window is cut at its end only, not at its start, so offsets found in it are offsets in
  // `text` as well.
  const std::string_view window = text.substr(0, close);
  const std::string end_tag = "</" + std::string(name) + ">";
  std::vector<Child> out;
  std::size_t pos = from;
  while (auto at = find_tag(window, name, pos)) {
    const std::size_t gt = window.find('>', *at);
    if (gt == npos) return std::nullopt;
    std::size_t end = gt + 1;
    // A self-closed child ends at its own ">"; any other runs to the nearest end tag of its name,
    // which relies on such elements not nesting.
    if (window[gt - 1] != '/') {
      const std::size_t c = window.find(end_tag, gt);
      if (c == npos) return std::nullopt;
      end = c + end_tag.size();
    }
    out.push_back({*at, end});
    pos = end;
  }
  return out;
}

// The tag with the value of `attr` set to `value`; unchanged without one.
std::string with_attr(std::string_view tag, std::string_view attr, std::string_view value) {
  std::string out(tag);
  if (auto v = find_attr_value(tag, attr)) out.replace(v->first, v->second - v->first, value);
  return out;
}

// The table's columns after a column edit inside it: entries of deleted
// columns go, new columns get an entry each at their place, with a fresh id
// and the first free "Column{k}" name. `lo` and `hi` are the table's columns
// before the edit, `added` the number of columns the insert put inside it.
// The names of new columns go to `new_names`; when entries go, every column
// the table had goes to `columns`, those deleted without a name after.
std::optional<std::string> fix_table_columns(std::string_view text, std::int64_t lo, std::int64_t hi, std::int64_t added,
                                             const ShiftEdit& e, std::vector<std::string>& new_names,
                                             std::vector<ColumnRename>& columns) {
  auto tag = find_tag(text, "tableColumns", 0);
  if (!tag) return std::nullopt;
  const std::size_t gt = text.find('>', *tag);
  if (gt == npos || text[gt - 1] == '/') return std::nullopt;
  const std::size_t close = text.find("</tableColumns>", gt);
  if (close == npos) return std::nullopt;
  // The same entries read twice: here for their byte ranges, below for their decoded names. The
  // two lists are paired by index from here on, so a differing count leaves the columns untouched.
  auto cols = children(text, "tableColumn", gt + 1, close);
  auto entries = read_table_columns(text);
  if (!cols || !entries || entries->size() != cols->size()) return std::nullopt;

  // Positions (0-based within the table) of the entries that go, and where
  // new ones enter.
  std::int64_t drop_from = 1, drop_to = 0, insert_at = -1;
  // The deleted band is clipped to the table before it is made relative. For a table on columns 3
  // to 6, deleting 2 columns from 4 drops entries 1 and 2; deleting 2 from 8 gives 5 to 3, an
  // empty range.
  if (e.amount < 0) {
    drop_from = std::max<std::int64_t>(e.index, lo) - lo;
    drop_to = std::min<std::int64_t>(static_cast<std::int64_t>(e.index) - e.amount - 1, hi) - lo;
  } else if (added > 0) {
    // Inserting at column 5 of a table that starts at 3 puts the new entries before entry 2. The
    // list may hold fewer entries than the range has columns, hence the cap at its size.
    insert_at = std::min<std::int64_t>(static_cast<std::int64_t>(e.index) - lo, static_cast<std::int64_t>(cols->size()));
  }
  // The last way out without a result: `new_names` and `columns` are filled only below, so the
  // caller never gets names for a list that was not rewritten.
  if (drop_from > drop_to && insert_at < 0) return std::nullopt;
  const auto dropped = [&](std::size_t i) {
    return static_cast<std::int64_t>(i) >= drop_from && static_cast<std::int64_t>(i) <= drop_to;
  };

  std::uint64_t largest_id = 0;
  std::set<std::string> names;  // folded
  for (std::size_t i = 0; i < cols->size(); ++i) {
    const std::string_view el = text.substr((*cols)[i].begin, (*cols)[i].end - (*cols)[i].begin);
    const std::string_view stag = el.substr(0, el.find('>') + 1);
    // Ids of entries that go count too, and an id that does not parse is passed over; new entries
    // number on from the largest one found.
    if (auto id = read_attr_raw(stag, "id"))
      if (auto n = num::parse_u32(trim(*id))) largest_id = std::max<std::uint64_t>(largest_id, *n);
    const TableColumnEntry& entry = (*entries)[i];
    if (drop_from <= drop_to) columns.push_back({entry.name, dropped(i) ? std::nullopt : std::optional(entry.name)});
    if (!dropped(i) && entry.has_name) names.insert(unicode::fold_name(entry.name));
  }
  std::string fresh;
  std::uint64_t k = 1;
  // `k` runs on from one new column to the next. With "Column1" and "Column3" present, two new
  // columns become "Column2" and "Column4"; the comparison is on folded names, so "COLUMN2" would
  // block "Column2" too.
  for (std::int64_t i = 0; i < added; ++i) {
    std::string name;
    do name = "Column" + std::to_string(k++);
    while (names.contains(unicode::fold_name(name)));
    names.insert(unicode::fold_name(name));
    fresh += "<tableColumn id=\"" + std::to_string(++largest_id) + "\" name=\"" + name + "\"/>";
    new_names.push_back(std::move(name));
  }

  std::string out(text.substr(0, *tag));
  std::size_t kept = 0;
  std::string body;
  // Marks the end of the entry last dealt with. Each kept entry is copied from there, so the bytes
  // between entries stay with the entry they precede, and a dropped entry takes the bytes before
  // it along.
  std::size_t copied = gt + 1;
  for (std::size_t i = 0; i < cols->size(); ++i) {
    if (static_cast<std::int64_t>(i) == insert_at) body += fresh;
    if (!dropped(i)) {
      body.append(text.substr(copied, (*cols)[i].end - copied));
      ++kept;
    }
    copied = (*cols)[i].end;
  }
  // The loop compares `insert_at` with existing entries only, so an insertion after the last one
  // is made here.
  if (insert_at == static_cast<std::int64_t>(cols->size())) body += fresh;
  body.append(text.substr(copied, close - copied));
  // The count is taken from what was written rather than from the old attribute: 4 entries with 2
  // dropped give "2". A list without a count gets none.
  out += with_attr(text.substr(*tag, gt + 1 - *tag), "count", std::to_string(kept + static_cast<std::size_t>(added)));
  out += body;
  out.append(text.substr(close));
  return out;
}

// The filter columns of an auto-filter element counted from its first
// column: each follows its column, and one whose column is deleted goes.
std::string fix_filter_columns(std::string element, std::int64_t old_lo, std::int64_t new_lo, const ShiftEdit& e) {
  std::string out;
  // `pos` is where the search goes on, `copied` how far the output has come. They part when an
  // entry is skipped: its bytes are then picked up by the next append or by the final one.
  std::size_t pos = 0, copied = 0;
  bool changed = false;
  while (auto at = find_tag(element, "filterColumn", pos)) {
    const std::size_t gt = element.find('>', *at);
    if (gt == npos) break;
    std::size_t end = gt + 1;
    if (element[gt - 1] != '/') {
      const std::size_t c = element.find("</filterColumn>", gt);
      if (c == npos) break;
      end = c + 15;
    }
    pos = end;
    const std::string_view stag = std::string_view(element).substr(*at, gt + 1 - *at);
    auto v = find_attr_value(stag, "colId");
    if (!v) continue;
    auto id = num::parse_u32(trim(stag.substr(v->first, v->second - v->first)));
    if (!id) continue;
    // colId counts from 0 at the filter's first column, so it is turned into a sheet column,
    // shifted and turned back. With the filter starting at 3, colId 2 is column 5; one column
    // inserted at 4 makes that 6, and the new colId 3.
    const auto moved = shift_position(old_lo + static_cast<std::int64_t>(*id), e);
    out.append(element, copied, *at - copied);
    // Set before the test below, so that an entry whose column is gone is passed over in the
    // output without being copied.
    copied = end;
    changed = true;
    if (!moved || *moved < new_lo) continue;  // its column is gone
    std::string el = element.substr(*at, end - *at);
    // The attribute's offsets were found in the start tag, which begins where `el` does, so they
    // fit here unchanged.
    el.replace(v->first, v->second - v->first, std::to_string(*moved - new_lo));
    out += el;
  }
  if (!changed) return element;
  out.append(element, copied, npos);
  return out;
}

}  // namespace

// Searches a prefix of the part, so the name offsets in each entry are offsets in the part itself
// and a caller can splice a new name there. An entry without a name attribute is still listed,
// which keeps an entry's index equal to its column's place in the table.
std::optional<std::vector<TableColumnEntry>> read_table_columns(std::string_view part) {
  auto block = find_block(part, "tableColumns");
  if (!block) return std::nullopt;
  std::vector<TableColumnEntry> out;
  const std::string_view body = part.substr(0, block->body_end);
  std::size_t pos = block->body_begin;
  while (auto at = find_tag(body, "tableColumn", pos)) {
    auto span = closed_element(body, *at, "</tableColumn>");
    if (!span) return std::nullopt;
    pos = span->end;
    TableColumnEntry entry;
    if (auto v = find_attr_value(body.substr(*at, span->tag_end - *at), "name")) {
      entry.has_name = true;
      entry.name_begin = *at + v->first;
      entry.name_end = *at + v->second;
      std::string scratch;
      entry.name = decode_escaped_text(body.substr(entry.name_begin, entry.name_end - entry.name_begin), scratch,
                                       TextPlace::Attribute)
                       .str();
    }
    out.push_back(std::move(entry));
  }
  return out;
}

std::optional<std::string> fix_table_autofilter(std::string_view text, const ShiftEdit& e) {
  auto at = find_tag(text, "autoFilter", 0);
  if (!at) return std::nullopt;
  auto span = closed_element(text, *at, "</autoFilter>");
  if (!span) return std::nullopt;
  const std::size_t end = span->end;
  const std::string_view element = text.substr(*at, end - *at);
  auto v = find_attr_value(element.substr(0, span->tag_end - *at), "ref");
  if (!v) return std::nullopt;
  const std::string_view ref = element.substr(v->first, v->second - v->first);
  ShiftOutcome r = shift_range(ref, e, TrimMode::Trim);
  std::string out(text.substr(0, *at));
  if (r.kind == ShiftOutcome::Kind::Removed) {
    out.append(text.substr(end));
    return out;
  }
  // `el` is the copy being edited, while `ref` still views the original text, so the old range can
  // be read below after the new one is written.
  std::string el(element);
  if (r.kind == ShiftOutcome::Kind::Shifted) el.replace(v->first, v->second - v->first, r.text);
  if (e.is_column) {
    auto before = parse_range_ends(ref);
    auto after = parse_range_ends(r.kind == ShiftOutcome::Kind::Shifted ? std::string_view(r.text) : ref);
    auto old_span = before ? axis_span(*before, true) : std::nullopt;
    auto new_span = after ? axis_span(*after, true) : std::nullopt;
    // Both first columns are needed: the old one to find which sheet column a colId meant, the new
    // one to count from afterwards.
    if (old_span && new_span) el = fix_filter_columns(std::move(el), old_span->first, new_span->first, e);
  }
  // Writing back equal values is no change; the caller relies on none to leave the part as stored.
  if (el == element) return std::nullopt;
  out += el;
  out.append(text.substr(end));
  return out;
}

// Refusals are settled on the table's ref before anything is built, and carry no headers or
// columns.
TableFix fix_table_part(std::string_view part, const ShiftEdit& e) {
  TableFix fix;
  if (e.amount == 0) return fix;
  if (e.index == 0) return {PartRewrite::refused(), {}};
  auto at = find_tag(part, "table", 0);
  if (!at) return {PartRewrite::refused(), {}};
  const std::size_t gt = part.find('>', *at);
  if (gt == npos) return {PartRewrite::refused(), {}};
  const std::string_view stag = part.substr(*at, gt + 1 - *at);
  auto ref_at = find_attr_value(stag, "ref");
  if (!ref_at) return {PartRewrite::refused(), {}};
  const std::string_view ref = stag.substr(ref_at->first, ref_at->second - ref_at->first);
  auto ends = parse_range_ends(ref);
  if (!ends) return {PartRewrite::refused(), {}};
  if (ends->size() == 1) return fix;

  const auto span = axis_span(*ends, e.is_column);
  if (!span) return {PartRewrite::refused(), {}};
  // The first row is the header row whatever headerRowCount says; a table
  // without it, or without any column, cannot be repaired by the reader.
  if (!e.is_column && in_band(span->first, e)) return {PartRewrite::refused(), {}};
  // The band is contiguous, so both ends inside it mean every column is. For columns 3 to 5,
  // deleting 3 from column 3 is refused, while deleting 2 leaves column 5.
  if (e.is_column && in_band(span->first, e) && in_band(span->second, e)) return {PartRewrite::refused(), {}};

  bool totals_removed = false;
  if (!e.is_column && e.amount < 0) {
    const auto count = read_attr_raw(stag, "totalsRowCount");
    const auto n = num::parse_u32(trim(count.value_or("0")));
    totals_removed = n && *n != 0 && in_band(span->second, e);
  }

  // Splices on the start tag, each of an attribute of its own.
  Splices splices;
  // Offsets in the splices count from the start of the tag, not of the part, because they are
  // applied to `stag` alone.
  const ShiftOutcome moved = shift_range(ref, e, TrimMode::Trim);
  if (moved.kind == ShiftOutcome::Kind::Removed) return {PartRewrite::refused(), {}};
  if (moved.kind == ShiftOutcome::Kind::Shifted) splices.add(ref_at->first, ref_at->second, moved.text);
  if (totals_removed) {
    auto v = find_attr_value(stag, "totalsRowCount");
    if (v && stag.substr(v->first, v->second - v->first) != "0") splices.add(v->first, v->second, "0");
  }
  if (auto v = find_attr_value(stag, "totalsRowRef")) {
    ShiftOutcome t = shift_range(stag.substr(v->first, v->second - v->first), e, TrimMode::Trim);
    if (t.kind == ShiftOutcome::Kind::Shifted) splices.add(v->first, v->second, t.text);
  }
  std::optional<std::string> spliced = splices.apply(stag);
  if (!spliced) return {PartRewrite::refused(), {}};
  const std::string new_tag = std::move(*spliced);

  std::string rest(part.substr(gt + 1));
  bool rest_changed = false;
  if (auto f = fix_table_autofilter(rest, e)) {
    rest = std::move(*f);
    rest_changed = true;
  }
  if (e.is_column) {
    // Columns the insert put inside the table (the grid's edge may cap them).
    std::int64_t added = 0;
    // An insert at the first column pushes the whole table aside and one past the last column
    // misses it, so neither adds entries. For columns 3 to 6, only inserts at 4, 5 or 6 do. A
    // table ending 2 columns short of kColLimit takes 2 of 5 inserted.
    if (e.amount > 0 && e.index > span->first && e.index <= span->second)
      added = std::min<std::int64_t>(e.amount, kColLimit - span->second);
    std::vector<std::string> names;
    if (auto cols = fix_table_columns(rest, span->first, span->second, added, e, names, fix.columns)) {
      rest = std::move(*cols);
      rest_changed = true;
    }
    const auto header = read_attr_raw(stag, "headerRowCount");
    const bool has_header = !header || trim(*header) != "0";
    const auto rows = axis_span(*ends, false);
    // A column edit moves no row, so the old first row is still the header row. New columns start
    // at the edit's index: two inserted at 5 need cells in columns 5 and 6. `names` is empty when
    // the column list was not rewritten.
    if (has_header && rows)
      for (std::size_t i = 0; i < names.size(); ++i)
        fix.headers.push_back({static_cast<std::uint32_t>(rows->first), e.index + static_cast<std::uint32_t>(i), names[i]});
  }
  // Applying the splices does not clear them, so an empty list still tells that the start tag is
  // as it was.
  if (splices.empty() && !rest_changed) return fix;
  std::string out(part.substr(0, *at));
  out += new_tag;
  out += rest;
  fix.part = PartRewrite::rewritten(std::move(out));
  return fix;
}

// The ref has to parse as a rectangle or there is no head at all, while a missing name only leaves
// the name empty. An absent headerRowCount means a header row; only "0" denies it.
std::optional<TableHead> read_table_head(std::string_view part) {
  auto at = find_tag(part, "table", 0);
  if (!at) return std::nullopt;
  const std::size_t gt = part.find('>', *at);
  if (gt == npos) return std::nullopt;
  const std::string_view stag = part.substr(*at, gt + 1 - *at);
  auto ref = read_attr_raw(stag, "ref");
  auto rect = ref ? parse_rect_ref(trim(*ref)) : std::nullopt;
  if (!rect) return std::nullopt;
  TableHead head;
  head.ref = *rect;
  auto name = read_attr_raw(stag, "displayName");
  if (!name) name = read_attr_raw(stag, "name");
  if (name) {
    std::string scratch;
    head.name = decode_xml_entities(*name, scratch).str();
  }
  const auto header = read_attr_raw(stag, "headerRowCount");
  head.has_header = !header || trim(*header) != "0";
  return head;
}

// Each range is tested against `source` by itself, so one that does not lie inside keeps its ref
// while others move.
std::optional<std::string> move_table_part(std::string_view part, const CellRect& source, std::int64_t dr,
                                           std::int64_t dc) {
  std::string text(part);
  bool changed = false;
  // The table's own ref, then the ranges of its filter and sort, wherever
  // they stand in the part.
  for (std::string_view name : {"table", "autoFilter", "sortState", "sortCondition"}) {
    std::size_t pos = 0;
    while (auto at = find_tag(text, name, pos)) {
      const std::size_t gt = text.find('>', *at);
      if (gt == npos) break;
      pos = gt + 1;
      auto v = find_attr_value(std::string_view(text).substr(*at, gt + 1 - *at), "ref");
      if (!v) continue;
      const std::size_t b = *at + v->first, e = *at + v->second;
      auto moved = move_ref_if_inside(std::string_view(text).substr(b, e - b), source, dr, dc);
      if (!moved) continue;
      text.replace(b, e - b, *moved);
      // The new ref may differ in length from the old, which makes earlier offsets stale; the
      // search goes on right after the value just written.
      pos = b + moved->size();
      changed = true;
      // Only the first table tag whose ref moves is the table's own, so the search for that name
      // ends there; filters and sort conditions may occur repeatedly.
      if (name == "table") break;
    }
  }
  if (!changed) return std::nullopt;
  return text;
}

std::optional<std::string> shift_table_formulas(std::string_view part, const ShiftEdit& edit,
                                                std::string_view edited_sheet, std::string_view own_sheet) {
  if (edit.amount == 0 || edit.index == 0) return std::nullopt;
  std::optional<std::string> out;
  for (std::string_view element : {"calculatedColumnFormula", "totalsRowFormula"}) {
    // The second element name is searched in the result of the first pass, so both kinds of
    // formula end up in one text. The view is taken anew each round because `out` is replaced at
    // the end of it.
    const std::string_view text = out ? std::string_view(*out) : part;
    auto shifted = rewrite_element_texts(text, element, [&](std::string_view stored) {
      return rewrite_stored_formula(stored, [&](std::string_view f) {
        return shift_formula_refs(f, edit, edited_sheet, own_sheet);
      });
    });
    if (shifted) out = std::move(shifted);
  }
  return out;
}

}  // namespace movir::edit
