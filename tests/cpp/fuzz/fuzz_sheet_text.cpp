// Fuzz target: worksheet text of arbitrary bytes, whole and cut at a row
// start. The fault check and the plain spelling must agree (a text with no
// fault has a plain spelling, one with a fault has none), the plain spelling
// must have no fault and be its own plain spelling, and nothing may read out
// of bounds or loop.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ooxml/sheettext.h"

namespace {

void require(bool condition) {
  if (!condition) __builtin_trap();
}

namespace st = movir::ooxml::sheettext;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto fault = st::part_fault(text);
  auto plain = st::plain_part(text);
  require(fault.has_value() != plain.ok());
  if (plain.ok()) {
    const std::string once(plain->view());
    require(!st::part_fault(once).has_value());
    auto twice = st::plain_part(once);
    require(twice.ok() && !twice->changed());
  }
  // The cell data between the first two row starts, as a piece.
  const std::size_t from = text.find("<row");
  if (from != std::string::npos) {
    const std::size_t to = std::min(text.find("<row", from + 4), text.size());
    const auto piece = st::cell_data_fault(text, from, to);
    auto piece_plain = st::plain_cell_data(text, from, to);
    require(piece.has_value() != piece_plain.ok());
    if (piece) require(piece->at >= from && piece->at <= to);
  }
  return 0;
}
