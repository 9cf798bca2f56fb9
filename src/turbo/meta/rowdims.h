// Explicit row properties from a worksheet row's start tag.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace movir::turbo {

struct RowDims {
  std::uint32_t row = 1;  // 1-based, as written
  std::optional<double> height;
  bool hidden = false;
  std::uint8_t outline_level = 0;
  bool collapsed = false;
  std::optional<std::uint32_t> style;
};

// `attrs`: the row start tag after "<row" up to its '>'. A record only when
// the tag declares a row property; `row` is the number the scanner read.
std::optional<RowDims> parse_row_dims(std::string_view attrs, std::optional<std::uint32_t> row);

}  // namespace movir::turbo
