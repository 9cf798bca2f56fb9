// The worksheet's Excel 2010 extension list under a row or column insert or
// delete: the conditional formats and data validations kept there beside
// their plain twins, and the sparkline groups, follow the edit as the plain
// elements do. Elements are known by their namespaces, whatever prefix the
// part writes them under; everything else of the part is copied as it
// stands, and nothing is re-serialised.
#pragma once

#include <string_view>

#include "edit/refshift.h"
#include "edit/rewrite.h"
#include "edit/sheetxml.h"

namespace movir::edit {

// The edited sheet's own extension list: each conditional format's and
// validation's range list (trimmed as the plain ones are) and every formula
// in it (re-based and shifted as theirs are); each sparkline's cell and
// source, and a sparkline group's date range. A conditional format,
// validation or sparkline left with no cell goes; so does a group left with
// no sparkline, and an extension left with nothing in it. Refused when two
// of its changes would overlap.
PartRewrite::Kind fix_extension_refs(SheetXml& part, const ShiftEdit& edit, std::string_view sheet);

// Another sheet `own_sheet`'s extension list when `edited_sheet` was edited:
// the formulas of its conditional formats, validations and sparklines that
// name the edited sheet follow; nothing is dropped.
PartRewrite::Kind shift_foreign_extension_refs(SheetXml& part, std::string_view own_sheet, const ShiftEdit& edit,
                                               std::string_view edited_sheet);

}  // namespace movir::edit
