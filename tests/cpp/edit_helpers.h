// Helpers the editing path's native tests share.
#pragma once

#include <cstdint>
#include <string_view>

#include "edit/refshift.h"
#include "edit/rewrite.h"
#include "edit/sheetxml.h"

namespace movir::edit::test_support {

// An insert (amount > 0) or delete (amount < 0) of rows or columns at `index`.
inline ShiftEdit rows(std::uint32_t index, std::int64_t amount) { return {false, index, amount}; }
inline ShiftEdit cols(std::uint32_t index, std::int64_t amount) { return {true, index, amount}; }

// A whole part's text through one of the save's rewrites of a part held in
// pieces: split as the save splits it, rewritten in place, joined again.
template <class Edit>
PartRewrite on_whole_part(std::string_view part, Edit&& edit) {
  SheetXml x = split_sheet_xml(part);
  const PartRewrite::Kind k = edit(x);
  if (k != PartRewrite::Kind::Rewritten) return PartRewrite{k, {}};
  return PartRewrite::rewritten(join_sheet_xml(x));
}

}  // namespace movir::edit::test_support
