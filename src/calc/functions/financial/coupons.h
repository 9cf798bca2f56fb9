// Coupon schedules: the dates a whole number of coupon periods (12 /
// frequency months) before or after an anchor, and the searches built on
// them that the coupon, bond, odd-period and accrued-interest functions
// share. A step clamps the day to the new month and carries the clamped day
// on (2012-12-31 back 6 months twice is 2011-12-30). Every walk is bounded:
// past kMaxScheduleSteps it gives "#NUM!", which no date up to 9999 reaches.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "calc/functions/financial/financial_family.h"
#include "calc/functions/financial/serials.h"

namespace movir::calc::financial {

inline constexpr int kMaxScheduleSteps = 50'000;

using Day = Result<std::int64_t, ErrorCode>;

// Next coupon date after the settlement, previous one on or before it, and
// the number of coupons after the settlement up to the maturity.
struct CouponSchedule {
  std::int64_t next = 0;
  std::int64_t previous = 0;
  std::int64_t count = 0;
};

// The frequency argument at i: truncated, then 1, 2 or 4, else "#NUM!".
Number frequency_arg(const EvalContext& ctx, Args args, std::size_t i);

// True when every date's whole day lies from serial 0 to 9999-12-31.
bool dates_in_range(std::initializer_list<double> dates, bool date1904);

// The schedule stepped back from the maturity; "#NUM!" unless settlement < maturity.
Result<CouponSchedule, ErrorCode> coupon_schedule(double settlement, double maturity, int frequency, bool date1904);

// The latest date on or before a of the schedule with b's month and day.
Day step_coupon_date(std::int64_t a, std::int64_t b, int frequency, bool date1904);

// The number of schedule dates after a up to and including b.
Day count_coupons(std::int64_t a, std::int64_t b, int frequency, bool date1904);

// One coupon period after a schedule date, the day clamped to the new month.
std::int64_t step_coupon_forward(std::int64_t serial, int frequency, bool date1904);

// The serial `months` months away; a month's last day maps to the target
// month's last day.
std::int64_t add_months_eom(std::int64_t serial, std::int64_t months, bool date1904);

// Whether b lies a whole number of coupon periods from a (month ends match).
bool on_coupon_cycle(std::int64_t a, std::int64_t b, int frequency, bool date1904);

// The earliest date on or after a of the schedule with b's month and day.
Day next_coupon_on_or_after(std::int64_t a, std::int64_t b, int frequency, bool date1904);

// Quasi-coupon periods, with fractions, from a to b on c's schedule.
Result<double, ErrorCode> odd_period_fraction(std::int64_t a, std::int64_t b, std::int64_t c, int frequency,
                                              std::uint8_t basis, bool date1904);

// Days from a to b under a basis: actual days for 1 to 3, 30/360 for 0 and 4.
double basis_days(std::int64_t a, std::int64_t b, std::uint8_t basis, bool date1904);

// basis_days when a is before b, else 0.
inline double basis_days_plus(std::int64_t a, std::int64_t b, std::uint8_t basis, bool date1904) {
  return a < b ? basis_days(a, b, basis, date1904) : 0.0;
}

}  // namespace movir::calc::financial
