// Row and column inserts and deletes applied to a worksheet part's text: the
// rows, cells, column definitions and dimension move, and the formulas of the
// sheet follow. Shared formulas whose members would no longer match their
// master after the edit become plain formulas. Everything else of the part is
// copied as it stands; the sheet's other reference-bearing elements are the
// element fix-up's.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "edit/refshift.h"
#include "edit/rewrite.h"
#include "edit/sheetxml.h"

namespace movir::edit {

// `sheet` names the part's own sheet: its unqualified references are the
// edited sheet's. The part is changed in place; after a refusal it is left
// half done, for the caller to drop. An insert refused because it would
// push a row, a cell or a column definition past the sheet's last row or
// column names it in `off_grid`, when given ("cell XFD3", "row 1048576",
// "the column definition <col min=\"1\" max=\"16384\"> (columns A:XFD)").
PartRewrite::Kind shift_rows(SheetXml& part, const ShiftEdit& edit, std::string_view sheet,
                             std::string* off_grid = nullptr);
PartRewrite::Kind shift_columns(SheetXml& part, const ShiftEdit& edit, std::string_view sheet,
                                std::string* off_grid = nullptr);

// The formulas of a worksheet that is not the edited one: its cell,
// validation and conditional-format formulas, and those of its extension
// list, that point into `edited_sheet` follow the edit. Refused when two
// changes of its extension list would overlap.
PartRewrite::Kind shift_foreign_refs(SheetXml& part, std::string_view own_sheet, const ShiftEdit& edit,
                                     std::string_view edited_sheet);

// Whether a delete would remove every master of a shared-formula group while
// members of it survive. `rows` are the pieces of the sheet data.
bool shared_master_orphaned(const std::vector<std::string>& rows, const ShiftEdit& edit);

// The sheet data with every shared-formula group whose members `side` puts
// in different classes written out as plain formulas, each member with its
// own text (as a move that takes part of a group needs); false when no group
// is split. `side` takes a cell's row and column.
bool expand_split_groups(std::vector<std::string>& rows, const std::function<int(std::int64_t, std::int64_t)>& side);

// Span of a whole attribute (with one white-space byte before it) in a tag.
std::optional<std::pair<std::size_t, std::size_t>> attr_removal_span(std::string_view tag, std::string_view name);

}  // namespace movir::edit
