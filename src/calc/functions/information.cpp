// Information functions: the IS tests, N, NA, TYPE, ERROR.TYPE, ROW, COLUMN,
// ROWS, COLUMNS, SHEET, SHEETS, ISFORMULA, CELL and INFO.
#include <cmath>
#include <string>
#include <vector>

#include "calc/chars.h"
#include "calc/coerce.h"
#include "calc/grid.h"
#include "calc/registry.h"

namespace movir::calc {

namespace {

// The argument's value, an error result kept as an Error value.
Value info_value(const Arg& a, const EvalContext& ctx) {
  // A Lazy argument is not evaluated here: it reads as "#VALUE!". Since the result is an ordinary
  // Value, callers can inspect an error instead of stopping at it, which ISERROR, TYPE and
  // ERROR.TYPE depend on.
  if (a.kind == Arg::Kind::Lazy) return Value::error(ErrorCode::Value);
  return arg_value(a, ctx).into_value();
}

// First cell of an array; an array without cells counts as Empty.
Value top_left(Value v) {
  if (!v.is_array()) return v;
  const ArrayValue& a = v.as_array();
  // Guards the index below; the Empty it gives makes ISBLANK answer TRUE and N answer 0 for such
  // an array.
  if (a.cells.empty()) return Value();
  return a.cells[0];
}

// The Local or SheetArea reference of an argument, or null.
const Area* area_of(const Arg& a, const std::string** sheet = nullptr) { return reference_area(a, sheet); }

// First corner of an area: (row, column), 0-based.
std::pair<std::uint32_t, std::uint32_t> first_corner(const Area& a) {
  // Whole rows and whole columns carry only a line number, so the other coordinate is 0. Rows 3:5
  // have first_line 2 and give (2, 0).
  switch (a.kind) {
    case Area::Kind::Cell:
    case Area::Kind::Cells:
      return {a.first.row, a.first.col};
    case Area::Kind::Rows:
      return {a.first_line, 0};
    case Area::Kind::Columns:
      return {0, a.first_line};
  }
  return {0, 0};
}

// (rows, columns) an area spans.
std::pair<double, double> area_shape(const Area& a) {
  // The first operand is widened to double, so the whole sum is done in floating point. A1:A5
  // gives 4 - 0 + 1 = 5 rows and 1 column; rows 3:5 give 4 - 2 + 1 = 3 rows by the full sheet
  // width.
  switch (a.kind) {
    case Area::Kind::Cell:
      return {1, 1};
    case Area::Kind::Cells:
      return {double(a.last.row) - a.first.row + 1, double(a.last.col) - a.first.col + 1};
    case Area::Kind::Rows:
      return {double(a.last_line) - a.first_line + 1, double(kSheetCols)};
    case Area::Kind::Columns:
      return {double(kSheetRows), double(a.last_line) - a.first_line + 1};
  }
  return {1, 1};
}

// The test is a template argument, so each instance is a plain function with the handler signature
// the table stores. An error reaches the test as a value: ISNUMBER of an error is FALSE, not that
// error. Reading args[0] needs the table's min_args of 1.
template <bool (*Test)(const Value&)>
CalcResult is_test(const EvalContext& ctx, std::span<const Arg> args) {
  return Value::boolean(Test(top_left(info_value(args[0], ctx))));
}

bool test_blank(const Value& v) { return v.is_empty(); }
bool test_number(const Value& v) { return v.is_number(); }
bool test_text(const Value& v) { return v.is_text(); }
// The exact opposite of test_text, so empty values and errors also answer TRUE.
bool test_nontext(const Value& v) { return !v.is_text(); }
bool test_logical(const Value& v) { return v.is_boolean(); }
bool test_error(const Value& v) { return v.is_error(); }
// Together with test_na this splits the errors in two: for an error value exactly one of them is
// true, for other values neither is.
bool test_err(const Value& v) { return v.is_error() && v.as_error() != ErrorCode::NA; }
bool test_na(const Value& v) { return v.is_error() && v.as_error() == ErrorCode::NA; }

// Shared by ISEVEN and ISODD. Unlike the IS tests, it hands an argument that does not convert to a
// number back as that conversion's error, not as FALSE.
CalcResult parity(const EvalContext& ctx, std::span<const Arg> args, bool want_even) {
  Value v = info_value(args[0], ctx);
  auto n = value_to_number(v);
  if (!n) return n.error();
  // The fraction is dropped toward zero before the test, so 2.9 counts as 2 (even) and -3.7 as -3
  // (odd).
  double t = std::trunc(*n);
  // From 2^53 on, a double can no longer hold every whole number, so the parity of the stored
  // value need not be that of the number meant.
  if (std::fabs(t) >= 9007199254740992.0) return ErrorCode::Num;
  // fmod keeps the sign of its first operand: -3 gives -1, not 1. Comparing with 0 works for both
  // signs.
  bool even = std::fmod(t, 2.0) == 0.0;
  return Value::boolean(even == want_even);
}

CalcResult fn_iseven(const EvalContext& ctx, std::span<const Arg> args) { return parity(ctx, args, true); }
CalcResult fn_isodd(const EvalContext& ctx, std::span<const Arg> args) { return parity(ctx, args, false); }

// Looks only at what kind of argument was passed and never reads the cells, so a reference to a
// cell holding an error still answers TRUE.
CalcResult fn_isref(const EvalContext&, std::span<const Arg> args) {
  return Value::boolean(area_of(args[0]) != nullptr);
}

CalcResult fn_isformula(const EvalContext&, std::span<const Arg> args) {
  if (area_of(args[0])) return Value::boolean(false);
  return ErrorCode::Value;
}

CalcResult fn_na(const EvalContext&, std::span<const Arg>) { return ErrorCode::NA; }

CalcResult fn_n(const EvalContext& ctx, std::span<const Arg> args) {
  // Errors pass through unchanged and booleans become 1 or 0; text and empty values fall to the
  // default and give 0.
  Value v = top_left(info_value(args[0], ctx));
  switch (v.kind()) {
    case ValueKind::Number:
      return v;
    case ValueKind::Boolean:
      return Value::number(v.as_boolean() ? 1 : 0);
    case ValueKind::Error:
      return v;
    default:
      return Value::number(0);
  }
}

CalcResult fn_type(const EvalContext& ctx, std::span<const Arg> args) {
  // The value is deliberately not reduced with top_left, otherwise an array would report the type
  // of its first cell instead of 64. An error is likewise reported as 16 rather than returned.
  Value v = info_value(args[0], ctx);
  switch (v.kind()) {
    case ValueKind::Number:
    case ValueKind::Empty:
      return Value::number(1);
    case ValueKind::Text:
      return Value::number(2);
    case ValueKind::Boolean:
      return Value::number(4);
    case ValueKind::Error:
      return Value::number(16);
    case ValueKind::Array:
      return Value::number(64);
  }
  return Value::number(1);
}

CalcResult fn_error_type(const EvalContext& ctx, std::span<const Arg> args) {
  Value v = top_left(info_value(args[0], ctx));
  if (v.is_error()) {
    // Uses the numeric order of ErrorCode: values 0 to 6 become 1 to 7. Reordering the enumerators
    // changes what ERROR.TYPE returns. Later codes, like values that are not errors, end in
    // "#N/A".
    auto code = static_cast<int>(v.as_error());
    if (code <= 6) return Value::number(code + 1);
  }
  return ErrorCode::NA;
}

CalcResult row_or_column(const EvalContext& ctx, std::span<const Arg> args, bool row) {
  // Without an argument the answer is the formula's own cell; the context counts from 0, the
  // result from 1.
  if (args.empty()) return Value::number(double(row ? ctx.row : ctx.col) + 1);
  const Area* area = area_of(args[0]);
  if (!area) return ErrorCode::Ref;
  // Spreadsheets give every row (column) of the area where arrays are taken
  // (SUMPRODUCT(ROW(A1:A5)) is 15), and the first one where one value is.
  // In a formula that has a cell of its own, which of the two a place takes
  // the argument classes do not settle everywhere: it is left to the
  // application.
  auto [rows, cols] = area_shape(*area);
  const double count = row ? rows : cols;
  auto [r, c] = first_corner(*area);
  const double first = double(row ? r : c) + 1;
  // A single line has one answer in every mode, so it is settled before the mode checks:
  // ROW(B3:D3) is 3 even where longer areas are left uncomputed.
  if (count == 1) return Value::number(first);
  // Must come before the array_mode check, or a multi-line area in such a view would get its first
  // line as the result.
  if (ctx.view.cuts_references()) return leave_uncomputed(ctx);
  if (!ctx.array_mode) return Value::number(first);
  std::vector<Value> lines;
  // One Value is made per line, so a whole-column ROW in array mode builds as many values as the
  // sheet has rows.
  lines.reserve(std::size_t(count));
  for (double i = 0; i < count; ++i) lines.push_back(Value::number(first + i));
  const auto n = std::uint32_t(count);
  // ROW yields a vertical array and COLUMN a horizontal one: COLUMN(B2:D9) has first 2 and count
  // 3, giving 2, 3, 4 as one row by three columns.
  return make_array(array_from_values(std::move(lines), row ? n : 1, row ? 1 : n));
}

CalcResult fn_row(const EvalContext& ctx, std::span<const Arg> args) { return row_or_column(ctx, args, true); }
CalcResult fn_column(const EvalContext& ctx, std::span<const Arg> args) { return row_or_column(ctx, args, false); }

CalcResult rows_or_columns(const EvalContext& ctx, std::span<const Arg> args, bool rows) {
  const Arg& a = args[0];
  // A reference is answered from its corners without reading cells, so errors inside it do not
  // matter. For B2:D9, ROWS is 8 and COLUMNS is 3.
  if (const Area* area = area_of(a)) {
    auto [r, c] = area_shape(*area);
    return Value::number(rows ? r : c);
  }
  if (a.kind == Arg::Kind::Lazy) return ErrorCode::Value;
  CalcResult v = arg_value(a, ctx);
  if (!v) return v;
  const Value& val = v.value();
  if (val.is_error()) return val.as_error();
  // The size comes from the array's logical dimensions, not from the number of cells stored. A
  // single value, below, counts as one by one.
  if (val.is_array()) return Value::number(rows ? val.as_array().logical_rows() : val.as_array().logical_cols());
  return Value::number(1);
}

CalcResult fn_rows(const EvalContext& ctx, std::span<const Arg> args) { return rows_or_columns(ctx, args, true); }
CalcResult fn_columns(const EvalContext& ctx, std::span<const Arg> args) {
  return rows_or_columns(ctx, args, false);
}

CalcResult fn_sheet(const EvalContext& ctx, std::span<const Arg> args) {
  if (args.empty()) return Value::number(double(ctx.sheet) + 1);
  const Arg& a = args[0];
  switch (a.kind) {
    case Arg::Kind::Lazy:
    case Arg::Kind::References:
      return ErrorCode::Value;
    case Arg::Kind::Reference: {
      const std::string* sheet = nullptr;
      if (!area_of(a, &sheet)) return ErrorCode::NA;
      // A reference without a sheet name belongs to the formula's own sheet, so no lookup is
      // needed.
      if (!sheet) return Value::number(double(ctx.sheet) + 1);
      auto idx = ctx.view.find_sheet(*sheet);
      if (!idx) return ErrorCode::NA;
      return Value::number(double(*idx) + 1);
    }
    case Arg::Kind::Value: {
      // A plain value is turned into text and looked up as a sheet name; a number is therefore not
      // taken as a sheet position.
      auto text = value_to_text(a.value);
      if (!text) return text.error();
      auto idx = ctx.view.find_sheet(*text);
      if (!idx) return ErrorCode::NA;
      return Value::number(double(*idx) + 1);
    }
  }
  return ErrorCode::NA;
}

CalcResult fn_sheets(const EvalContext&, std::span<const Arg> args) {
  if (args.empty()) return ErrorCode::Error;  // the view cannot count sheets
  const Arg& a = args[0];
  if (a.kind == Arg::Kind::Reference) return area_of(a) ? CalcResult(Value::number(1)) : CalcResult(ErrorCode::Ref);
  return ErrorCode::Value;
}

CalcResult fn_cell(const EvalContext& ctx, std::span<const Arg> args) {
  auto info = value_to_text(info_value(args[0], ctx));
  if (!info) return info.error();
  // Copied out of the trimmed view because it is lowercased in place; " Row " then matches "row".
  std::string kind(trim_white_space(*info));
  for (char& c : kind) c = ascii_lower(c);

  // The formula's own cell is the default target. A second argument replaces row and column, but
  // the sheet only when the reference names one.
  std::uint32_t sheet = ctx.sheet, row = ctx.row, col = ctx.col;
  if (args.size() > 1) {
    const Arg& target = args[1];
    if (target.kind != Arg::Kind::Reference) return ErrorCode::Value;
    const std::string* sheet_name = nullptr;
    const Area* area = area_of(target, &sheet_name);
    if (!area) return ErrorCode::Ref;
    if (sheet_name) {
      auto idx = ctx.view.find_sheet(*sheet_name);
      if (!idx) return ErrorCode::Ref;
      sheet = *idx;
    }
    // The tie order must match the (row, column) pair. A larger area stands for its first corner,
    // so B3:D9 answers as B3.
    std::tie(row, col) = first_corner(*area);
  }

  if (kind == "col") return Value::number(double(col) + 1);
  if (kind == "row") return Value::number(double(row) + 1);
  // The address is built from row and column alone; the sheet resolved above does not appear in
  // it.
  if (kind == "address") return Value::text(cell_ref_to_a1(CellRef{row, std::uint16_t(col), true, true}));
  if (kind == "type" || kind == "contents") {
    std::optional<Value> v = ctx.view.cell_value(sheet, row, col);
    // A cell the view has no value for and one holding Empty are treated alike. The flag is also
    // what keeps the dereferences of v below from touching an absent value.
    bool blank = !v || v->is_empty();
    if (kind == "type") return Value::text(blank ? "b" : v->is_text() ? "l" : "v");
    if (blank) return Value::number(0);
    return std::move(*v);
  }
  return ErrorCode::Value;
}

CalcResult fn_info(const EvalContext& ctx, std::span<const Arg> args) {
  auto text = value_to_text(info_value(args[0], ctx));
  if (!text) return text.error();
  // This view points into the string held by text, which must stay alive while t is used.
  std::string_view t = trim_white_space(*text);
  if (t.empty()) return ErrorCode::NA;
  if (ascii_iequals(t, "system")) return Value::text("Windows");
  return ErrorCode::NA;
}

// The IS tests, N, ERROR.TYPE, ISEVEN and ISODD read a range in a
// recalculated cell as a scalar function does: its cell in the formula's row
// or column, "#VALUE!" outside it (which ISERROR answers TRUE); `evaluate`,
// without a cell, reads the top-left cell.
const FunctionSpec kInformation[] = {
    {.name = "ISBLANK", .handler = is_test<test_blank>, .min_args = 1, .max_args = 1, .takes_arrays = true,
     .intersected_args = arg_bit(0)},
    {.name = "ISNUMBER", .handler = is_test<test_number>, .min_args = 1, .max_args = 1, .takes_arrays = true,
     .intersected_args = arg_bit(0)},
    {.name = "ISTEXT", .handler = is_test<test_text>, .min_args = 1, .max_args = 1, .takes_arrays = true,
     .intersected_args = arg_bit(0)},
    {.name = "ISNONTEXT", .handler = is_test<test_nontext>, .min_args = 1, .max_args = 1, .takes_arrays = true,
     .intersected_args = arg_bit(0)},
    {.name = "ISLOGICAL", .handler = is_test<test_logical>, .min_args = 1, .max_args = 1, .takes_arrays = true,
     .intersected_args = arg_bit(0)},
    {.name = "ISERROR", .handler = is_test<test_error>, .min_args = 1, .max_args = 1, .takes_arrays = true,
     .intersected_args = arg_bit(0)},
    {.name = "ISERR", .handler = is_test<test_err>, .min_args = 1, .max_args = 1, .takes_arrays = true,
     .intersected_args = arg_bit(0)},
    {.name = "ISNA", .handler = is_test<test_na>, .min_args = 1, .max_args = 1, .takes_arrays = true,
     .intersected_args = arg_bit(0)},
    {.name = "ISREF", .handler = fn_isref, .min_args = 1, .max_args = 1, .takes_arrays = true,
     .reference_args = arg_bit(0)},
    {.name = "ISEVEN", .handler = fn_iseven, .min_args = 1, .max_args = 1, .takes_arrays = true,
     .intersected_args = arg_bit(0)},
    {.name = "ISODD", .handler = fn_isodd, .min_args = 1, .max_args = 1, .takes_arrays = true,
     .intersected_args = arg_bit(0)},
    {.name = "NA", .handler = fn_na, .min_args = 0, .max_args = 0},
    {.name = "N", .handler = fn_n, .min_args = 1, .max_args = 1, .takes_arrays = true, .intersected_args = arg_bit(0)},
    {.name = "TYPE", .handler = fn_type, .min_args = 1, .max_args = 1, .takes_arrays = true},
    {.name = "ERROR.TYPE", .handler = fn_error_type, .min_args = 1, .max_args = 1, .takes_arrays = true,
     .intersected_args = arg_bit(0)},
    {.name = "ROW", .handler = fn_row, .min_args = 0, .max_args = 1, .takes_arrays = true,
     .reference_args = arg_bit(0)},
    {.name = "COLUMN", .handler = fn_column, .min_args = 0, .max_args = 1, .takes_arrays = true,
     .reference_args = arg_bit(0)},
    {.name = "ROWS", .handler = fn_rows, .min_args = 1, .max_args = 1, .takes_arrays = true},
    {.name = "COLUMNS", .handler = fn_columns, .min_args = 1, .max_args = 1, .takes_arrays = true},
    {.name = "SHEET", .handler = fn_sheet, .min_args = 0, .max_args = 1, .takes_arrays = true},
    {.name = "SHEETS", .handler = fn_sheets, .min_args = 0, .max_args = 1, .takes_arrays = true},
    {.name = "ISFORMULA", .handler = fn_isformula, .min_args = 1, .max_args = 1, .takes_arrays = true},
    {.name = "CELL", .handler = fn_cell, .min_args = 1, .max_args = 2, .is_volatile = true, .takes_arrays = true},
    {.name = "INFO", .handler = fn_info, .min_args = 1, .max_args = 1, .is_volatile = true},
};

}  // namespace

// The table is the single source for registration: a handler not listed there is unreachable from
// formulas, and its argument limits and array flags are taken from its row.
void register_information_functions(FunctionMap& map) {
  for (const FunctionSpec& spec : kInformation) insert_function(map, spec);
}

}  // namespace movir::calc
