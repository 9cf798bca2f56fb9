/*
 * Moves the references stored outside a sheet's cell data along with an insert or delete of rows
 * or columns, described by a ShiftEdit. The fixers find elements as spans of raw text, pass the
 * reference through the shift functions and splice the result back. Pivot parts come first; when
 * the edit takes their whole range, the caller is told through `deleted`. A worksheet then runs
 * its head and tail through a fixed series of steps, each reading the text the previous one left,
 * and ends with the extension list. A splice moves whatever follows it, so spans are looked up
 * afresh or applied from the end.
 */
#include "edit/fixup.h"

#include <algorithm>

#include "edit/extfix.h"
#include "edit/mutate.h"
#include "edit/storedtext.h"
#include "ooxml/decode.h"
#include "ooxml/formula.h"
#include "ooxml/xmltext.h"
#include "ooxml/xmlwrite.h"
#include "util/namefold.h"
#include "util/numparse.h"
#include "util/utf8.h"

#include <cctype>
#include <vector>

namespace movir::edit {

using namespace movir::ooxml;

namespace {

constexpr std::size_t npos = std::string_view::npos;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string source_sheet_name(std::string_view raw) {
  std::string scratch;
  // Entities are decoded before the quotes are looked at, so a quote written as an entity counts
  // as a quote. The text 'It''s' ends as It's: the outer pair is cut off and the doubled one
  // becomes single.
  std::string text(decode_xml_entities(raw, scratch).view());
  // front() and back() need a non-empty text, and a lone quote would match as both opening and
  // closing one, so both cases leave through the size test.
  if (text.size() < 2 || text.front() != '\'' || text.back() != '\'') return text;
  std::string inner = text.substr(1, text.size() - 2), out;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    out += inner[i];
    if (inner[i] == '\'' && i + 1 < inner.size() && inner[i + 1] == '\'') ++i;
  }
  return out;
}

bool same_sheet_name(std::string_view a, std::string_view b) {
  // Most names are ASCII, where the folding is that of the letters A to Z;
  // a name with any other character is folded whole, as the workbook's own
  // list of sheet names compares them (a capital umlaut and a small one alike).
  const auto ascii = [](std::string_view s) {
    // char may be signed; without the cast a byte of 0x80 or above would be negative and pass as
    // ASCII.
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  };
  if (ascii(a) && ascii(b)) {
    // Different lengths settle the matter only for ASCII, where folding swaps one byte for one
    // byte. The general case below must fold first.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (lower(a[i]) != lower(b[i])) return false;
    return true;
  }
  return unicode::fold_name(a) == unicode::fold_name(b);
}

std::optional<PivotSource> read_pivot_source(std::string_view part) {
  auto tag = find_tag(part, "worksheetSource", 0);
  if (!tag) return std::nullopt;
  const std::size_t gt = part.find('>', *tag);
  if (gt == npos) return std::nullopt;
  // The attributes are read from this one tag, so a "ref" on a later element cannot be taken for
  // the source's.
  const std::string_view start = part.substr(*tag, gt + 1 - *tag);
  auto sheet = read_attr_raw(start, "sheet");
  auto ref = read_attr_raw(start, "ref");
  if (!sheet || !ref) return std::nullopt;
  // Only a rectangle of cells is a source range; whole rows or columns are not.
  auto rect = parse_dimension_ref(*ref);
  if (!rect) return std::nullopt;
  PivotSource s;
  s.sheet = utf8::lossy(source_sheet_name(*sheet));
  s.first_row = rect->first_row;
  s.first_col = rect->first_col;
  s.last_row = rect->last_row;
  s.last_col = rect->last_col;
  return s;
}

std::optional<std::string> mark_pivot_refresh(std::string_view part) {
  auto tag = find_tag(part, "pivotCacheDefinition", 0);
  if (!tag) return std::nullopt;
  const std::size_t gt = part.find('>', *tag);
  if (gt == npos) return std::nullopt;
  const std::string_view start = part.substr(*tag, gt + 1 - *tag);
  std::string out(part);
  // The value's offsets count from the start tag, while `out` holds the whole part, hence the
  // added *tag. A value other than "1" is overwritten, "true" included; "1" gives none, so the
  // caller keeps its own text.
  if (auto v = find_attr_value(start, "refreshOnLoad")) {
    if (start.substr(v->first, v->second - v->first) == "1") return std::nullopt;
    out.replace(*tag + v->first, v->second - v->first, "1");
    return out;
  }
  // In a self-closing tag the attribute has to go before the slash, which stands at gt - 1;
  // otherwise it goes right before the ">".
  out.insert(start.ends_with("/>") ? gt - 1 : gt, " refreshOnLoad=\"1\"");
  return out;
}

std::string pivot_table_label(std::string_view pivot_table, std::string_view part_name) {
  std::string out;
  if (auto root = find_tag(pivot_table, "pivotTableDefinition", 0)) {
    const std::string_view rest = pivot_table.substr(*root);
    // Only the root's start tag is searched, so the name of a field further down is not mistaken
    // for the table's. The raw value still holds entities and is decoded before it is shown.
    if (auto name = read_attr_raw(rest.substr(0, rest.find('>')), "name")) {
      std::string scratch;
      out = "'" + utf8::lossy(decode_xml_entities(*name, scratch).view()) + "' ";
    }
  }
  return out + "(" + std::string(part_name) + ")";
}

PivotLocationFix fix_pivot_location(std::string_view part, const ShiftEdit& e) {
  // An edit that moves nothing returns before the part is examined, so even a part without a
  // location is not refused for it.
  if (e.amount == 0) return {};
  if (e.index == 0) return {PartRewrite::refused(), false};
  auto tag = find_tag(part, "location", 0);
  if (!tag) return {PartRewrite::refused(), false};
  const std::size_t gt = part.find('>', *tag);
  if (gt == npos) return {PartRewrite::refused(), false};
  auto v = find_attr_value(part.substr(*tag, gt + 1 - *tag), "ref");
  if (!v) return {PartRewrite::refused(), false};
  // From here on positions count from the start of the part, not of the tag, because the pieces
  // before `b` and from `end` on are copied from the part itself.
  const std::size_t b = *tag + v->first, end = *tag + v->second;
  ShiftOutcome r = shift_range(part.substr(b, end - b), e, TrimMode::Trim);
  if (r.kind == ShiftOutcome::Kind::Unchanged) return {};
  // A location of "#REF!" makes the pivot part unreadable: the caller refuses.
  if (r.kind == ShiftOutcome::Kind::Removed) return {PartRewrite::unchanged(), true};
  std::string out(part.substr(0, b));
  out += r.text;
  out.append(part.substr(end));
  return {PartRewrite::rewritten(std::move(out)), false};
}

PivotCacheFix fix_pivot_cache(std::string_view part, std::string_view sheet, const ShiftEdit& e) {
  if (e.amount == 0) return {};
  if (e.index == 0) return {PartRewrite::refused()};
  auto tag = find_tag(part, "worksheetSource", 0);
  if (!tag) return {PartRewrite::refused()};
  const std::size_t gt = part.find('>', *tag);
  if (gt == npos) return {PartRewrite::refused()};
  const std::string_view start = part.substr(*tag, gt + 1 - *tag);
  auto raw = read_attr_raw(start, "sheet");
  if (!raw) return {PartRewrite::refused()};
  std::string name = source_sheet_name(*raw);
  // The stored name may differ from `sheet` in letter case or quoting and still mean it, so plain
  // equality would miss sources that have to move.
  if (!same_sheet_name(name, sheet)) return {};
  auto v = find_attr_value(start, "ref");
  // A source with a sheet but no ref holds no range text to shift, so it counts as unchanged, not
  // as refused.
  if (!v) return {};
  const std::size_t b = *tag + v->first, end = *tag + v->second;
  const std::string_view ref = part.substr(b, end - b);
  ShiftOutcome r = shift_range(ref, e, TrimMode::Trim);
  // This return also skips the refresh flag: the cache is marked only when its ref is rewritten.
  if (r.kind == ShiftOutcome::Kind::Unchanged) return {};
  // A source of "#REF!" leaves the cache reading nothing: applications drop
  // its pivot tables on refresh, so the caller refuses the edit.
  if (r.kind == ShiftOutcome::Kind::Removed) {
    std::string scratch;
    return {PartRewrite::unchanged(), utf8::lossy(std::move(name)) + "!" + std::string(decode_xml_entities(ref, scratch).view())};
  }
  // Checked before anything is built: mark_pivot_refresh also gives none for a missing or unclosed
  // root, and with those ruled out a none from it means the flag is already set.
  auto root = find_tag(part, "pivotCacheDefinition", 0);
  if (!root || part.find('>', *root) == npos) return {PartRewrite::refused()};
  std::string out(part.substr(0, b));
  out += r.text;
  out.append(part.substr(end));
  // The mark is put on the spliced text, not on `part`: an attribute inserted earlier in the part
  // would shift `b` and `end` away from the ref value.
  if (auto marked = mark_pivot_refresh(out)) out = std::move(*marked);
  return {PartRewrite::rewritten(std::move(out))};
}

}  // namespace movir::edit

namespace movir::edit {

namespace {

// What a rule decided about one element. `text` is the complete new element and is read only for
// Replace; Drop takes the element out together with its children.
struct ElementEdit {
  enum class Kind { Keep, Drop, Replace };
  Kind kind = Kind::Keep;
  std::string text;
};

using Rule = ElementEdit (*)(std::string_view element, const ShiftEdit& e, std::string_view sheet);

// Each element `name` through `rule`; none when every element was kept.
std::optional<std::string> rewrite_elements(std::string_view text, std::string_view name, Rule rule,
                                            const ShiftEdit& e, std::string_view sheet) {
  std::string out;
  bool changed = false;
  std::size_t pos = 0;
  const std::string close = "</" + std::string(name) + ">";
  while (auto at = find_tag(text, name, pos)) {
    auto span = closed_element(text, *at, close);
    // An element that never closes ends the walk. Edits made before it still count, and the text
    // from `pos` on is copied as it stands by the last append.
    if (!span) break;
    const std::size_t end = span->end;
    ElementEdit r = rule(text.substr(*at, end - *at), e, sheet);
    out.append(text.substr(pos, *at - pos));
    if (r.kind == ElementEdit::Kind::Keep) out.append(text.substr(*at, end - *at));
    else if (r.kind == ElementEdit::Kind::Replace) out += r.text;
    changed = changed || r.kind != ElementEdit::Kind::Keep;
    // The search goes on behind the whole element, so the original children are not visited on
    // their own; a rule has to deal with its element's content itself.
    pos = end;
  }
  if (!changed) return std::nullopt;
  out.append(text.substr(pos));
  return out;
}

// The start tag of an element (through its first ">").
std::string_view start_tag(std::string_view element) {
  const std::size_t gt = element.find('>');
  return gt == npos ? element : element.substr(0, gt + 1);
}

// An attribute of the start tag through `shift`; the element with the new
// value spliced in, or none when it stays. `removed` is set when the shift
// gave an empty list.
template <class Shift>
std::optional<std::string> splice_attr(std::string_view element, std::string_view attr, Shift&& shift,
                                       bool* removed = nullptr) {
  // The element begins with its start tag, so offsets found in the tag hold for the element too.
  // Attributes of child elements are out of reach here.
  auto v = find_attr_value(start_tag(element), attr);
  if (!v) return std::nullopt;
  std::optional<std::string> moved = shift(element.substr(v->first, v->second - v->first));
  if (!moved) return std::nullopt;
  // An empty result still comes back as a string with an empty attribute value, so a caller that
  // passes `removed` must test it before using that string.
  if (removed && moved->empty()) *removed = true;
  std::string out(element.substr(0, v->first));
  out += *moved;
  out.append(element.substr(v->second));
  return out;
}

// Serves both sheetView and pane, which keep the cell in an attribute of the same name. An element
// without it is kept as written.
ElementEdit edit_top_left_cell(std::string_view el, const ShiftEdit& e, std::string_view) {
  auto r = splice_attr(el, "topLeftCell", [&](std::string_view v) { return shift_sqref(v, e, TrimMode::Collapse, false); });
  return r ? ElementEdit{ElementEdit::Kind::Replace, std::move(*r)} : ElementEdit{};
}

ElementEdit edit_selection(std::string_view el, const ShiftEdit& e, std::string_view) {
  std::string text(el);
  bool changed = false;
  // Each attribute is looked up in the text the previous pass left. If activeCell goes from A9 to
  // A10, the text grows by one character and an sqref behind it has moved.
  for (const char* attr : {"activeCell", "sqref"}) {
    if (auto r = splice_attr(text, attr, [&](std::string_view v) { return shift_sqref(v, e, TrimMode::Collapse, false); })) {
      text = std::move(*r);
      changed = true;
    }
  }
  return changed ? ElementEdit{ElementEdit::Kind::Replace, std::move(text)} : ElementEdit{};
}

// Common to hyperlinks and the auto-filter, which differ in the trim mode they pass. A reference
// that is gone takes the whole element with it, since nothing is left for it to point at.
ElementEdit edit_ref(std::string_view el, const ShiftEdit& e, TrimMode mode) {
  auto v = find_attr_value(start_tag(el), "ref");
  if (!v) return {};
  ShiftOutcome r = shift_range(el.substr(v->first, v->second - v->first), e, mode);
  if (r.kind == ShiftOutcome::Kind::Unchanged) return {};
  if (r.kind == ShiftOutcome::Kind::Removed) return {ElementEdit::Kind::Drop, {}};
  std::string out(el.substr(0, v->first));
  out += r.text;
  out.append(el.substr(v->second));
  return {ElementEdit::Kind::Replace, std::move(out)};
}

// Dropping a link can leave the surrounding container empty or its count too high;
// fix_head_and_tail tidies it after this rule has run.
ElementEdit edit_hyperlink(std::string_view el, const ShiftEdit& e, std::string_view) {
  return edit_ref(el, e, TrimMode::Strict);
}

ElementEdit edit_auto_filter(std::string_view el, const ShiftEdit& e, std::string_view) {
  return edit_ref(el, e, e.is_column ? TrimMode::Trim : TrimMode::Strict);
}

// The text of the first element `name` (space, "/" or ">" after the name):
// its span inside `el`, none when it is missing, empty or unclosed.
std::optional<std::pair<std::size_t, std::size_t>> formula_span(std::string_view el, std::string_view name, std::size_t from) {
  const std::string open = "<" + std::string(name);
  std::size_t at = el.find(open, from);
  while (at != npos) {
    const std::size_t after = at + open.size();
    if (after < el.size() && (el[after] == ' ' || el[after] == '/' || el[after] == '>')) break;
    at = el.find(open, after);
  }
  if (at == npos) return std::nullopt;
  const std::size_t gt = el.find('>', at);
  if (gt == npos || el[gt - 1] == '/') return std::nullopt;
  const std::size_t close = el.find("</" + std::string(name) + ">", gt);
  if (close == npos) return std::nullopt;
  return std::make_pair(gt + 1, close);
}

// The cell a rule's relative references are relative to: the top-left
// cell of the first range of its list (row 1 or column A for whole columns
// or rows). None when the list does not begin with a range.
std::optional<std::pair<std::int64_t, std::int64_t>> first_cell(std::string_view sqref) {
  std::size_t b = 0;
  while (b < sqref.size() && sqref[b] == ' ') ++b;
  const std::size_t end = sqref.find(' ', b);
  auto ends = parse_range_ends(sqref.substr(b, end == npos ? npos : end - b));
  if (!ends) return std::nullopt;
  // Starting from the maximum lets the first end set both values. Taking the smaller of the ends
  // makes the order they are written in irrelevant: C5:A9 gives row 5, column 1, and B:D gives row
  // 1, column 2.
  std::int64_t row = INT64_MAX, col = INT64_MAX;
  for (const RangeEnd& r : *ends) {
    row = std::min<std::int64_t>(row, r.kind == RangeEnd::Kind::Column ? 1 : r.row);
    col = std::min<std::int64_t>(col, r.kind == RangeEnd::Kind::Row ? 1 : r.col);
  }
  return std::make_pair(row, col);
}

// Where a position after the edit stood before it (positions an insert
// creates have no earlier place and are never asked about).
std::int64_t position_before(std::int64_t p, const ShiftEdit& e) { return p < e.index ? p : p - e.amount; }

// Clamped before narrowing, so that an offset out of range ends at the limit and does not wrap
// round to the other sign.
std::int32_t offset32(std::int64_t d) { return static_cast<std::int32_t>(std::clamp<std::int64_t>(d, INT32_MIN, INT32_MAX)); }

}  // namespace

// Compares where the new first cell stood before the edit with the old first cell. Deleting rows 5
// and 6 turns A5:A10 into A5:A8; the new first row 5 was row 7, so the offset is 2 rows. Inserting
// two rows at 3 gives A7:A12; row 7 was row 5, so the offset is 0 and the formulas need only the
// ordinary shift.
RuleOffset rule_offset(std::string_view old_sqref, std::string_view new_sqref, const ShiftEdit& e) {
  const auto was = first_cell(old_sqref);
  const auto now = first_cell(new_sqref);
  if (!was || !now) return {};
  // Only the edited axis is mapped back; on the other axis nothing moved, and the position is
  // compared as it stands.
  const std::int64_t was_row = e.is_column ? now->first : position_before(now->first, e);
  const std::int64_t was_col = e.is_column ? position_before(now->second, e) : now->second;
  return {was_row - was->first, was_col - was->second};
}

std::optional<std::string> shift_rule_formula(std::string_view body, const ShiftEdit& e, std::string_view sheet,
                                              RuleOffset by) {
  return rewrite_stored_formula(body, [&](std::string_view formula) -> std::optional<std::string> {
    // The order matters: `by` is measured in positions before the edit, so re-basing has to come
    // before the shift. With rows 5 and 6 deleted and an offset of 2, A5>0 first becomes A7>0 and
    // then, shifted, A5>0 again.
    if (by.rows == 0 && by.cols == 0) return shift_formula_refs(formula, e, sheet, sheet);
    std::string rebased = translate_formula(formula, offset32(by.rows), offset32(by.cols));
    std::optional<std::string> shifted = shift_formula_refs(rebased, e, sheet, sheet);
    // None from the shift means it changed nothing further, but the re-based text already differs
    // from the stored one and must be returned all the same.
    return shifted ? std::move(shifted) : std::optional<std::string>(std::move(rebased));
  });
}

namespace {

// Shifts the formula texts at `spans` (ascending) of `text`, last first,
// each first re-based by `by` when it is not (0, 0).
bool shift_spans(std::string& text, std::vector<std::pair<std::size_t, std::size_t>> spans, const ShiftEdit& e,
                 std::string_view sheet, RuleOffset by = {}) {
  bool changed = false;
  // A replacement may change the length of the text, which moves everything behind it. Going
  // backwards keeps the spans still to come valid, and this is why they must be ascending.
  for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
    const std::string_view body = std::string_view(text).substr(it->first, it->second - it->first);
    if (auto shifted = shift_rule_formula(body, e, sheet, by)) {
      text.replace(it->first, it->second - it->first, *shifted);
      changed = true;
    }
  }
  return changed;
}

ElementEdit edit_sqref_and_formulas(std::string_view el, const ShiftEdit& e, std::string_view sheet,
                                    bool validation) {
  std::string text(el);
  bool changed = false, removed = false;
  // A rule keeps the cells of its range that remain, as a merge does; it
  // goes only when none remains.
  const auto old_sqref = read_attr_raw(start_tag(el), "sqref");
  if (auto r = splice_attr(text, "sqref", [&](std::string_view v) { return shift_sqref(v, e, TrimMode::Trim, true); },
                           &removed)) {
    // Tested before the spliced text is taken over, since that text carries an empty sqref. The
    // formulas need no work once the rule is gone.
    if (removed) return {ElementEdit::Kind::Drop, {}};
    text = std::move(*r);
    changed = true;
  }
  // Stays at (0, 0) when the range list did not change. The formulas are still shifted then,
  // because they may refer to cells that moved although the rule's own cells did not.
  RuleOffset by;
  if (changed && old_sqref)
    if (const auto new_sqref = read_attr_raw(start_tag(text), "sqref")) by = rule_offset(*old_sqref, *new_sqref, e);
  // The spans are collected from `text` after the sqref splice; offsets taken from `el` could be
  // off by the difference in length.
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  if (validation) {
    for (const char* name : {"formula1", "formula2"})
      if (auto s = formula_span(text, name, 0)) spans.push_back(*s);
    // The two are looked up by name, not by position, while shift_spans needs them in the order of
    // the text.
    std::sort(spans.begin(), spans.end());
  } else {
    // A conditional format can hold several rules with several formulas, so the whole body is
    // walked, starting behind the element's own start tag.
    std::size_t pos = start_tag(text).size();
    while (auto at = find_tag(text, "formula", pos)) {
      const std::size_t gt = text.find('>', *at);
      if (gt == npos) break;
      pos = gt + 1;
      // A self-closing formula has no text; searching for its closing tag would run on into the
      // next formula.
      if (text[gt - 1] == '/') continue;
      const std::size_t close = text.find("</formula>", gt);
      if (close == npos) break;
      spans.emplace_back(gt + 1, close);
      pos = close;
    }
  }
  // The call stands on the left of the "||" on purpose of order: with `changed` first, a changed
  // sqref would short-circuit it and leave the formulas unshifted.
  changed = shift_spans(text, spans, e, sheet, by) || changed;
  return changed ? ElementEdit{ElementEdit::Kind::Replace, std::move(text)} : ElementEdit{};
}

ElementEdit edit_data_validation(std::string_view el, const ShiftEdit& e, std::string_view sheet) {
  return edit_sqref_and_formulas(el, e, sheet, true);
}

ElementEdit edit_conditional_formatting(std::string_view el, const ShiftEdit& e, std::string_view sheet) {
  return edit_sqref_and_formulas(el, e, sheet, false);
}

// Sets a count-like attribute of a start tag when it differs.
std::string with_count(std::string_view tag, std::string_view attr, std::size_t value) {
  // Corrects an attribute that is there but does not add one that is missing, so a tag without a
  // count keeps its form.
  std::string out(tag);
  if (auto v = find_attr_value(out, attr)) {
    const std::string text = std::to_string(value);
    if (out.compare(v->first, v->second - v->first, text) != 0) out.replace(v->first, v->second - v->first, text);
  }
  return out;
}

// The children `child` of the block [tag, close) as spans; none when one
// does not close.
std::optional<std::vector<std::pair<std::size_t, std::size_t>>> children(std::string_view text, std::string_view child,
                                                                       std::size_t from, std::size_t close) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  const std::string end_tag = "</" + std::string(child) + ">";
  std::size_t pos = from;
  // Cut at the end only, so the search cannot run past the block while offsets in `block` are
  // still offsets in `text`.
  const std::string_view block = text.substr(0, close);
  while (auto at = find_tag(block, child, pos)) {
    auto span = closed_element(block, *at, end_tag);
    if (!span) return std::nullopt;
    out.emplace_back(*at, span->end);
    pos = span->end;
  }
  return out;
}

// Rebuilds the merge block from the merges that remain. None leaves the tail alone, which is also
// the answer when a merge does not close.
std::optional<std::string> fix_merges(std::string_view tail, const ShiftEdit& e) {
  auto block = find_block(tail, "mergeCells");
  if (!block) return std::nullopt;
  auto merges = children(tail, "mergeCell", block->body_begin, block->body_end);
  if (!merges) return std::nullopt;
  std::vector<std::string> kept;
  bool changed = false;
  for (auto [b, end] : *merges) {
    const std::string_view el = tail.substr(b, end - b);
    auto v = find_attr_value(start_tag(el), "ref");
    if (!v) {
      kept.emplace_back(el);
      continue;
    }
    ShiftOutcome r = shift_range(el.substr(v->first, v->second - v->first), e, TrimMode::Trim);
    if (r.kind == ShiftOutcome::Kind::Unchanged) {
      kept.emplace_back(el);
      continue;
    }
    // Set before the two ways a merge can be left out below, so that a dropped merge also causes
    // the block to be rewritten.
    changed = true;
    if (r.kind == ShiftOutcome::Kind::Removed) continue;
    auto ends = parse_range_ends(r.text);
    if (ends && ends->size() == 2 && (*ends)[0].kind == RangeEnd::Kind::Cell && (*ends)[1].kind == RangeEnd::Kind::Cell &&
        (*ends)[0].row == (*ends)[1].row && (*ends)[0].col == (*ends)[1].col)
      continue;  // shrunk to one cell: no longer a merge
    std::string out(el.substr(0, v->first));
    out += r.text;
    out.append(el.substr(v->second));
    kept.push_back(std::move(out));
  }
  const std::string_view stag = tail.substr(block->begin, block->body_begin - block->begin);
  auto count = read_attr_raw(stag, "count");
  // A missing count agrees with everything. One that is not a number or does not match causes a
  // rewrite even if no merge moved.
  const bool count_agrees = !count || num::parse_u32(*count) == kept.size();
  if (!changed && count_agrees) return std::nullopt;
  std::string out(tail.substr(0, block->begin));
  // A block that lost its last merge goes as a whole; one that had none to begin with is not
  // removed here.
  if (!merges->empty() && kept.empty()) {
    out.append(tail.substr(block->end));
    return out;
  }
  out += with_count(stag, "count", kept.size());
  for (const auto& k : kept) out += k;
  out += "</mergeCells>";
  out.append(tail.substr(block->end));
  return out;
}

// A container some of whose children an edit dropped: removed when none is
// left (an empty one is not valid), its count set to its children otherwise.
std::optional<std::string> tidy_container(std::string_view tail, std::string_view name, std::string_view child) {
  auto block = find_block(tail, name);
  if (!block) return std::nullopt;
  auto kids = children(tail, child, block->body_begin, block->body_end);
  if (!kids) return std::nullopt;
  std::string out(tail.substr(0, block->begin));
  if (kids->empty()) {
    out.append(tail.substr(block->end));
    return out;
  }
  const std::string_view stag = tail.substr(block->begin, block->body_begin - block->begin);
  const std::string counted = with_count(stag, "count", kids->size());
  // Equal text means the count already fits or is absent, so there is nothing to replace.
  if (counted == stag) return std::nullopt;
  out += counted;
  out.append(tail.substr(block->body_begin));
  return out;
}

// Works on the breaks of the edited axis alone; those of the other axis keep their positions.
std::optional<std::string> fix_breaks(std::string_view tail, const ShiftEdit& e) {
  const std::string_view name = e.is_column ? "colBreaks" : "rowBreaks";
  auto block = find_block(tail, name);
  if (!block) return std::nullopt;
  auto brks = children(tail, "brk", block->body_begin, block->body_end);
  if (!brks) return std::nullopt;
  std::vector<std::string> kept;
  bool changed = false;
  std::size_t manual = 0;
  for (auto [b, end] : *brks) {
    const std::string_view el = tail.substr(b, end - b);
    auto v = find_attr_value(start_tag(el), "id");
    if (!v) {
      kept.emplace_back(el);
      continue;
    }
    std::string_view raw = el.substr(v->first, v->second - v->first);
    while (!raw.empty() && (raw.front() == ' ' || raw.front() == '\t' || raw.front() == '\n' || raw.front() == '\r')) raw.remove_prefix(1);
    while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t' || raw.back() == '\n' || raw.back() == '\r')) raw.remove_suffix(1);
    auto id = num::parse_u32(raw);
    // One id that cannot be read abandons the whole fix, so the block is never left with some
    // breaks moved and others not.
    if (!id) return std::nullopt;
    std::int64_t to = *id;
    // With two rows deleted at 5, the amount is -2: id 4 stays, 5 and 6 are below 5 + 2 and go,
    // and 7 becomes 5. An insert of two turns 5 into 7.
    if (to >= e.index) {
      if (e.amount > 0) {
        to += e.amount;
      } else if (to < static_cast<std::int64_t>(e.index) - e.amount) {
        changed = true;
        continue;
      } else {
        to += e.amount;
      }
    }
    std::string out(el);
    if (to != *id) {
      out.replace(v->first, v->second - v->first, std::to_string(to));
      changed = true;
    }
    if (out.find("man=\"1\"") != npos) ++manual;
    kept.push_back(std::move(out));
  }
  if (!changed) return std::nullopt;
  std::string out(tail.substr(0, block->begin));
  if (kept.empty()) {
    out.append(tail.substr(block->end));
    return out;
  }
  std::string stag = with_count(tail.substr(block->begin, block->body_begin - block->begin), "count", kept.size());
  stag = with_count(stag, "manualBreakCount", manual);
  out += stag;
  for (const auto& k : kept) out += k;
  // Copied from the end of the body, so the original closing tag comes along and need not be
  // written, unlike in fix_merges.
  out.append(tail.substr(block->body_end));
  return out;
}

// The head (before the sheet data) and the tail (after it) of a worksheet
// part through the fix-ups; whether anything changed.
bool fix_head_and_tail(std::string& head, std::string& tail, const ShiftEdit& e, std::string_view sheet) {
  bool changed = false;
  // Takes over a step's result only if there is one. The argument is a finished string of its own,
  // so assigning to `text` is fine although it was computed from it.
  auto step = [&](std::string& text, std::optional<std::string> r) {
    if (!r) return;
    text = std::move(*r);
    changed = true;
  };
  step(head, rewrite_elements(head, "sheetView", edit_top_left_cell, e, sheet));
  step(head, rewrite_elements(head, "pane", edit_top_left_cell, e, sheet));
  step(head, rewrite_elements(head, "selection", edit_selection, e, sheet));
  step(tail, fix_merges(tail, e));
  // The container is tidied only after a link was changed or dropped; otherwise its count is left
  // as the part had it. The validations below follow the same pattern.
  if (auto r = rewrite_elements(tail, "hyperlink", edit_hyperlink, e, sheet)) {
    step(tail, std::move(r));
    step(tail, tidy_container(tail, "hyperlinks", "hyperlink"));
  }
  step(tail, rewrite_elements(tail, "autoFilter", edit_auto_filter, e, sheet));
  if (auto r = rewrite_elements(tail, "dataValidation", edit_data_validation, e, sheet)) {
    step(tail, std::move(r));
    step(tail, tidy_container(tail, "dataValidations", "dataValidation"));
  }
  step(tail, rewrite_elements(tail, "conditionalFormatting", edit_conditional_formatting, e, sheet));
  step(tail, fix_breaks(tail, e));
  return changed;
}

}  // namespace

PartRewrite::Kind fix_sheet_refs(SheetXml& x, const ShiftEdit& e, std::string_view sheet) {
  if (e.amount == 0) return PartRewrite::Kind::Unchanged;
  // Refused before the first step, so the part is still untouched at this point.
  if (e.index == 0 || x.data == SheetXml::Data::None) return PartRewrite::Kind::Refused;
  const bool changed = fix_head_and_tail(x.head, x.tail, e, sheet);
  // Runs after head and tail were changed in place, so a refusal from here does not mean that `x`
  // is as it was. A rewrite here counts as a rewrite of the part, whatever `changed` says.
  const PartRewrite::Kind ext = fix_extension_refs(x, e, sheet);
  if (ext != PartRewrite::Kind::Unchanged) return ext;
  return changed ? PartRewrite::Kind::Rewritten : PartRewrite::Kind::Unchanged;
}

// Makes the helper above, which is local to this source file, available to others.
std::optional<std::string> tidy_child_container(std::string_view tail, std::string_view name, std::string_view child) {
  return tidy_container(tail, name, child);
}

}  // namespace movir::edit
