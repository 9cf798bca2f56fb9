// Fuzz target: a pivot whose source range and target come from arbitrary
// bytes, over a small sheet with a far corner cell. The check either refuses
// it with a message or the writer gives complete parts; nothing may read out
// of bounds, and a refused pivot must not be written.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "write/pivot.h"

namespace {

void require(bool condition) {
  if (!condition) __builtin_trap();
}

using namespace movir::write;
using namespace movir::model;

const SheetModel& sample_sheet() {
  static const SheetModel sheet = [] {
    SheetModel s = new_sheet_model("S");
    place_cell_value(s, 1, 1, CellValue::str("k"));
    place_cell_value(s, 1, 2, CellValue::num(2024));
    place_cell_value(s, 2, 1, CellValue::str("a"));
    place_cell_value(s, 2, 2, CellValue::num(1));
    place_cell_value(s, 3, 1, CellValue::date_time(3));
    place_cell_value(s, 3, 3, CellValue::boolean_value(true));
    place_cell_value(s, 1048576, 16384, CellValue::str("far"));
    return s;
  }();
  return sheet;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // "range|target|fields": fields are digits, each a column index of a row field.
  const std::size_t bar = text.find('|');
  const std::string_view range = text.substr(0, bar);
  std::string_view rest = bar == std::string_view::npos ? std::string_view() : text.substr(bar + 1);
  const std::size_t bar2 = rest.find('|');
  const std::string_view target = rest.substr(0, bar2);
  const std::string_view fields = bar2 == std::string_view::npos ? std::string_view() : rest.substr(bar2 + 1);
  PivotSpec p;
  p.source_range = std::string(range);
  p.target_cell = std::string(target);
  for (char c : fields.substr(0, 4))
    p.rows.push_back(PivotFieldRef{true, "", static_cast<std::uint32_t>(static_cast<unsigned char>(c) % 5)});
  p.data.push_back({PivotFieldRef{false, "2024", 0}, PivotAggregation::Sum});
  const SheetModel& sheet = sample_sheet();
  const auto problem = validate_pivot_spec(p, sheet);
  if (problem) {
    require(!problem->empty());
    return 0;
  }
  auto parts = write_pivot_table(sheet, sheet.rows, p, 0, 0);
  require(parts.has_value());
  require(parts->parts.size() == 5);
  for (const auto& part : parts->parts) require(part.second.size() > 40);
  return 0;
}
