// Sheet limits used throughout: rows and columns a worksheet can hold, and
// the length of a formula.
#pragma once

#include <cstddef>
#include <cstdint>

namespace movir::ooxml {

inline constexpr std::uint32_t kMaxRows = 1'048'576;
inline constexpr std::uint32_t kMaxCols = 16'384;
// The longest formula applications read, in characters, its "=" not counted.
inline constexpr std::size_t kMaxFormulaChars = 8'192;

}  // namespace movir::ooxml
