// Fuzz target: worksheet text of arbitrary bytes, whole and cut at a row
// start. The fault check and the plain spelling must agree (a text with no
// fault has a plain spelling, one with a fault has none), the plain spelling
// must have no fault and be its own plain spelling, the cell data's first
// fault must not depend on where it is cut, and nothing may read out of
// bounds or loop; the text around the cell data reads wherever the whole
// text does.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ooxml/markup.h"
#include "ooxml/cellwalk.h"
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
    // Its cell data is where the walk places it, whole, inside the text,
    // when a parser reads the text whole (the readers stop at the root's end
    // tag; what follows it may name the root again).
    if (st::plain_part(text, st::References::AsParsed).ok()) {
      auto span = movir::ooxml::cellwalk::locate(once);
      require(span.ok());
      if (*span)
        require((*span)->lt < (*span)->begin && (*span)->begin <= (*span)->end && (*span)->after <= once.size());
    }
  }
  // The text around the cell data is read wherever the whole text is.
  if (plain.ok()) require(st::plain_around(text).ok());
  // Writing forbidden characters escaped refuses nothing more, and neither
  // does taking prefixes off; a parser refuses at least what the readers do.
  require(st::plain_part(text, st::References::AsRead, st::Controls::Escaped).ok() == plain.ok());
  require(st::plain_part(text, st::References::AsRead, st::Controls::Kept, st::Prefixes::Dropped).ok() == plain.ok());
  if (!plain.ok()) require(!st::plain_part(text, st::References::AsParsed).ok());
  // The cell data from the first row start, whole and cut at the next row
  // start: the first fault is the same byte and cause however it is cut.
  const std::size_t from = movir::ooxml::markup::find_row_start(text, 0, text.size());
  if (from != std::string::npos) {
    const std::size_t found = movir::ooxml::markup::find_row_start(text, from + 4, text.size());
    const std::size_t cut = found == std::string::npos ? text.size() : found;
    const auto whole = st::cell_data_fault(text, from, text.size());
    auto whole_plain = st::plain_cell_data(text, from, text.size());
    require(whole.has_value() != whole_plain.ok());
    const auto first = st::cell_data_fault(text, from, cut);
    const auto second = st::cell_data_fault(text, cut, text.size());
    const auto& expected = first ? first : second;
    require(whole.has_value() == expected.has_value());
    if (whole) require(whole->at == expected->at && whole->what == expected->what);
  }
  return 0;
}
