// What the date-time family's source files share: reading a date argument
// (a serial, a date-time text, a Boolean or a blank), reading a plain number
// argument, the date and time text grammar, and the handlers the registrar
// lists.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "calc/registry.h"
#include "util/result.h"

namespace movir::calc::datetime {

using Args = std::span<const Arg>;

// A date-time text read: the whole-day serial (0 for a time alone) and the
// time of day in [0, 1).
struct DateTimeText {
  double date = 0;
  double time = 0;
};

// A date argument as a serial: numbers as they are (finite), date-time texts
// parsed, number texts read as numbers, TRUE 1, blanks 0. No range check.
Result<double, ErrorCode> arg_to_serial(const EvalContext& ctx, const Arg& arg);

// A plain number argument: the value converted by the generous number rule
// (so a date text is "#VALUE!" here).
Result<double, ErrorCode> number_arg(const EvalContext& ctx, const Arg& arg);

// Reads "YYYY-M-D" or "YYYY/M/D", optionally followed by "T" or white space
// and a time, or a time alone; nothing when the text is neither.
std::optional<DateTimeText> parse_date_text(std::string_view text, bool date1904);

// Reads a time of day from `pos` to the end of the text: "H:MM[:SS]" in
// 24-hour form or "H[:MM[:SS]] AM|PM". "24:00" is the whole day, 1.
std::optional<double> parse_time_text(std::string_view text, std::size_t pos);

// Date text and argument reading.
CalcResult datevalue(const EvalContext& ctx, Args args);
CalcResult timevalue(const EvalContext& ctx, Args args);

// Calendar and clock.
CalcResult date(const EvalContext& ctx, Args args);
CalcResult time(const EvalContext& ctx, Args args);
CalcResult year(const EvalContext& ctx, Args args);
CalcResult month(const EvalContext& ctx, Args args);
CalcResult day(const EvalContext& ctx, Args args);
CalcResult hour(const EvalContext& ctx, Args args);
CalcResult minute(const EvalContext& ctx, Args args);
CalcResult second(const EvalContext& ctx, Args args);
CalcResult today(const EvalContext& ctx, Args args);
CalcResult now(const EvalContext& ctx, Args args);
CalcResult edate(const EvalContext& ctx, Args args);
CalcResult eomonth(const EvalContext& ctx, Args args);
CalcResult days(const EvalContext& ctx, Args args);

// Weeks and working days.
CalcResult weekday(const EvalContext& ctx, Args args);
CalcResult weeknum(const EvalContext& ctx, Args args);
CalcResult isoweeknum(const EvalContext& ctx, Args args);
CalcResult networkdays(const EvalContext& ctx, Args args);
CalcResult networkdays_intl(const EvalContext& ctx, Args args);
CalcResult workday(const EvalContext& ctx, Args args);
CalcResult workday_intl(const EvalContext& ctx, Args args);

// Date differences.
CalcResult days360(const EvalContext& ctx, Args args);
CalcResult datedif(const EvalContext& ctx, Args args);
CalcResult yearfrac(const EvalContext& ctx, Args args);

}  // namespace movir::calc::datetime
