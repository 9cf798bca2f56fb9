// Drawn objects and charts under a row or column insert or delete. A
// worksheet's drawing part places pictures, shapes and charts by anchors on
// its cells; a chart part names the cells it plots by formulas. Both are
// spliced as stored: the numbers and formulas that move are replaced,
// everything else of the part is copied byte for byte. Elements are found
// by local name, whatever prefix a part writes them under, an anchor's ends
// as its own children. The editor deletes no drawn object: one lying wholly
// inside a deleted band is kept, squeezed to nothing along the edited axis.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "edit/refshift.h"
#include "edit/rewrite.h"
#include "edit/sheetxml.h"
#include "package/rels.h"

namespace movir::edit {

// A drawing part's anchors after the edit. A two-cell anchor moves both its
// ends as cell positions: an end in a deleted band goes to the band's start,
// at no offset into its cell. With editAs="oneCell" only its top-left end
// does so, the other following by the same number of rows or columns so the
// object keeps its size; with editAs="absolute" it stays. A one-cell anchor
// moves its top-left end; an absolute anchor stays.
PartRewrite fix_drawing_anchors(std::string_view part, const ShiftEdit& edit);

// The edited worksheet's own anchors of its embedded objects and controls
// (an objectPr's or controlPr's anchor, beside the object's shape in the
// VML drawing and its drawing anchor): with sizeWithCells both ends move as
// cells, with moveWithCells alone the object keeps its size, with neither
// it stays, so that the three places agree. Refused when two changes would
// overlap.
PartRewrite::Kind fix_object_anchors(SheetXml& part, const ShiftEdit& edit);

// A chart part (DrawingML charts, and the charts of the 2016 chart types)
// after an edit of sheet `sheet`: every formula naming it (a series' values,
// categories and title, a range of data labels, a filtered series' full
// range) shifted as cell formulas shift, a range wholly deleted becoming
// `sheet!#REF!`. The cached values stay.
PartRewrite fix_chart_formulas(std::string_view part, const ShiftEdit& edit, std::string_view sheet);

// Whether a part's text is a chart (its root is a chartSpace).
bool is_chart_part(std::string_view part);

// The drawing part a worksheet's drawing element names (in `tail`, the
// part's text after the cell data), through its relationships; none
// without one.
std::optional<std::string> sheet_drawing_part(const package::RelationshipMap& rels, std::string_view tail);

}  // namespace movir::edit
