// Helpers the editing path's native tests share.
#pragma once

#include <cstdint>

#include "edit/refshift.h"

namespace movir::edit::test_support {

// An insert (amount > 0) or delete (amount < 0) of rows or columns at `index`.
inline ShiftEdit rows(std::uint32_t index, std::int64_t amount) { return {false, index, amount}; }
inline ShiftEdit cols(std::uint32_t index, std::int64_t amount) { return {true, index, amount}; }

}  // namespace movir::edit::test_support
