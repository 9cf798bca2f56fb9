// Criteria and conditional aggregates: SUMIF, COUNTIF, AVERAGEIF, SUMIFS,
// COUNTIFS and AVERAGEIFS, and the criteria matcher they share with the
// other families (criteria.h).
//
// Sums add Number cells only; an error cell in a tested range fails its test
// and never ends the function. A SUMIF/AVERAGEIF sum reference of another
// shape is read from its top-left cell in the shape of the range. A
// criterion given as an array is computed once per element, giving the array
// of the results.
#include "calc/functions/criteria.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "calc/chars.h"
#include "calc/coerce.h"
#include "calc/functions/math_family.h"
#include "calc/functions/text/value_text.h"
#include "calc/grid.h"
#include "util/ascii.h"

namespace movir::calc {

namespace {

using Op = CriterionOp;

// Whether a pattern holds "*" or "?" not escaped by "~".
bool holds_wildcard(std::string_view pattern) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '~') {
      ++i;
      continue;
    }
    if (pattern[i] == '*' || pattern[i] == '?') return true;
  }
  return false;
}

// The text a cell is matched by: numbers in general form, booleans
// TRUE/FALSE, an error its literal, blank the empty text.
std::string text_form(const Value& cell) {
  if (cell.is_error()) return std::string(error_code_text(cell.as_error()));
  if (cell.is_empty()) return {};
  auto t = value_to_text(cell);
  return t ? std::move(*t) : std::string();
}


// Numbers compare as the comparison operators do: 0.1+0.2 equals 0.3.
Ordering order_against(double x, const Criterion& c) { return compare_numbers(x, c.number, NumberOrder::Tolerant); }

bool equal_test(const Value& cell, const Criterion& c) {
  if (c.numeric) {
    if (cell.is_number()) return order_against(cell.as_number(), c) == Ordering::Equal;
    return c.numeric_from_text && cell.is_text() && ascii::iequals(cell.as_text(), c.text);
  }
  if (c.text.empty()) {
    if (cell.is_empty()) return true;
    return cell.is_text() && cell.as_text().empty();
  }
  // A pattern never selects a blank cell, even one that "*" would match.
  if (cell.is_empty() && c.has_wildcard) return false;
  return wildcard_match(c.text, text_form(cell));
}

// The operand text as a number wherever VALUE reads it as one: plain
// numbers, percentages, times of day and dates (">=2024-01-15", ">=50%",
// "<12:00"); the cells of the range are not read this way.
std::optional<double> operand_number(std::string_view s, bool date1904) {
  auto x = text::value_text_number(s, date1904);
  if (!x) return std::nullopt;
  return *x;
}

}  // namespace

Result<Criterion, ErrorCode> parse_criteria(const Value& v, bool date1904) {
  Criterion c;
  // A number given as the criterion is the number itself: its 15-digit text
  // would turn 1000000000000001 into 1E+15, which the whole-number rule of
  // the comparison then keeps apart from the cell it came from.
  // A criterion that is an empty cell is the number 0, which selects the
  // cells holding 0 and, as any number, no blank cell.
  if (v.is_number() || v.is_empty()) {
    c.numeric = true;
    c.number = v.is_number() ? v.as_number() : 0.0;
    return c;
  }
  auto t = value_to_text(v);
  if (!t) return err(t.error());
  std::string_view s = trim_white_space(*t);
  if (s.size() >= 2 && (s.starts_with("<=") || s.starts_with(">=") || s.starts_with("<>"))) {
    c.op = s[0] == '<' ? (s[1] == '=' ? Op::Le : Op::Ne) : Op::Ge;
    s.remove_prefix(2);
  } else if (!s.empty() && (s[0] == '<' || s[0] == '=' || s[0] == '>')) {
    c.op = s[0] == '<' ? Op::Lt : s[0] == '=' ? Op::Eq : Op::Gt;
    s.remove_prefix(1);
  }
  s = trim_white_space(s);
  if (auto n = operand_number(s, date1904)) {
    c.numeric = true;
    c.number = *n;
    if (v.is_text()) {
      c.numeric_from_text = true;
      c.text = std::string(s);
    }
  } else {
    c.text = std::string(s);
    c.text_value = Value::text(s);
    c.has_wildcard = holds_wildcard(s);
  }
  return c;
}

bool holds(CriterionOp op, Ordering o) {
  switch (op) {
    case Op::Eq: return o == Ordering::Equal;
    case Op::Ne: return o != Ordering::Equal;
    case Op::Lt: return o == Ordering::Less;
    case Op::Le: return o != Ordering::Greater;
    case Op::Gt: return o == Ordering::Greater;
    case Op::Ge: return o != Ordering::Less;
  }
  return false;
}

bool criteria_matches(const Value& cell, const Criterion& c) {
  switch (c.op) {
    case Op::Eq:
      return equal_test(cell, c);
    case Op::Ne:
      return !equal_test(cell, c);
    default:
      break;
  }
  if (cell.is_error()) return false;
  if (c.numeric) {
    if (!cell.is_number()) return false;
    return holds(c.op, order_against(cell.as_number(), c));
  }
  // An ordering against a text, even an empty one, tests Text cells only.
  if (!cell.is_text()) return false;
  auto o = compare_values(cell, c.text_value);
  return o && holds(c.op, *o);
}

Result<StoredCells, ErrorCode> criteria_range(const EvalContext& ctx, const Arg& a) {
  if (a.kind == Arg::Kind::Value && !a.from_reference) {
    if (a.value.is_error()) return err(a.value.as_error());
    return err(ErrorCode::Value);
  }
  return arg_stored_cells(ctx, a);
}

Result<CriteriaSlot, ErrorCode> read_criteria(const EvalContext& ctx, const Arg& arg) {
  CalcResult v = arg_value(arg, ctx);
  if (!v) return err(v.error());
  CriteriaSlot slot;
  slot.date1904 = ctx.date1904;
  if (v.value().is_array()) {
    slot.array = std::move(v).value();
    return slot;
  }
  auto c = parse_criteria(v.value(), ctx.date1904);
  if (!c) return err(c.error());
  slot.crit = std::move(*c);
  return slot;
}

Result<Conditions, ErrorCode> read_conditions(const EvalContext& ctx, std::span<const Arg> args, std::size_t first,
                                              const StoredCells* shape) {
  Conditions out;
  out.ranges.reserve(args.size() / 2);
  out.slots.reserve(args.size() / 2);
  for (std::size_t i = first; i + 1 < args.size(); i += 2) {
    auto g = criteria_range(ctx, args[i]);
    if (!g) return err(g.error());
    if (shape && !g->same_shape(*shape)) return err(ErrorCode::Value);
    auto slot = read_criteria(ctx, args[i + 1]);
    if (!slot) return err(slot.error());
    out.ranges.push_back(std::move(*g));
    out.slots.push_back(std::move(*slot));
  }
  return out;
}

}  // namespace movir::calc

namespace movir::calc::math {

namespace {

using Args = std::span<const Arg>;

// The top-left cell of a written area.
std::pair<std::uint32_t, std::uint32_t> top_left(const Area& a) {
  switch (a.kind) {
    case Area::Kind::Rows: return {a.first_line, 0};
    case Area::Kind::Columns: return {0, a.first_line};
    default: return {a.first.row, a.first.col};
  }
}

// The sum range of SUMIF/AVERAGEIF: of another shape, a range (written, or
// handed on by a function that returns references) is read again from its
// top-left cell in the range's shape, clipped at the sheet's edge (the
// positions past it blank); a value of another shape is "#VALUE!".
Result<StoredCells, ErrorCode> sum_range(const EvalContext& ctx, const Arg& a, const StoredCells& range) {
  auto g = criteria_range(ctx, a);
  if (!g || g->same_shape(range)) return g;
  auto last = [&](std::uint32_t first, std::uint32_t extent, std::uint32_t limit) {
    return std::uint32_t(std::min<std::uint64_t>(std::uint64_t(first) + extent - 1, limit - 1));
  };
  Result<StoredCells, ErrorCode> out = err(ErrorCode::Value);
  if (is_range_value(a)) {
    const ArrayValue& arr = a.value.as_array();
    const std::uint32_t r0 = arr.origin_row, c0 = arr.origin_col;
    CalcResult v = ctx.view.range_values(arr.origin_sheet, r0, last(r0, range.rows, kSheetRows), std::uint16_t(c0),
                                         std::uint16_t(last(c0, range.cols, kSheetCols)));
    if (!v) return err(v.error());
    out = stored_cells_of_value(std::move(v).value());
  } else {
    const std::string* sheet = nullptr;
    const Area* area = reference_area(a, &sheet);
    if (!area) return err(ErrorCode::Value);
    auto [r0, c0] = top_left(*area);
    std::uint32_t r1 = last(r0, range.rows, kSheetRows), c1 = last(c0, range.cols, kSheetCols);
    Area cells;
    if (r0 == 0 && r1 == kSheetRows - 1)
      cells = Area::columns(c0, c1);
    else if (c0 == 0 && c1 == kSheetCols - 1)
      cells = Area::rows(r0, r1);
    else
      cells = Area::cells(CellRef{r0, std::uint16_t(c0)}, CellRef{r1, std::uint16_t(c1)});
    Reference ref = sheet ? Reference(SheetAreaRef{*sheet, cells}) : Reference(LocalRef{cells});
    out = arg_stored_cells(ctx, reference_to_arg(ref));
  }
  if (out) {
    out->rows = range.rows;
    out->cols = range.cols;
  }
  return out;
}

CalcResult single_if(const EvalContext& ctx, Args args, Gather how) {
  Conditions conditions;
  auto range = criteria_range(ctx, args[0]);
  if (!range) return range.error();
  auto slot = read_criteria(ctx, args[1]);
  if (!slot) return slot.error();
  conditions.ranges.push_back(std::move(*range));
  conditions.slots.push_back(std::move(*slot));
  if (how == Gather::Count) return gather_matches(conditions, nullptr, how);
  if (args.size() < 3) return gather_matches(conditions, &conditions.ranges[0], how);
  auto sums = sum_range(ctx, args[2], conditions.ranges[0]);
  if (!sums) return sums.error();
  return gather_matches(conditions, &*sums, how);
}

CalcResult multi_ifs(const EvalContext& ctx, Args args, Gather how) {
  auto sums = criteria_range(ctx, args[0]);
  if (!sums) return sums.error();
  if (args.size() % 2 == 0) return ErrorCode::Value;
  auto conditions = read_conditions(ctx, args, 1, &*sums);
  if (!conditions) return conditions.error();
  return gather_matches(*conditions, &*sums, how);
}

}  // namespace

CalcResult countif(const EvalContext& ctx, Args args) { return single_if(ctx, args, Gather::Count); }

CalcResult countifs(const EvalContext& ctx, Args args) {
  if (args.size() % 2 != 0) return ErrorCode::Value;
  // Every pair is read before the shapes are compared.
  auto conditions = read_conditions(ctx, args, 0, nullptr);
  if (!conditions) return conditions.error();
  for (const StoredCells& g : conditions->ranges)
    if (!g.same_shape(conditions->ranges[0])) return ErrorCode::Value;
  return gather_matches(*conditions, nullptr, Gather::Count);
}

CalcResult sumif(const EvalContext& ctx, Args args) { return single_if(ctx, args, Gather::Sum); }
CalcResult averageif(const EvalContext& ctx, Args args) { return single_if(ctx, args, Gather::Average); }
CalcResult sumifs(const EvalContext& ctx, Args args) { return multi_ifs(ctx, args, Gather::Sum); }
CalcResult averageifs(const EvalContext& ctx, Args args) { return multi_ifs(ctx, args, Gather::Average); }

}  // namespace movir::calc::math
