/*
 * Turns the stored cells of one column into an Arrow array. Each dtype has a reading function that
 * gives a cell's value or nothing, and build_arrow_column walks the selected rows once, passing
 * those readings to the matching Arrow builder and writing nulls where there is none. The same
 * walk can list the rows it could not read and set the misfit flag, which tells the caller that a
 * guessed dtype does not hold the cells. string_column_bytes is a separate pass to run before a
 * string build, and cell_debug renders a cell for error messages.
 */
#include "reading/arrowcol.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "reading/calendar.h"
#include "reading/column_info.h"
#include "util/shortest.h"
#include "util/numparse.h"
#include "util/unicode.h"
#include "util/utf8.h"

namespace movir::reading {

using namespace movir::formats;

namespace {

// Casting an out-of-range double to an integer is undefined in C++, so the limits are tested
// before the cast. The upper literal rounds to 2^63 as a double, the first value that does not
// fit, hence >= and not >. 1e19 gives the largest int64, and NaN gives 0.
std::int64_t clamp_to_i64(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (x <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(x);
}

// An optional "-" then ASCII digits, the whole text, within 64 bits.
std::optional<std::int64_t> strict_integer(std::string_view s) {
  // A leading plus is turned away before the parser sees it, so "+5" has no integer reading.
  if (s.empty() || s[0] == '+') return std::nullopt;
  return num::parse_i64(s);
}

// Empty text counts as blank too, so "" and "   " are treated alike under whitespace_as_null.
bool is_blank_text(std::string_view s) { return unicode::trim_white_space(s).empty(); }

}  // namespace

// These types must agree with the builders chosen in build_arrow_column: the batch code takes a
// field's type from here and its array from there.
arrow::DataType dtype_to_arrow(DType d) {
  switch (d) {
    case DType::Null: return arrow::DataType::null();
    case DType::Int: return arrow::DataType::int64();
    case DType::Float: return arrow::DataType::float64();
    case DType::String: return arrow::DataType::utf8();
    case DType::Bool: return arrow::DataType::boolean();
    case DType::DateTime: return arrow::DataType::timestamp(arrow::TimeUnit::Milli);
    case DType::Date: return arrow::DataType::date32();
    case DType::Duration: return arrow::DataType::duration(arrow::TimeUnit::Milli);
  }
  return arrow::DataType::null();
}

// Nullable is fixed at true because no cell has been read at this point; the batch builders set
// the flag from the finished array instead.
arrow::Field dtype_to_field(const ColumnInfo& c) { return arrow::Field{c.name, dtype_to_arrow(c.dtype), true}; }

// Nine digits are printed first and then trimmed: 1.5 goes from "1.500000000" to "1.5", and 100
// from "100.000000000" to "100." to "100". The zero loop stops at the point, so zeros of the
// integer part survive. A magnitude too small for nine digits ends as "0" or "-0".
std::string float_to_text(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  // The largest double has 309 integer digits; with sign, point and nine decimals that is 320
  // characters, so the conversion cannot run out of room and its error code is not tested.
  char buf[400];
  const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 9);
  std::string out(buf, res.ptr);
  while (!out.empty() && out.back() == '0') out.pop_back();
  while (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

// The view points at the range's stored text, a literal or `scratch`, so it must be used before
// `scratch` is written again. A caller that loops over cells can reuse one `scratch` for all of
// them.
std::optional<std::string_view> cell_to_text(const Range& range, const Cell& c, std::string& scratch) {
  switch (c.kind) {
    case CellKind::Int: scratch = std::to_string(c.i); return std::string_view(scratch);
    case CellKind::Float: scratch = float_to_text(c.f); return std::string_view(scratch);
    case CellKind::String:
    case CellKind::SharedString:
    case CellKind::DateTimeIso: {
      const std::string_view t = range.text(c);
      // Valid text is returned without a copy; only text with broken UTF-8 is repaired into
      // `scratch`.
      if (utf8::valid(t)) return t;
      scratch = utf8::lossy(t);
      return std::string_view(scratch);
    }
    case CellKind::Bool: return std::string_view(c.bool_value() ? "true" : "false");
    case CellKind::DateTime: {
      const auto ms = datetime_reading(range, c);
      if (!ms) return std::nullopt;
      scratch = calendar::date_time_text(*ms);
      return std::string_view(scratch);
    }
    default: return std::nullopt;
  }
}

std::optional<std::int64_t> int_reading(const Range& range, const Cell& c) {
  switch (c.kind) {
    case CellKind::Int: return c.i;
    // Rounds toward zero, so 2.9 reads as 2 and -2.9 as -2. NaN and values beyond 64 bits still
    // get a reading from clamp_to_i64, so they never show up as nulls or unreadable cells.
    case CellKind::Float: return clamp_to_i64(std::trunc(c.f));
    case CellKind::String:
    case CellKind::SharedString: return strict_integer(range.text(c));
    case CellKind::Bool: return c.bool_value() ? 1 : 0;
    default: return std::nullopt;
  }
}

std::optional<double> float_reading(const Range& range, const Cell& c) {
  switch (c.kind) {
    // Integers beyond 2^53 in magnitude may lose their low digits here.
    case CellKind::Int: return static_cast<double>(c.i);
    case CellKind::Float: return c.f;
    case CellKind::String:
    case CellKind::SharedString: return num::parse_f64(range.text(c));
    case CellKind::Bool: return c.bool_value() ? 1.0 : 0.0;
    default: return std::nullopt;
  }
}

// Text has no boolean reading, not even "true", which is why no range is needed to look it up.
std::optional<bool> bool_reading(const Cell& c) {
  switch (c.kind) {
    case CellKind::Int: return c.i != 0;
    case CellKind::Float: return c.f != 0.0;  // NaN reads true
    case CellKind::Bool: return c.bool_value();
    default: return std::nullopt;
  }
}

// Only a DateTime cell brings its own 1904 flag; plain numbers are read as serials with the flag
// off. Ordinary strings have no reading, even when they look like dates.
std::optional<std::int64_t> datetime_reading(const Range& range, const Cell& c) {
  switch (c.kind) {
    case CellKind::Int: return calendar::serial_to_millis(static_cast<double>(c.i), false);
    case CellKind::Float: return calendar::serial_to_millis(c.f, false);
    case CellKind::DateTime: return calendar::serial_to_millis(c.f, c.date1904 != 0);
    case CellKind::DateTimeIso: return calendar::parse_iso_date_time(range.text(c));
    default: return std::nullopt;
  }
}

std::optional<std::int32_t> date_reading(const Range& range, const Cell& c) {
  std::optional<std::int64_t> days;
  // An ISO text that does not parse as a date-time gets a second try as a bare date; the other
  // kinds have only the first route.
  if (const auto ms = datetime_reading(range, c)) days = calendar::day_of(*ms);
  else if (c.kind == CellKind::DateTimeIso) days = calendar::parse_iso_date(range.text(c));
  // The day count is kept in 64 bits until it is known to fit Arrow's 32-bit date, so a far-off
  // day becomes absent instead of wrapping.
  if (!days || *days < std::numeric_limits<std::int32_t>::min() || *days > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(*days);
}

std::optional<std::int64_t> duration_reading(const Range& range, const Cell& c) {
  if (c.kind == CellKind::DateTime) {
    // The cell's number counts days: 0.5 becomes 43,200,000 ms. The 1904 flag plays no part, since
    // a length of time has no starting date.
    const double scaled = std::round(c.f * static_cast<double>(calendar::kMsPerDay));
    // Unlike int_reading, a value out of range has no reading here and is not held at the limit.
    if (std::isnan(scaled) || scaled >= 9223372036854775807.0 || scaled <= -9223372036854775808.0) return std::nullopt;
    return static_cast<std::int64_t>(scaled);
  }
  if (c.kind == CellKind::DurationIso) return calendar::parse_iso_time_duration(range.text(c));
  return std::nullopt;
}

Result<arrow::BufferPtr, std::string> SharedZeros::get() {
  if (!zeros_) {
    // The cap keeps the size computation below from overflowing: 2^56 rows at eight bytes each is
    // 2^59.
    if (rows_ < 0 || rows_ > (std::int64_t{1} << 56)) return err("row count " + std::to_string(rows_) + " is out of range");
    arrow::MutableBuffer m;
    // One slot more than there are rows, because a string array has one offset more than its rows.
    // Ten rows take 88 bytes, enough for eight-byte values as well.
    m.resize(static_cast<std::size_t>(rows_ + 1) * 8);  // new bytes are zero
    zeros_ = m.finish();
  }
  return zeros_;
}

// Text is counted once per cell that shows it, as the array will hold it: a five-byte shared
// string in 1,000 cells adds 5,000.
std::uint64_t string_column_bytes(const Range& range, std::uint64_t column, const RowSelection& rows,
                                  bool whitespace_as_null) {
  std::uint64_t total = 0;
  std::string scratch;
  rows.for_each_stored(range, column, [&](std::uint64_t, std::uint64_t, const Cell& c) {
    std::optional<std::string_view> text;
    // A stored text counts as it is stored: checking every copy a cell shows
    // for invalid UTF-8 would read the same text once per cell.
    if (c.is_text() || c.kind == CellKind::DateTimeIso) text = range.text(c);
    else text = cell_to_text(range, c, scratch);
    // This test must stay in step with the String case of build_arrow_column, which writes a null
    // for the same blank texts.
    if (text && !(whitespace_as_null && is_blank_text(*text))) total += text->size();
  });
  return total;
}

// `zeros` must have been made for the same number of rows as `rows`. `unreadable` is appended to
// and not cleared, so a caller that reuses it across columns has to empty it first.
Result<BuiltColumn, std::string> build_arrow_column(DType dtype, const Range& range, std::uint64_t column,
                                                    const RowSelection& rows, bool whitespace_as_null, bool guessed,
                                                    SharedZeros* zeros, std::vector<std::uint64_t>* unreadable) {
  BuiltColumn out;
  const auto n = static_cast<std::int64_t>(rows.size());
  if (dtype == DType::Null) {
    out.array = arrow::Array::nulls(n);
    // A Null column holds no values to test one by one, so the misfit comes from looking for a
    // dtype over all the selected rows.
    out.misfit = guessed && full_column_dtype(range, column, rows, whitespace_as_null).has_value();
    return out;
  }
  // A column without a cell in the selected rows is all nulls and cannot
  // misfit: it shares the batch's zero buffer rather than filling its own,
  // so the empty columns between a sheet's far corners cost nothing.
  const std::uint64_t span_begin = rows.is_run ? rows.start : (rows.rows.empty() ? 0 : rows.rows.front());
  const std::uint64_t span_end = rows.is_run ? rows.end : (rows.rows.empty() ? 0 : rows.rows.back() + 1);
  if (zeros && n > 0 && !range.any_in_column(column, span_begin, span_end)) {
    auto buffer = zeros->get();
    if (!buffer) return err(std::move(buffer).error());
    auto array = arrow::Array::all_null(dtype_to_arrow(dtype), n, *buffer);
    if (!array) return err(std::move(array).error());
    out.array = std::move(array).value();
    return out;
  }
  // Whether a present cell that is no fit for a guessed column marks it:
  // int, float and boolean columns test every cell against the dtype's set,
  // the others only the cells without a reading.
  const bool set_checked = dtype == DType::Int || dtype == DType::Float || dtype == DType::Bool;
  // The set test is needed because a reading can exist and still lose something: a Float cell of
  // 2.5 reads as 2 in an Int column. One misfit settles the question, so later cells are skipped.
  auto check = [&](const Cell& c, bool has_value) {
    if (!guessed || out.misfit || c.kind == CellKind::Empty) return;
    if (set_checked || !has_value) {
      auto d = guess_cell_dtype(range, c, whitespace_as_null);
      if (!d) return;
      if (set_checked ? !guessed_dtype_fits(dtype, *d) : *d != DType::Null) out.misfit = true;
    }
  };
  // One pass over the stored cells of the selected rows, in order: the rows
  // between them are nulls, appended a run at a time.
  auto fill = [&](auto& builder, auto reading) -> Result<BuiltColumn, std::string> {
    // `k` is the position within the selection, `r` the row in the range. With cells at positions
    // 2 and 5 of seven rows, the builder gets two nulls, a value, two nulls, a value and one last
    // null.
    std::uint64_t next = 0;
    rows.for_each_stored(range, column, [&](std::uint64_t k, std::uint64_t r, const Cell& cell) {
      builder.append_nulls(static_cast<std::int64_t>(k - next));
      next = k + 1;
      const auto v = reading(cell);
      if (v) builder.append(*v);
      else builder.append_null();
      if (!v && unreadable && cell.kind != CellKind::Empty) unreadable->push_back(r);
      check(cell, v.has_value());
    });
    // Without these trailing nulls the array would be shorter than the batch's row count.
    builder.append_nulls(n - static_cast<std::int64_t>(next));
    auto array = builder.finish();
    if (!array) return err(std::move(array).error());
    out.array = std::move(array).value();
    return out;
  };
  switch (dtype) {
    case DType::Int: {
      arrow::Int64Builder b(n);
      return fill(b, [&](const Cell& c) { return int_reading(range, c); });
    }
    case DType::Float: {
      arrow::Float64Builder b(n);
      return fill(b, [&](const Cell& c) { return float_reading(range, c); });
    }
    case DType::Bool: {
      arrow::BooleanBuilder b(n);
      return fill(b, [&](const Cell& c) { return bool_reading(c); });
    }
    case DType::DateTime: {
      arrow::TimestampBuilder b(arrow::TimeUnit::Milli, {}, n);
      return fill(b, [&](const Cell& c) { return datetime_reading(range, c); });
    }
    case DType::Date: {
      arrow::Date32Builder b(n);
      return fill(b, [&](const Cell& c) { return date_reading(range, c); });
    }
    case DType::Duration: {
      arrow::DurationBuilder b(arrow::TimeUnit::Milli, n);
      return fill(b, [&](const Cell& c) { return duration_reading(range, c); });
    }
    case DType::String: {
      // Text has its own loop because a blank turned into a null is not an unreadable cell.
      // `check` is not called, so a string column never reports a misfit.
      arrow::Utf8Builder b(n, 1024);
      std::string scratch;
      std::uint64_t next = 0;
      rows.for_each_stored(range, column, [&](std::uint64_t k, std::uint64_t r, const Cell& cell) {
        b.append_nulls(static_cast<std::int64_t>(k - next));
        next = k + 1;
        const auto text = cell_to_text(range, cell, scratch);
        if (!text && unreadable && cell.kind != CellKind::Empty) unreadable->push_back(r);
        if (!text || (whitespace_as_null && is_blank_text(*text))) b.append_null();
        else b.append(*text);
      });
      b.append_nulls(n - static_cast<std::int64_t>(next));
      auto array = b.finish();
      if (!array) return err(std::move(array).error());
      out.array = std::move(array).value();
      return out;
    }
    // The Null dtype has already returned at the top of the function.
    case DType::Null: break;
  }
  return out;
}

namespace {

// Shortest round-trip digits with at least one fraction digit, in exponent
// form from 1e16 up and below 1e-4.
std::string float_debug(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  // Zero is settled first, since it would otherwise fall below 1e-4 and take the exponent form.
  if (x == 0) return std::signbit(x) ? "-0.0" : "0.0";
  const shortest::Digits d = shortest::decompose(x);
  std::string out = d.negative ? "-" : "";
  const std::string digits(d.digits, static_cast<std::size_t>(d.count));
  const double mag = std::fabs(x);
  // `d.point` counts the digits before the decimal point, so the exponent is one less: 1.5e20 has
  // digits "15" and point 21. A single digit gets no fraction here, as in "1e16".
  if (mag >= 1e16 || mag < 1e-4) {
    out += digits[0];
    if (d.count > 1) out += "." + digits.substr(1);
    return out + "e" + std::to_string(d.point - 1);
  }
  // The three plain forms: 0.00123 has digits "123" and point -2, so two zeros go in front; 1500
  // has "15" and point 4, giving "1500.0"; 12.5 has "125" and point 2, split after "12".
  if (d.point <= 0) return out + "0." + std::string(static_cast<std::size_t>(-d.point), '0') + digits;
  if (d.point >= d.count) return out + digits + std::string(static_cast<std::size_t>(d.point - d.count), '0') + ".0";
  return out + digits.substr(0, static_cast<std::size_t>(d.point)) + "." + digits.substr(static_cast<std::size_t>(d.point));
}

}  // namespace

std::string cell_debug(const Range& range, const Cell& c) {
  switch (c.kind) {
    case CellKind::Empty: return "Empty";
    case CellKind::Int: return "Int(" + std::to_string(c.i) + ")";
    case CellKind::Float: return "Float(" + float_debug(c.f) + ")";
    case CellKind::String: return "String(" + debug_quote(utf8::lossy(range.text(c))) + ")";
    case CellKind::SharedString: return "SharedString(" + debug_quote(utf8::lossy(range.text(c))) + ")";
    case CellKind::Bool: return c.bool_value() ? "Bool(true)" : "Bool(false)";
    case CellKind::DateTime:
      return "DateTime(ExcelDateTime { value: " + float_debug(c.f) + ", datetime_type: " +
             (c.date_time_kind() == DateTimeKind::Duration ? "TimeDelta" : "DateTime") +
             ", is_1904: " + (c.date1904 ? "true" : "false") + " })";
    case CellKind::DateTimeIso: return "DateTimeIso(" + debug_quote(range.text(c)) + ")";
    case CellKind::DurationIso: return "DurationIso(" + debug_quote(range.text(c)) + ")";
    case CellKind::Error: return "Error(" + std::string(cell_error_name(c.error_kind())) + ")";
  }
  return "Empty";
}

}  // namespace movir::reading
