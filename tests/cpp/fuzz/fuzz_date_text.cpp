// Fuzz target: the date-time text grammar and the serial conversions over
// arbitrary bytes. Reading a text must stay inside it and give either
// nothing or a date part and a time of day in range; any double must map to
// a civil date with a month in 1..12 and a day in 0..31.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "calc/functions/datetime/datetime_family.h"
#include "calc/functions/financial/serials.h"

namespace {

void require(bool condition) {
  if (!condition) __builtin_trap();
}

namespace calc = movir::calc;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (bool date1904 : {false, true}) {
    if (auto parsed = calc::datetime::parse_date_text(text, date1904)) {
      require(parsed->time >= 0 && parsed->time < 1);
      require(std::isfinite(parsed->date) && std::fabs(parsed->date) < 4e6);
    }
  }
  for (std::size_t pos = 0; pos <= size && pos < 8; ++pos)
    if (auto t = calc::datetime::parse_time_text(text, pos)) require(*t >= 0 && *t <= 1);
  if (size >= sizeof(double)) {
    double x;
    std::memcpy(&x, data, sizeof x);
    for (bool date1904 : {false, true}) {
      calc::CivilDate d = calc::serial_to_ymd(x, date1904);
      require(d.month >= 1 && d.month <= 12 && d.day >= 0 && d.day <= 31);
      for (int basis = 0; basis <= 4; ++basis)
        (void)calc::days_between_by_basis(x, x / 3, std::uint8_t(basis), date1904);
    }
  }
  return 0;
}
