// Form controls under row and column inserts and deletes. A control names
// the cell it sets (its link) and the cells it lists (its range) twice: in
// its shape of the sheet's VML drawing (x:FmlaLink, x:FmlaRange) and in its
// properties part (fmlaLink, fmlaRange). Both are references, and follow
// the edit as cell formulas do: one naming a sheet follows edits of that
// sheet, one naming none edits of the control's own sheet; a link to a
// deleted cell becomes #REF!. The boxes themselves move with the shapes of
// the drawing (notesfix.h). Works on each part as stored: the references
// that move are spliced, everything else is copied byte for byte.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "edit/refshift.h"
#include "edit/rewrite.h"
#include "package/rels.h"

namespace movir::edit {

// A VML drawing of sheet `own_sheet` after an edit of `edited_sheet`: each
// control's link and range, own children of its shape's client data.
// Refused when two of its changes would overlap.
PartRewrite fix_control_links(std::string_view vml, const ShiftEdit& edit, std::string_view edited_sheet,
                              std::string_view own_sheet);

// A control's properties part, of a control on sheet `own_sheet`, after an
// edit of `edited_sheet`: its root's fmlaLink and fmlaRange.
PartRewrite fix_control_properties(std::string_view part, const ShiftEdit& edit, std::string_view edited_sheet,
                                   std::string_view own_sheet);

// The parts of a worksheet that name its controls' cells, as its
// relationships name them: its VML drawings and its controls' properties.
struct ControlPart {
  bool vml = false;  // a VML drawing, else a control's properties
  std::string name;
};
std::vector<ControlPart> sheet_control_parts(const package::RelationshipMap& rels);

}  // namespace movir::edit
