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

#include "edit/refshift.h"
#include "edit/rewrite.h"

namespace movir::edit {

// `sheet` names the part's own sheet: its unqualified references are the
// edited sheet's.
PartRewrite shift_rows_xml(std::string_view part, const ShiftEdit& edit, std::string_view sheet);
PartRewrite shift_columns_xml(std::string_view part, const ShiftEdit& edit, std::string_view sheet);

// The formulas of a worksheet that is not the edited one: its cell,
// validation and conditional-format formulas that point into `edited_sheet`
// follow the edit. None when nothing changed.
std::optional<std::string> shift_foreign_refs(std::string_view part, std::string_view own_sheet,
                                              const ShiftEdit& edit, std::string_view edited_sheet);

// Whether a delete would remove every master of a shared-formula group while
// members of it survive.
bool shared_master_orphaned(std::string_view content, const ShiftEdit& edit);

// The content of a sheet data element with every shared-formula group whose
// members `side` puts in different classes written out as plain formulas,
// each member with its own text (as a move that takes part of a group needs);
// none when no group is split. `side` takes a cell's row and column.
std::optional<std::string> expand_split_groups(std::string_view content,
                                               const std::function<int(std::int64_t, std::int64_t)>& side);

// Span of a whole attribute (with one white-space byte before it) in a tag.
std::optional<std::pair<std::size_t, std::size_t>> attr_removal_span(std::string_view tag, std::string_view name);

}  // namespace movir::edit
