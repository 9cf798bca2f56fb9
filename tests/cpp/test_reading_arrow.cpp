// Cell readings and their calendar: serial numbers, ISO texts, durations and
// the text form of numbers and date-times (hand-checked dates).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <thread>

#include "reading/arrowcol.h"
#include "reading/batch.h"
#include "reading/calendar.h"

using namespace movir::reading;
using namespace movir::formats;
namespace cal = movir::reading::calendar;

namespace {

// Milliseconds since 1970 for a civil date and time. It builds on days_from_civil, so these
// expected values lean on the literals checked in DayCounts. 2024-01-05 18:00 is 19727 days of
// 86,400,000 plus 64,800,000.
cal::Millis at(std::int64_t y, unsigned m, unsigned d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return cal::days_from_civil(y, m, d) * cal::kMsPerDay + ((h * 60 + mi) * 60 + s) * 1000 + ms;
}

// Lays the texts side by side in row 0, so the pair at position n, counted from 0, is read back
// with at(0, n).
Range with_texts(std::initializer_list<std::pair<CellKind, const char*>> cells) {
  Range::Builder b;
  std::uint32_t col = 0;
  for (const auto& [kind, text] : cells) {
    // The offset must be read before the append, as it marks where this text begins; an empty text
    // gives a cell of length 0.
    const auto off = b.arena().size();
    b.arena() += text;
    b.add(0, col++, Cell::text(kind, off, static_cast<std::uint32_t>(std::string_view(text).size())));
  }
  return b.finish(std::nullopt, nullptr);
}

}  // namespace

TEST(TypesCalendar, DayCounts) {
  EXPECT_EQ(cal::days_from_civil(1970, 1, 1), 0);
  // This is the base for serials from 60 on: 45000 - 25569 is day 19431, which is 2023-03-15.
  EXPECT_EQ(cal::days_from_civil(1899, 12, 30), -25569);
  // 2000 is a leap year: 10957 days up to 1 January plus 31 and 29 make 11017.
  EXPECT_EQ(cal::days_from_civil(2000, 3, 1), 11017);
  // Division that cuts toward zero would give day 0 here, so the day number has to round down.
  EXPECT_EQ(cal::day_of(-1), -1);  // the millisecond before 1970 is on 1969-12-31
}

TEST(TypesCalendar, Serials) {
  struct Case {
    double serial;
    bool date1904;
    cal::Millis want;
  };
  // Serial 60 stands for 1900-02-29, a day that never existed, and falls on 28 February together
  // with 59. Serials below 60 therefore count from 1899-12-31 and later ones from 1899-12-30,
  // which is also where NaN lands.
  const Case cases[] = {
      {59, false, at(1900, 2, 28)},       {60, false, at(1900, 2, 28)},  {61, false, at(1900, 3, 1)},
      {1, false, at(1900, 1, 1)},         {0, false, at(1899, 12, 31)},  {0, true, at(1904, 1, 1)},
      {45000.5, false, at(2023, 3, 15, 12)}, {NAN, false, at(1899, 12, 30)},
  };
  for (const auto& c : cases) EXPECT_EQ(cal::serial_to_millis(c.serial, c.date1904), c.want) << c.serial;
  // 1e12 days are 8.64e19 milliseconds, beyond the 9.2e18 or so of a signed 64-bit count, so the
  // answer is no value rather than a wrapped one.
  EXPECT_FALSE(cal::serial_to_millis(1e12, false));
  EXPECT_FALSE(cal::serial_to_millis(-1e12, false));
  EXPECT_FALSE(cal::serial_to_millis(1e300, false));
}

TEST(TypesCalendar, IsoTexts) {
  EXPECT_EQ(cal::parse_iso_date_time("2024-01-05T18:00:00"), at(2024, 1, 5, 18));
  EXPECT_EQ(cal::parse_iso_date_time("2024-01-05 18:00:00.5"), at(2024, 1, 5, 18, 0, 0, 500));
  // A date alone is refused as a date-time, as are a day its month does not have and hour 24.
  EXPECT_FALSE(cal::parse_iso_date_time("2024-01-05"));
  EXPECT_FALSE(cal::parse_iso_date_time("2024-02-30T00:00:00"));
  EXPECT_FALSE(cal::parse_iso_date_time("2024-01-05T24:00:00"));
  EXPECT_EQ(cal::parse_iso_date("2024-02-29"), cal::days_from_civil(2024, 2, 29));
  EXPECT_FALSE(cal::parse_iso_date("2023-02-29"));
  EXPECT_FALSE(cal::parse_iso_date("2024-1-05"));
  // 12:30:15.5 is 45,015 seconds and a half, so 45,015,500 ms.
  EXPECT_EQ(cal::parse_iso_time_duration("PT12H30M15.5S"), (12 * 3600 + 30 * 60 + 15) * 1000 + 500);
  EXPECT_EQ(cal::parse_iso_time_duration("PT0H0M0S"), 0);
  // A duration text must stay within one day and name hours, minutes and seconds: 25 hours, a
  // missing part and a day part each give no value.
  EXPECT_FALSE(cal::parse_iso_time_duration("PT25H0M0S"));
  EXPECT_FALSE(cal::parse_iso_time_duration("PT1H"));
  EXPECT_FALSE(cal::parse_iso_time_duration("P1DT1H0M0S"));
  // Milliseconds are written as three digits when they are not zero and left out when they are.
  EXPECT_EQ(cal::date_time_text(at(2023, 3, 15, 12, 0, 0, 500)), "2023-03-15 12:00:00.500");
  EXPECT_EQ(cal::date_time_text(at(1900, 1, 1)), "1900-01-01 00:00:00");
}

TEST(TypesReadings, FloatText) {
  // Numbers are rounded to nine decimals and lose trailing zeros, so 1e-10 becomes a bare 0; large
  // values are written out without an exponent.
  const std::pair<double, const char*> cases[] = {{1.5, "1.5"},           {100.0, "100"},
                                                  {1.0 / 3, "0.333333333"}, {2.0 / 3, "0.666666667"},
                                                  {1e-10, "0"},            {2.5e20, "250000000000000000000"},
                                                  {-0.25, "-0.25"},         {NAN, "NaN"},
                                                  {-INFINITY, "-inf"}};
  for (const auto& [x, text] : cases) EXPECT_EQ(float_to_text(x), text) << x;
}

TEST(TypesReadings, PerKind) {
  const Range texts = with_texts({{CellKind::String, "12"},
                                  {CellKind::String, "+12"},
                                  {CellKind::String, "12.0"},
                                  {CellKind::String, " 12"},
                                  {CellKind::String, ""},
                                  {CellKind::String, "true"},
                                  {CellKind::DurationIso, "PT12H30M15.5S"},
                                  {CellKind::DurationIso, "PT25H0M0S"},
                                  {CellKind::DateTimeIso, "2024-01-05"}});
  // The copied cell holds just a position in the arena, so the readings below still need the range
  // that owns the text.
  const auto cell = [&](std::uint64_t c) { return *texts.at(0, c); };
  EXPECT_EQ(int_reading(texts, cell(0)), 12);
  // A text has an int reading only as plain digits here: a plus sign, a decimal point, a leading
  // space or no text at all rule it out, though 12.0 still has a float reading.
  for (std::uint64_t c : {1, 2, 3, 4}) EXPECT_FALSE(int_reading(texts, cell(c))) << c;
  EXPECT_EQ(float_reading(texts, cell(2)), 12.0);
  EXPECT_FALSE(bool_reading(cell(5)));
  EXPECT_EQ(duration_reading(texts, cell(6)), 45015500);
  EXPECT_FALSE(duration_reading(texts, cell(7)));
  EXPECT_EQ(date_reading(texts, cell(8)), cal::days_from_civil(2024, 1, 5));
  EXPECT_FALSE(datetime_reading(texts, cell(8)));
  std::string scratch;
  EXPECT_FALSE(cell_to_text(texts, cell(6), scratch));

  // Numbers, flags and errors carry their value in the cell, so an empty range will do for them.
  const Range none;
  // Floats are cut toward zero, held at the int64 limit when too large, and NaN becomes 0.
  EXPECT_EQ(int_reading(none, Cell::real(2.7)), 2);
  EXPECT_EQ(int_reading(none, Cell::real(-2.7)), -2);
  EXPECT_EQ(int_reading(none, Cell::real(1e30)), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(int_reading(none, Cell::real(NAN)), 0);
  EXPECT_EQ(int_reading(none, Cell::boolean(true)), 1);
  EXPECT_EQ(bool_reading(Cell::integer(5)), true);
  // NaN differs from zero, so it reads as true.
  EXPECT_EQ(bool_reading(Cell::real(NAN)), true);
  // The serial counts days, so 1.5 is 36 hours; a serial is not held to one day as the ISO text
  // is.
  EXPECT_EQ(duration_reading(none, Cell::date_time(1.5, DateTimeKind::DateTime, false)), 129600000);
  // 45296 - 25569 is day 19727, 2024-01-05; the .75, 18:00, is dropped.
  EXPECT_EQ(date_reading(none, Cell::date_time(45296.75, DateTimeKind::DateTime, false)),
            cal::days_from_civil(2024, 1, 5));
  EXPECT_FALSE(datetime_reading(none, Cell::error(CellErrorKind::Div0)));
  EXPECT_EQ(cell_to_text(none, Cell::date_time(45000.5 + 0.5 / 86400, DateTimeKind::DateTime, false), scratch),
            "2023-03-15 12:00:00.500");
  EXPECT_FALSE(cell_to_text(none, Cell::error(CellErrorKind::NA), scratch));
}

TEST(TypesArrowColumn, MisfitFlags) {
  const Range r = with_texts({{CellKind::String, "abc"}, {CellKind::String, "NA"}});
  // The selection starts at row 0 and its end is exclusive, so it covers a single row.
  RowSelection one;
  one.end = 1;
  // Column 0 holds abc, column 1 the null token NA, column 2 nothing.
  EXPECT_TRUE(build_arrow_column(DType::Int, r, 0, one, false, true)->misfit);
  // The last argument turns the misfit check on: the same text in an int column goes unreported
  // without it.
  EXPECT_FALSE(build_arrow_column(DType::Int, r, 0, one, false, false)->misfit);
  // NA reads as null, which fits an int column and a null column alike.
  EXPECT_FALSE(build_arrow_column(DType::Int, r, 1, one, false, true)->misfit);
  EXPECT_FALSE(build_arrow_column(DType::Null, r, 1, one, false, true)->misfit);
  EXPECT_TRUE(build_arrow_column(DType::Null, r, 0, one, false, true)->misfit);
  EXPECT_FALSE(build_arrow_column(DType::String, r, 0, one, false, true)->misfit);

  Range::Builder b;
  b.add(0, 0, Cell::real(2.5));
  const Range floats = b.finish(std::nullopt, nullptr);
  // The array is built in spite of the misfit and holds 2 for 2.5, so a caller has to look at
  // misfit before it uses the values.
  const auto col = build_arrow_column(DType::Int, floats, 0, one, false, true);
  EXPECT_TRUE(col->misfit);  // 2.5 has an int reading but does not fit a guessed int column
  EXPECT_EQ(col->array->value<std::int64_t>(0), 2);

  RowSelection three;
  three.end = 3;
  // The length comes from the selection, not the range: three rows of an empty range are three
  // nulls, and nulls are no misfit.
  const auto empty = build_arrow_column(DType::Float, Range{}, 0, three, false, true);
  EXPECT_EQ(empty->array->length(), 3);
  EXPECT_EQ(empty->array->null_count(), 3);
  EXPECT_FALSE(empty->misfit);
}

TEST(TypesReadings, CellDebugForms) {
  const Range texts = with_texts({{CellKind::String, "a\"b\\c\n"}, {CellKind::DurationIso, "PT1H0M0S"}});
  // A whole float keeps its .0 so that it differs from an Int. The exponent form is used at 1e16
  // and at 1e-5, while 0.0001 is still written plainly.
  const std::pair<Cell, const char*> cases[] = {
      {Cell::integer(-5), "Int(-5)"},
      {Cell::real(1.0), "Float(1.0)"},
      {Cell::real(1.5), "Float(1.5)"},
      {Cell::real(1e16), "Float(1e16)"},
      {Cell::real(1e-5), "Float(1e-5)"},
      {Cell::real(1.5e-7), "Float(1.5e-7)"},
      {Cell::real(0.0001), "Float(0.0001)"},
      {Cell::real(123456.25), "Float(123456.25)"},
      {Cell::real(-0.0), "Float(-0.0)"},
      {Cell::boolean(true), "Bool(true)"},
      {Cell::error(CellErrorKind::GettingData), "Error(GettingData)"},
      {Cell::date_time(45000.5, DateTimeKind::Duration, true),
       "DateTime(ExcelDateTime { value: 45000.5, datetime_type: TimeDelta, is_1904: true })"},
      {Cell{}, "Empty"},
      {*texts.at(0, 0), "String(\"a\\\"b\\\\c\\n\")"},
      {*texts.at(0, 1), "DurationIso(\"PT1H0M0S\")"},
  };
  for (const auto& [cell, text] : cases) EXPECT_EQ(cell_debug(texts, cell), text);
}

TEST(TypesBatch, PromotionsStayOnTheirThread) {
  // One guessed int column holding 2.5 past its sample: a promotion to float.
  Range::Builder b;
  b.add(0, 0, Cell::integer(1));
  b.add(1, 0, Cell::real(2.5));
  const Range r = b.finish(std::nullopt, nullptr);
  const std::vector<ColumnInfo> cols = {{"x", 0, 0, ColumnNameFrom::Generated, DType::Int, DTypeFrom::Guessed}};
  RowSelection rows;
  rows.end = 2;
  // Each thread adds to its own slot, so the counts need no lock.
  std::vector<std::size_t> seen(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < seen.size(); ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < 50; ++k) {
        // Odd threads build a batch that fits: they must never see a promotion.
        const bool promote = t % 2 == 0;
        const std::vector<ColumnInfo> own = promote ? cols
                                                    : std::vector<ColumnInfo>{{"x", 0, 0, ColumnNameFrom::Generated,
                                                                               DType::Float, DTypeFrom::Guessed}};
        auto batch = build_record_batch(own, r, rows, false, false);
        ASSERT_TRUE(batch);
        // Taking the promotions must also empty the list: if it did not, 50 rounds would add up to
        // 1 + 2 + ... + 50 = 1275 instead of 50.
        seen[t] += take_dtype_promotions().size();
      }
    });
  // The threads hold references to these locals, so they must be joined before the counts are read
  // or the test returns.
  for (auto& th : threads) th.join();
  EXPECT_EQ(seen, (std::vector<std::size_t>{50, 0, 50, 0}));
  // With the last argument true, the value that was promoted above makes the build fail instead.
  auto strict = build_record_batch(cols, r, rows, false, true);
  EXPECT_EQ(strict.error().kind, movir::ModuleError::Kind::UnsupportedColumnTypeCombination);
}
