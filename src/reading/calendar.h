// The calendar arithmetic of the reading API: day counts of the proleptic
// Gregorian calendar, spreadsheet serial numbers, the ISO 8601 texts the
// readers hand on, and the text form of a date-time. Years are bounded to
// -32767..32767; anything outside reads as absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace movir::reading::calendar {

inline constexpr std::int64_t kMsPerDay = 86'400'000;

// Days from 1970-01-01 to the given day (negative before it).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d);

// A moment as milliseconds from 1970-01-01T00:00:00, no time zone.
using Millis = std::int64_t;

// A serial day number as a moment: the 1904 system adds 1462 days, and
// serials below 60 gain a day (the 1900 system counts a 29 February that
// never was). Absent outside the year bounds.
std::optional<Millis> serial_to_millis(double serial, bool date1904);

// "YYYY-MM-DDTHH:MM:SS[.fraction]" (a blank also separates date and time).
std::optional<Millis> parse_iso_date_time(std::string_view text);
// "YYYY-MM-DD" as days from 1970-01-01.
std::optional<std::int64_t> parse_iso_date(std::string_view text);
// "PT{h}H{m}M{s[.f]}S" as a time of day in milliseconds (below 24 hours).
std::optional<std::int64_t> parse_iso_time_duration(std::string_view text);

// Days from 1970-01-01 of the moment's date (the time of day is dropped).
std::int64_t day_of(Millis ms);

// "YYYY-MM-DD HH:MM:SS", with ".mmm" when the milliseconds are not zero.
std::string date_time_text(Millis ms);

}  // namespace movir::reading::calendar
