/*
 * Keeps the cell references of form controls in step when a ShiftEdit moves cells. One function
 * handles formulas stored as element text in VML, the other those in attributes of a control
 * properties part, and sheet_control_parts finds both kinds of part from a sheet's relationships.
 * Both fixes pass each formula to shift_formula_refs and collect replacements as splices, so text
 * outside the changed formulas is not rewritten.
 */
#include "edit/controlfix.h"

#include <optional>

#include "edit/splice.h"
#include "edit/storedtext.h"
#include "ooxml/decode.h"
#include "ooxml/elementwalk.h"
#include "ooxml/xml.h"
#include "ooxml/xmlwrite.h"
#include "util/utf8.h"

namespace movir::edit {

namespace {

using ooxml::ElementNode;

constexpr std::size_t npos = std::string_view::npos;

}  // namespace

PartRewrite fix_control_links(std::string_view vml, const ShiftEdit& edit, std::string_view edited_sheet,
                              std::string_view own_sheet) {
  if (edit.amount == 0 || edit.index == 0) return {};
  ooxml::ElementWalk walk(vml);
  // ClientData is kept only so that the parent test below can find it in nodes.
  const std::vector<ElementNode> nodes = ooxml::kept_elements(walk, [](const ooxml::NamedElement& e) {
    return e.local == "ClientData" || e.local == "FmlaLink" || e.local == "FmlaRange";
  });
  Splices splices;
  for (const ElementNode& n : nodes) {
    // An element without a closing tag has no body range to replace.
    if ((n.local() != "FmlaLink" && n.local() != "FmlaRange") || n.parent == npos || !n.closed()) continue;
    if (nodes[n.parent].local() != "ClientData") continue;
    if (auto moved = rewrite_stored_formula(vml.substr(n.body, n.close - n.body), [&](std::string_view f) {
          return shift_formula_refs(f, edit, edited_sheet, own_sheet);
        }))
      splices.add(n.body, n.close, std::move(*moved));
  }
  return spliced_part(vml, splices);
}

PartRewrite fix_control_properties(std::string_view part, const ShiftEdit& edit, std::string_view edited_sheet,
                                   std::string_view own_sheet) {
  if (edit.amount == 0 || edit.index == 0) return {};
  ooxml::ElementWalk walk(part);
  const auto root = walk.next();
  if (!root || root->local != "formControlPr") return {};
  const std::string_view tag = part.substr(root->lt, root->gt - root->lt);
  Splices splices;
  std::string scratch;
  for (const ooxml::xml::AttrName name : {ooxml::xml::AttrName("fmlaLink"), ooxml::xml::AttrName("fmlaRange")}) {
    const auto value = ooxml::xml::attr_span(tag, name);
    if (!value || !utf8::valid(*value)) continue;
    // Copied into its own string, since the decoded view may lie in scratch, which the next
    // attribute reuses.
    const std::string formula(ooxml::decode_xml_entities(*value, scratch).view());
    const auto moved = shift_formula_refs(formula, edit, edited_sheet, own_sheet);
    if (!moved) continue;
    // The span points into part, so the pointer difference is its position there.
    const std::size_t at = static_cast<std::size_t>(value->data() - part.data());
    // Written back in the quote it stood in.
    std::string text;
    ooxml::escape_literal_attr(text, *moved);
    // The character after the value is its closing quote. In a single-quoted attribute 'My
    // Sheet'!A1 must become &apos;My Sheet&apos;!A1, or the first apostrophe would end the value.
    // The step of 6 skips the inserted entity.
    if (part[at + value->size()] == '\'')
      for (std::size_t i = 0; (i = text.find('\'', i)) != npos; i += 6) text.replace(i, 1, "&apos;");
    splices.add(at, at + value->size(), std::move(text));
  }
  return spliced_part(part, splices);
}

// Targets are resolved relative to xl/worksheets/, so rels must be those of a sheet in that
// folder. The flag in each entry is true for a VML drawing and false for control properties.
std::vector<ControlPart> sheet_control_parts(const package::RelationshipMap& rels) {
  std::vector<ControlPart> parts;
  for (const auto& [id, rel] : rels)
    if (!rel.external && (rel.kind == package::RelKind::VmlDrawing || rel.kind == package::RelKind::CtrlProp))
      parts.push_back({rel.kind == package::RelKind::VmlDrawing, package::resolve_part_path("xl/worksheets/", rel.target)});
  return parts;
}

}  // namespace movir::edit
