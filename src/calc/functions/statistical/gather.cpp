// Argument gathering of the statistical family, its legacy-name adapter, the
// total order of its sorts and the mode table.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "calc/arrayargs.h"
#include "calc/coerce.h"
#include "calc/functions/statistical/statistical.h"

namespace movir::calc::stat {

namespace {

// A cell of an array or one reached through a reference: only Numbers count,
// unless the A flag also counts text as 0 and Booleans as 1 or 0.
// Returns false with `error` set when the cell ends the gathering.
inline bool take_cell(const Value& c, bool count_text, std::vector<double>& out, ErrorCode& error) {
  switch (c.kind()) {
    case ValueKind::Number:
      out.push_back(c.as_number());
      break;
    case ValueKind::Text:
      if (count_text) out.push_back(0);
      break;
    case ValueKind::Boolean:
      if (count_text) out.push_back(c.as_boolean() ? 1 : 0);
      break;
    case ValueKind::Error:
      error = c.as_error();
      return false;
    case ValueKind::Empty:
    case ValueKind::Array:
      break;
  }
  return true;
}

// A 64-bit finaliser: spreads integers, whose patterns differ only in a few
// high bits, over the whole table.
inline std::uint64_t mix_bits(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

}  // namespace

Result<std::vector<double>, ErrorCode> collect_numbers(const EvalContext& ctx, Args args, bool count_text) {
  std::vector<double> out;
  ErrorCode error = ErrorCode::Value;
  for (const Arg& a : args) {
    if (a.kind == Arg::Kind::Lazy) return err(ErrorCode::Value);
    // An area given as a reference: its stored cells, without an array.
    const AreaWalk walked = fold_area_cells(a, ctx, [&](const Value& c, std::uint64_t) {
      return c.is_empty() || take_cell(c, count_text, out, error);
    });
    if (walked == AreaWalk::Stopped) return err(error);
    if (walked == AreaWalk::Finished) continue;
    CalcResult r = arg_value(a, ctx);
    if (!r) return err(r.error());
    const Value& v = r.value();
    if (v.is_array()) {
      const ArrayValue& array = v.as_array();
      // A tail (past a whole column's stored rows) that is a number, as an
      // operator can make of blanks, stands for that many numbers: written
      // out, up to the array limit.
      out.reserve(out.size() + array.cells.size());
      bool ended = false;
      for_each_run(array, [&](const Value& c, std::uint64_t times) {
        for (std::uint64_t i = 0; i < times && !ended; ++i) {
          const std::size_t before = out.size();
          ended = !take_cell(c, count_text, out, error);
          if (out.size() == before) break;  // a cell that adds nothing adds nothing again
          if (times > 1 && out.size() > MAX_ARRAY_CELLS) {
            error = ErrorCode::Value;
            ended = true;
          }
        }
        return !ended;
      });
      if (ended) return err(error);
    } else if (a.kind == Arg::Kind::Reference) {
      if (!take_cell(v, count_text, out, error)) return err(error);
    } else {
      auto n = value_to_number(v);  // typed or computed in the formula: converted whatever the flag
      if (!n) return err(n.error());
      out.push_back(*n);
    }
  }
  return out;
}

Result<double, ErrorCode> stat_number_arg(const EvalContext& ctx, const Arg& arg) {
  CalcResult r = arg_value(arg, ctx);
  if (!r) return err(r.error());
  return value_to_number(r.value());
}

CalcResult call_with_default_arg(const EvalContext& ctx, Args args, bool last, Handler target) {
  std::vector<Arg> copy(args.begin(), args.end());
  copy.push_back(Arg::of_value(Value::boolean(last)));
  return target(ctx, copy);
}

std::optional<std::vector<Arg>> reduce_scalar_args(const EvalContext& ctx, Args args, std::uint32_t data_mask) {
  std::vector<Arg> copy(args.begin(), args.end());
  for (std::size_t i = 0; i < copy.size(); ++i) {
    bool data = i < 32 && (data_mask >> i) & 1u;
    if (!data && !reduce_array_argument(copy[i], ctx)) return std::nullopt;
  }
  return copy;
}

void sort_numbers(std::vector<double>& xs) { std::sort(xs.begin(), xs.end(), number_less); }

double select_number(std::vector<double>& xs, std::size_t i) {
  // NaNs go to the back first, so the selection compares plain numbers.
  auto nan_begin = std::partition(xs.begin(), xs.end(), [](double x) { return x == x; });
  auto numbers = std::size_t(nan_begin - xs.begin());
  if (i >= numbers) return xs[i];
  std::nth_element(xs.begin(), xs.begin() + std::ptrdiff_t(i), nan_begin);
  return xs[i];
}

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

namespace {

// Distinct values in order of first appearance with their counts, found
// through an open-addressing table of entry indices keyed by bit pattern (a
// node-based map costs an allocation per distinct value). `Slot` is the
// narrowest index type the list fits, to keep the table in cache.
template <class Slot>
std::vector<double> mode_table(std::span<const double> xs, bool all) {
  std::vector<double> values;
  std::vector<std::uint64_t> counts;
  std::size_t cap = 16;
  while (cap < xs.size() * 2) cap *= 2;
  constexpr Slot kFree = std::numeric_limits<Slot>::max();
  std::vector<Slot> slots(cap, kFree);
  std::uint64_t best = 0;
  for (double x : xs) {
    std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
    std::size_t h = std::size_t(mix_bits(bits)) & (cap - 1);
    while (true) {
      Slot& slot = slots[h];
      if (slot == kFree) {
        slot = Slot(values.size());
        values.push_back(x);
        counts.push_back(1);
        best = std::max<std::uint64_t>(best, 1);
        break;
      }
      if (std::bit_cast<std::uint64_t>(values[slot]) == bits) {
        best = std::max(best, ++counts[slot]);
        break;
      }
      h = (h + 1) & (cap - 1);
    }
  }
  std::vector<double> out;
  if (best <= 1) return out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (counts[i] != best) continue;
    out.push_back(values[i]);
    if (!all) return out;
  }
  sort_numbers(out);
  return out;
}

}  // namespace

std::vector<double> mode_core(std::span<const double> xs, bool all) {
  if (xs.size() < std::numeric_limits<std::uint32_t>::max()) return mode_table<std::uint32_t>(xs, all);
  return mode_table<std::size_t>(xs, all);
}

}  // namespace movir::calc::stat
