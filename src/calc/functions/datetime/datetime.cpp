// The date-time family's registrar. Rules every handler follows: a date
// argument goes through arg_to_serial (serials, date-time texts, TRUE 1,
// blanks 0), a plain number through number_arg; the workbook's date system
// comes from the context and reaches every serial conversion; results are
// Numbers or error codes, and an argument after a failing one is not read.
#include "calc/functions/datetime/datetime_family.h"

namespace movir::calc {

namespace {

namespace dt = datetime;

const FunctionSpec kDateTime[] = {
    // Holidays are a list: an array or a range, read whole.
    {.name = "NETWORKDAYS", .handler = dt::networkdays, .min_args = 2, .max_args = 3, .array_args = arg_bit(2)},
    {.name = "NETWORKDAYS.INTL", .handler = dt::networkdays_intl, .min_args = 2, .max_args = 4,
     .array_args = arg_bit(3)},
    {.name = "WORKDAY", .handler = dt::workday, .min_args = 2, .max_args = 3, .array_args = arg_bit(2)},
    {.name = "WORKDAY.INTL", .handler = dt::workday_intl, .min_args = 2, .max_args = 4, .array_args = arg_bit(3)},
    {.name = "YEARFRAC", .handler = dt::yearfrac, .min_args = 2, .max_args = 3},
    {.name = "DAYS360", .handler = dt::days360, .min_args = 2, .max_args = 3},
    {.name = "WEEKNUM", .handler = dt::weeknum, .min_args = 1, .max_args = 2},
    {.name = "ISOWEEKNUM", .handler = dt::isoweeknum, .min_args = 1, .max_args = 1},
    {.name = "TIMEVALUE", .handler = dt::timevalue, .min_args = 1, .max_args = 1},
    {.name = "DATE", .handler = dt::date, .min_args = 3, .max_args = 3},
    {.name = "TODAY", .handler = dt::today, .min_args = 0, .max_args = 0, .is_volatile = true},
    {.name = "NOW", .handler = dt::now, .min_args = 0, .max_args = 0, .is_volatile = true},
    {.name = "YEAR", .handler = dt::year, .min_args = 1, .max_args = 1},
    {.name = "MONTH", .handler = dt::month, .min_args = 1, .max_args = 1},
    {.name = "DAY", .handler = dt::day, .min_args = 1, .max_args = 1},
    {.name = "HOUR", .handler = dt::hour, .min_args = 1, .max_args = 1},
    {.name = "MINUTE", .handler = dt::minute, .min_args = 1, .max_args = 1},
    {.name = "SECOND", .handler = dt::second, .min_args = 1, .max_args = 1},
    {.name = "TIME", .handler = dt::time, .min_args = 3, .max_args = 3},
    {.name = "WEEKDAY", .handler = dt::weekday, .min_args = 1, .max_args = 2},
    {.name = "EDATE", .handler = dt::edate, .min_args = 2, .max_args = 2},
    {.name = "EOMONTH", .handler = dt::eomonth, .min_args = 2, .max_args = 2},
    {.name = "DATEDIF", .handler = dt::datedif, .min_args = 3, .max_args = 3},
    {.name = "DATEVALUE", .handler = dt::datevalue, .min_args = 1, .max_args = 1},
    {.name = "DAYS", .handler = dt::days, .min_args = 2, .max_args = 2},
};

}  // namespace

void register_datetime_functions(FunctionMap& map) {
  for (const FunctionSpec& spec : kDateTime) insert_function(map, spec);
}

}  // namespace movir::calc
