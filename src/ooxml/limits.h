// Sheet limits used throughout: rows and columns a worksheet can hold.
#pragma once

#include <cstdint>

namespace movir::ooxml {

inline constexpr std::uint32_t kMaxRows = 1'048'576;
inline constexpr std::uint32_t kMaxCols = 16'384;

}  // namespace movir::ooxml
