#include "edit/drawingfix.h"

#include <algorithm>
#include <cstdint>

#include "edit/splice.h"
#include "edit/storedtext.h"
#include "ooxml/limits.h"
#include "ooxml/xml.h"
#include "ooxml/xmltext.h"

namespace movir::edit {

using namespace movir::ooxml;

namespace {

using ooxml::ElementNode;
using Nodes = std::vector<ElementNode>;
constexpr std::size_t npos = std::string_view::npos;

// The last 0-based position of the edited axis.
std::int64_t last_position(const ShiftEdit& e) { return (e.is_column ? kMaxCols : kMaxRows) - 1; }

// One end of an anchor (its own from or to child) on the edited axis: the
// cell position and, when it reads as a number, its offset into the cell.
struct AnchorEnd {
  Digits cell;
  std::optional<Digits> offset;
};
std::optional<AnchorEnd> read_end(std::string_view text, const Nodes& nodes, std::size_t anchor, std::string_view local,
                                  const ShiftEdit& e) {
  const std::size_t end = child_of(nodes, anchor, local);
  if (end == npos) return std::nullopt;
  const auto cell = node_digits(text, nodes, child_of(nodes, end, e.is_column ? "col" : "row"));
  if (!cell) return std::nullopt;
  return AnchorEnd{*cell, node_digits(text, nodes, child_of(nodes, end, e.is_column ? "colOff" : "rowOff"))};
}

// An end moved as a cell position: one in a deleted band lands at the
// band's start, at the top (or left) of that cell. Returns how far it moved.
std::int64_t move_as_cell(const AnchorEnd& end, const ShiftEdit& e, Splices& splices) {
  const std::int64_t p = end.cell.value;
  const std::int64_t moved = shift_anchor_position(p + 1, e) - 1;
  put_digits(splices, end.cell, moved);
  if (!shift_position(p + 1, e) && end.offset) put_digits(splices, *end.offset, 0);
  return moved - p;
}

// How an object placed by two ends follows its cells: both ends move as
// cells (it moves and sizes with them), its top-left end does and the other
// keeps its distance (it moves, keeping its size), or neither does.
enum class Follows : std::uint8_t { Cells, TopLeft, Nothing };

// The two ends of nodes[anchor] after the edit. An anchor without both ends
// as its own children is left as written.
void fix_two_ends(std::string_view text, const Nodes& nodes, std::size_t anchor, Follows how, const ShiftEdit& e,
                  Splices& splices) {
  if (how == Follows::Nothing) return;
  const auto from = read_end(text, nodes, anchor, "from", e);
  const auto to = read_end(text, nodes, anchor, "to", e);
  if (!from || !to) return;
  if (how == Follows::TopLeft) {
    const std::int64_t by = move_as_cell(*from, e, splices);
    put_digits(splices, to->cell, std::clamp<std::int64_t>(to->cell.value + by, 0, last_position(e)));
    return;
  }
  move_as_cell(*from, e, splices);
  move_as_cell(*to, e, splices);
}

// One anchor of a drawing, nodes[anchor].
void fix_anchor(std::string_view text, const Nodes& nodes, std::size_t anchor, const ShiftEdit& e, Splices& splices) {
  const ooxml::NamedElement& tag = nodes[anchor].element;
  if (tag.local == "oneCellAnchor") {
    if (const auto from = read_end(text, nodes, anchor, "from", e)) move_as_cell(*from, e, splices);
    return;
  }
  const auto edit_as = xml::attr_span(text.substr(tag.lt, tag.gt - tag.lt), "editAs");
  const Follows how = !edit_as ? Follows::Cells
                      : *edit_as == "absolute" ? Follows::Nothing
                      : *edit_as == "oneCell"  ? Follows::TopLeft
                                               : Follows::Cells;
  fix_two_ends(text, nodes, anchor, how, e, splices);
}

// The elements an anchor's ends are read from.
bool is_end_part(std::string_view l) {
  return l == "from" || l == "to" || l == "row" || l == "col" || l == "rowOff" || l == "colOff";
}

}  // namespace

PartRewrite fix_drawing_anchors(std::string_view part, const ShiftEdit& edit) {
  if (edit.amount == 0 || edit.index == 0) return {};
  ooxml::ElementWalk walk(part);
  const Nodes nodes = ooxml::kept_elements(walk, [](const ooxml::NamedElement& el) {
    return el.local == "twoCellAnchor" || el.local == "oneCellAnchor" || is_end_part(el.local);
  });
  Splices splices;
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if ((nodes[i].local() == "twoCellAnchor" || nodes[i].local() == "oneCellAnchor") && nodes[i].closed())
      fix_anchor(part, nodes, i, edit, splices);
  return spliced_part(part, splices);
}

PartRewrite::Kind fix_object_anchors(SheetXml& x, const ShiftEdit& edit) {
  if (edit.amount == 0 || edit.index == 0) return PartRewrite::Kind::Unchanged;
  std::string& text = x.data == SheetXml::Data::None ? x.head : x.tail;
  if (text.find("objectPr") == npos && text.find("controlPr") == npos) return PartRewrite::Kind::Unchanged;
  ooxml::ElementWalk walk(text);
  const Nodes nodes = ooxml::kept_elements(walk, [](const ooxml::NamedElement& el) {
    return el.local == "objectPr" || el.local == "controlPr" || el.local == "anchor" || is_end_part(el.local);
  });
  Splices splices;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const ElementNode& n = nodes[i];
    if (n.local() != "anchor" || !n.closed() || n.parent == npos) continue;
    if (nodes[n.parent].local() != "objectPr" && nodes[n.parent].local() != "controlPr") continue;
    // Excel's flags, both false when absent.
    const std::string_view tag = std::string_view(text).substr(n.element.lt, n.element.gt - n.element.lt);
    const auto flag = [&](ooxml::xml::AttrName name) {
      const auto v = xml::attr_span(tag, name);
      return v && (*v == "1" || *v == "true");
    };
    const Follows how = flag("sizeWithCells") ? Follows::Cells : flag("moveWithCells") ? Follows::TopLeft
                                                                                      : Follows::Nothing;
    fix_two_ends(text, nodes, i, how, edit, splices);
  }
  PartRewrite r = spliced_part(text, splices);
  if (r.kind == PartRewrite::Kind::Rewritten) text = std::move(r.bytes);
  return r.kind;
}

PartRewrite fix_chart_formulas(std::string_view part, const ShiftEdit& edit, std::string_view sheet) {
  if (edit.amount == 0 || edit.index == 0) return {};
  ooxml::ElementWalk walk(part);
  // A series' formulas (f) and a filtered series' full range (sqref).
  const Nodes nodes = ooxml::kept_elements(
      walk, [](const ooxml::NamedElement& el) { return el.local == "f" || el.local == "sqref"; });
  Splices splices;
  for (const ElementNode& n : nodes) {
    if (!n.closed() || n.close == n.body) continue;
    if (auto shifted = rewrite_stored_formula(part.substr(n.body, n.close - n.body), [&](std::string_view f) {
          return shift_formula_refs(f, edit, sheet, {});
        }))
      splices.add(n.body, n.close, std::move(*shifted));
  }
  return spliced_part(part, splices);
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
