#include "edit/drawingfix.h"

#include <algorithm>
#include <cstdint>

#include "edit/splice.h"
#include "edit/storedformula.h"
#include "ooxml/limits.h"
#include "ooxml/xml.h"
#include "ooxml/xmltext.h"

namespace movir::edit {

using namespace movir::ooxml;

namespace {

constexpr std::size_t npos = std::string_view::npos;

// The last 0-based position of the edited axis.
std::int64_t last_position(const ShiftEdit& e) { return (e.is_column ? kMaxCols : kMaxRows) - 1; }

// One end of an anchor (its from or to element) on the edited axis: the
// cell position and, when it reads as a number, its offset into the cell.
struct AnchorEnd {
  Digits cell;
  std::optional<Digits> offset;
};
std::optional<AnchorEnd> read_end(std::string_view text, std::size_t begin, std::size_t end, std::string_view local,
                                  const ShiftEdit& e) {
  const auto body = child_body(text, begin, end, local);
  if (!body) return std::nullopt;
  const auto cell = child_body(text, body->first, body->second, e.is_column ? "col" : "row");
  const auto digits = cell ? read_digits(text, cell->first, cell->second) : std::nullopt;
  if (!digits) return std::nullopt;
  AnchorEnd out{*digits, std::nullopt};
  if (const auto off = child_body(text, body->first, body->second, e.is_column ? "colOff" : "rowOff"))
    out.offset = read_digits(text, off->first, off->second);
  return out;
}

void put(Splices& splices, const Digits& at, std::int64_t value) {
  if (value != at.value) splices.add(at.begin, at.end, std::to_string(value));
}

// An end moved as a cell position: one in a deleted band lands at the
// band's start, at the top (or left) of that cell. Returns how far it moved.
std::int64_t move_as_cell(const AnchorEnd& end, const ShiftEdit& e, Splices& splices) {
  const std::int64_t p = end.cell.value;
  const std::int64_t moved = shift_anchor_position(p + 1, e) - 1;
  put(splices, end.cell, moved);
  if (!shift_position(p + 1, e) && end.offset) put(splices, *end.offset, 0);
  return moved - p;
}

// One anchor, its bytes from `begin` (its start tag's "<") to `end`.
void fix_anchor(std::string_view text, const xml::StartTag& tag, std::size_t end, bool two_cell, const ShiftEdit& e,
                Splices& splices) {
  const std::size_t body = tag.gt + 1;
  const auto from = read_end(text, body, end, "from", e);
  if (!two_cell) {
    if (from) move_as_cell(*from, e, splices);
    return;
  }
  const auto edit_as = xml::attr_span(text.substr(tag.lt, tag.gt - tag.lt), "editAs");
  if (edit_as && *edit_as == "absolute") return;
  const auto to = read_end(text, body, end, "to", e);
  if (edit_as && *edit_as == "oneCell") {
    if (!from) return;
    const std::int64_t by = move_as_cell(*from, e, splices);
    if (to) put(splices, to->cell, std::clamp<std::int64_t>(to->cell.value + by, 0, last_position(e)));
    return;
  }
  if (from) move_as_cell(*from, e, splices);
  if (to) move_as_cell(*to, e, splices);
}

}  // namespace

PartRewrite fix_drawing_anchors(std::string_view part, const ShiftEdit& edit) {
  if (edit.amount == 0 || edit.index == 0) return {};
  Splices splices;
  for (auto c = xml::next_candidate(part, 0); c;) {
    const bool two = c->local == "twoCellAnchor";
    if (!two && c->local != "oneCellAnchor") {
      c = xml::next_candidate(part, c->lt + 1);
      continue;
    }
    const auto tag = xml::find_start_local(part, c->lt, c->local);
    if (!tag || !tag->has_end()) break;
    const std::size_t end = xml::element_end(part, tag->lt, c->local);
    if (!tag->self_closing) fix_anchor(part, *tag, end, two, edit, splices);
    c = xml::next_candidate(part, std::max(end, tag->gt + 1));
  }
  if (splices.empty()) return {};
  return PartRewrite::rewritten(splices.apply(part));
}

PartRewrite fix_chart_formulas(std::string_view part, const ShiftEdit& edit, std::string_view sheet) {
  if (edit.amount == 0 || edit.index == 0) return {};
  Splices splices;
  for (auto c = xml::next_candidate(part, 0); c;) {
    // A series' formulas (f) and a filtered series' full range (sqref).
    if (c->local != "f" && c->local != "sqref") {
      c = xml::next_candidate(part, c->lt + 1);
      continue;
    }
    const auto tag = xml::find_start_local(part, c->lt, c->local);
    if (!tag || !tag->has_end()) break;
    std::size_t next = tag->gt + 1;
    if (!tag->self_closing) {
      const auto close = xml::find_close_local(part, tag->gt + 1, c->local);
      if (!close) break;
      const std::string_view raw = part.substr(tag->gt + 1, close->lt - tag->gt - 1);
      if (auto shifted = rewrite_stored_formula(
              raw, [&](std::string_view f) { return shift_formula_refs(f, edit, sheet, {}); }))
        splices.add(tag->gt + 1, close->lt, std::move(*shifted));
      next = close->end;
    }
    c = xml::next_candidate(part, next);
  }
  if (splices.empty()) return {};
  return PartRewrite::rewritten(splices.apply(part));
}

bool is_chart_part(std::string_view part) { return xml::root_local_name(part) == "chartSpace"; }

std::optional<std::string> sheet_drawing_part(const package::RelationshipMap& rels, std::string_view tail) {
  const auto at = find_tag(tail, "drawing", 0);
  if (!at) return std::nullopt;
  const std::size_t gt = tail.find('>', *at);
  const auto id = gt == npos ? std::nullopt : read_attr_raw(tail.substr(*at, gt - *at), "r:id");
  const package::Relationship* rel = id ? rels.find(*id) : nullptr;
  if (rel == nullptr || rel->external || rel->kind != package::RelKind::Drawing) return std::nullopt;
  return package::resolve_part_path("xl/worksheets/", rel->target);
}

}  // namespace movir::edit
