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

Result<SizedGrid, ErrorCode> criteria_range(const EvalContext& ctx, const Arg& a) {
  if (a.kind == Arg::Kind::Value && !a.from_reference) {
    if (a.value.is_error()) return err(a.value.as_error());
    return err(ErrorCode::Value);
  }
  return arg_to_sized_grid(ctx, a);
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
                                              const SizedGrid* shape) {
  Conditions out;
  out.grids.reserve(args.size() / 2);
  out.slots.reserve(args.size() / 2);
  for (std::size_t i = first; i + 1 < args.size(); i += 2) {
    auto g = criteria_range(ctx, args[i]);
    if (!g) return err(g.error());
    if (shape && !g->same_shape(*shape)) return err(ErrorCode::Value);
    auto slot = read_criteria(ctx, args[i + 1]);
    if (!slot) return err(slot.error());
    out.grids.push_back(std::move(*g));
    out.slots.push_back(std::move(*slot));
  }
  return out;
}

bool all_match(std::span<const SizedGrid> grids, Criteria crits, std::uint32_t r, std::uint32_t c) {
  for (std::size_t k = 0; k < grids.size(); ++k)
    if (!criteria_matches(grids[k].at(r, c), *crits[k])) return false;
  return true;
}

CalcResult per_criterion(std::span<const CriteriaSlot> slots, const std::function<CalcResult(Criteria)>& total) {
  std::vector<const Criterion*> crits(slots.size());
  bool any = false;
  std::uint32_t rows = 1, cols = 1;
  for (std::size_t k = 0; k < slots.size(); ++k) {
    crits[k] = &slots[k].crit;
    if (!slots[k].lifted()) continue;
    const ArrayValue& a = slots[k].array.as_array();
    if (a.rows == 0 || a.cols == 0) return ErrorCode::Value;
    any = true;
    rows = std::max(rows, a.rows);
    cols = std::max(cols, a.cols);
  }
  if (!any) return total(Criteria(crits));
  if (std::uint64_t(rows) * cols > MAX_ARRAY_CELLS) return ErrorCode::Value;
  std::vector<Criterion> parsed(slots.size());
  std::vector<Value> cells;
  cells.reserve(std::size_t(rows) * cols);
  for (std::uint32_t r = 0; r < rows; ++r) {
    for (std::uint32_t c = 0; c < cols; ++c) {
      std::optional<ErrorCode> failed;
      for (std::size_t k = 0; k < slots.size() && !failed; ++k) {
        if (!slots[k].lifted()) continue;
        const ArrayValue& a = slots[k].array.as_array();
        if ((a.rows != 1 && r >= a.rows) || (a.cols != 1 && c >= a.cols)) {
          failed = ErrorCode::NA;
          break;
        }
        auto p = parse_criteria(a.at(a.rows == 1 ? 0 : r, a.cols == 1 ? 0 : c), slots[k].date1904);
        if (!p) {
          failed = p.error();
          break;
        }
        parsed[k] = std::move(*p);
        crits[k] = &parsed[k];
      }
      cells.push_back(failed ? Value::error(*failed) : total(Criteria(crits)).into_value());
    }
  }
  return make_array(array_from_values(std::move(cells), rows, cols));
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

// The cells of a sheet from a top-left cell in the range's shape, clipped at
// the sheet's edge (the cells past it blank), as a grid of that shape.
Result<SizedGrid, ErrorCode> resized(const CalcResult& v, const SizedGrid& range) {
  if (!v) return err(v.error());
  SizedGrid out;
  const Value& val = v.value();
  if (val.is_array()) {
    const ArrayValue& arr = val.as_array();
    out.stored = ValueGrid{arr.cells, arr.rows, arr.cols};
  } else {
    out.stored = ValueGrid{{val}, 1, 1};
  }
  out.rows = range.rows;
  out.cols = range.cols;
  return out;
}

// The sum range of SUMIF/AVERAGEIF: of another shape, a range (written, or
// handed on by a function that returns references) is read again from its
// top-left cell in the range's shape; a value of another shape is "#VALUE!".
Result<SizedGrid, ErrorCode> sum_grid(const EvalContext& ctx, const Arg& a, const SizedGrid& range) {
  auto g = criteria_range(ctx, a);
  if (!g) return g;
  if (g->same_shape(range)) return g;
  auto last = [&](std::uint32_t first, std::uint32_t extent, std::uint32_t limit) {
    return std::uint32_t(std::min<std::uint64_t>(std::uint64_t(first) + extent - 1, limit - 1));
  };
  if (is_range_value(a)) {
    const ArrayValue& arr = a.value.as_array();
    const std::uint32_t r0 = arr.origin_row, c0 = arr.origin_col;
    return resized(ctx.view.range_values(arr.origin_sheet, r0, last(r0, range.rows, kSheetRows), std::uint16_t(c0),
                                         std::uint16_t(last(c0, range.cols, kSheetCols))),
                   range);
  }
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
  return resized(ctx.view.reference_value(ctx.sheet, ref), range);
}

// Adds a Number cell standing for `times` positions; an error at a match
// ends the function.
bool add_cell(const Value& v, std::uint64_t times, double& sum, std::size_t& count, ErrorCode& error) {
  if (v.is_number()) {
    sum += times == 1 ? v.as_number() : v.as_number() * double(times);
    count += times;
  } else if (v.is_error()) {
    error = v.as_error();
    return false;
  }
  return true;
}

CalcResult finish(double sum, std::size_t count, bool average) {
  if (average) {
    if (count == 0) return ErrorCode::Div0;
    sum /= double(count);
  }
  if (!std::isfinite(sum)) return ErrorCode::Num;
  return Value::number(sum);
}

// The cells of a range a criterion selects.
double count_matches(const SizedGrid& range, const Criterion& crit) {
  double n = 0;
  const SizedGrid* grids[] = {&range};
  for_each_run(grids, [&](std::uint32_t r, std::uint32_t c, std::uint64_t times) {
    if (criteria_matches(range.at(r, c), crit)) n += double(times);
    return true;
  });
  return n;
}

// The sum (or average) of the cells of `sums` where `range` meets the criterion.
CalcResult sum_matches(const SizedGrid& range, const Criterion& crit, const SizedGrid& sums, bool average) {
  double sum = 0;
  std::size_t count = 0;
  ErrorCode error = ErrorCode::Value;
  bool failed = false;
  const SizedGrid* grids[] = {&range, &sums};
  for_each_run(grids, [&](std::uint32_t r, std::uint32_t c, std::uint64_t times) {
    if (!criteria_matches(range.at(r, c), crit)) return true;
    if (!add_cell(sums.at(r, c), times, sum, count, error)) return !(failed = true);
    return true;
  });
  if (failed) return error;
  return finish(sum, count, average);
}

CalcResult single_if(const EvalContext& ctx, Args args, bool average) {
  auto range = criteria_range(ctx, args[0]);
  if (!range) return range.error();
  auto slot = read_criteria(ctx, args[1]);
  if (!slot) return slot.error();
  SizedGrid sums;
  const SizedGrid* s = &*range;
  if (args.size() > 2) {
    auto g = sum_grid(ctx, args[2], *range);
    if (!g) return g.error();
    sums = std::move(*g);
    s = &sums;
  }
  return per_criterion(std::span<const CriteriaSlot>(&*slot, 1),
                       [&](Criteria crits) { return sum_matches(*range, *crits[0], *s, average); });
}

CalcResult multi_ifs(const EvalContext& ctx, Args args, bool average) {
  auto sums = criteria_range(ctx, args[0]);
  if (!sums) return sums.error();
  if (args.size() % 2 == 0) return ErrorCode::Value;
  auto conditions = read_conditions(ctx, args, 1, &*sums);
  if (!conditions) return conditions.error();
  const std::vector<SizedGrid>& grids = conditions->grids;
  const std::vector<CriteriaSlot>& slots = conditions->slots;
  std::vector<const SizedGrid*> visited{&*sums};
  for (const SizedGrid& g : grids) visited.push_back(&g);
  return per_criterion(slots, [&](Criteria crits) -> CalcResult {
    double sum = 0;
    std::size_t count = 0;
    ErrorCode error = ErrorCode::Value;
    bool failed = false;
    const std::span<const SizedGrid* const> shapes(visited);
    for_each_run(shapes, [&](std::uint32_t r, std::uint32_t c, std::uint64_t times) {
      if (!all_match(grids, crits, r, c)) return true;
      if (!add_cell(sums->at(r, c), times, sum, count, error)) return !(failed = true);
      return true;
    });
    if (failed) return error;
    return finish(sum, count, average);
  });
}

}  // namespace

CalcResult countif(const EvalContext& ctx, Args args) {
  auto range = criteria_range(ctx, args[0]);
  if (!range) return range.error();
  auto slot = read_criteria(ctx, args[1]);
  if (!slot) return slot.error();
  return per_criterion(std::span<const CriteriaSlot>(&*slot, 1),
                       [&](Criteria crits) -> CalcResult { return Value::number(count_matches(*range, *crits[0])); });
}

CalcResult countifs(const EvalContext& ctx, Args args) {
  if (args.size() % 2 != 0) return ErrorCode::Value;
  // Every pair is read before the shapes are compared.
  auto conditions = read_conditions(ctx, args, 0, nullptr);
  if (!conditions) return conditions.error();
  const std::vector<SizedGrid>& grids = conditions->grids;
  const std::vector<CriteriaSlot>& slots = conditions->slots;
  for (const SizedGrid& g : grids)
    if (!g.same_shape(grids[0])) return ErrorCode::Value;
  std::vector<const SizedGrid*> visited;
  for (const SizedGrid& g : grids) visited.push_back(&g);
  return per_criterion(slots, [&](Criteria crits) -> CalcResult {
    double n = 0;
    const std::span<const SizedGrid* const> shapes(visited);
    for_each_run(shapes, [&](std::uint32_t r, std::uint32_t c, std::uint64_t times) {
      if (all_match(grids, crits, r, c)) n += double(times);
      return true;
    });
    return Value::number(n);
  });
}

CalcResult sumif(const EvalContext& ctx, Args args) { return single_if(ctx, args, false); }
CalcResult averageif(const EvalContext& ctx, Args args) { return single_if(ctx, args, true); }
CalcResult sumifs(const EvalContext& ctx, Args args) { return multi_ifs(ctx, args, false); }
CalcResult averageifs(const EvalContext& ctx, Args args) { return multi_ifs(ctx, args, true); }

}  // namespace movir::calc::math
