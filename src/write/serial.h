// Date serial numbers of written cells, and the small text rules the writer
// input shares with the cell writers.
#pragma once

#include <cstdint>
#include <string_view>

namespace movir::write {

// 1900 system: 1900-01-01 is 1, 1900-02-28 is 59, 1900-03-01 is 61 (the
// non-existent 1900-02-29 keeps serial 60); 1899-12-31 and 1899-12-30 are 0.
double excel_serial_date(std::int32_t year, std::int32_t month, std::int32_t day);
// The date serial plus the time of day as a fraction.
double excel_serial_datetime(std::int32_t year, std::int32_t month, std::int32_t day, std::int32_t hour,
                             std::int32_t minute, std::int32_t second, std::int32_t microsecond);

// 1904 system: days since 1904-01-01 in the proleptic calendar (earlier dates negative).
double excel_serial_date_1904(std::int32_t year, std::int32_t month, std::int32_t day);
double excel_serial_datetime_1904(std::int32_t year, std::int32_t month, std::int32_t day, std::int32_t hour,
                                  std::int32_t minute, std::int32_t second, std::int32_t microsecond);

// The ten error literals a written cell may hold ("#N/A", "#DIV/0!", ...).
bool is_error_literal(std::string_view text);

}  // namespace movir::write
