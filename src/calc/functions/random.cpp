// RAND, RANDBETWEEN and RANDARRAY over their two process-wide sequences.
#include "calc/functions/random.h"

#include <atomic>
#include <cmath>

#include "calc/coerce.h"
#include "calc/functions/dynamic_family.h"
#include "calc/functions/math_family.h"

namespace movir::calc {

namespace random {

namespace {
// The only state worksheet functions keep between calls; atomics, never reset.
std::atomic<std::uint64_t> rand_state{kGamma};
// Separate from rand_state, so filling an array does not shift the values RAND and RANDBETWEEN
// give next.
std::atomic<std::uint64_t> randarray_state{0x4d595df4d0f33173ULL};
}  // namespace

double splitmix_fraction(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  z ^= z >> 31;
  // The shift keeps the top 53 bits, which a double holds exactly, so the largest result is 1 -
  // 2^-53 and never 1.
  return double(z >> 11) * 0x1.0p-53;
}

// fetch_add returns the state before the add, so concurrent callers mix different states and the
// very first draw mixes kGamma itself.
double rand_draw() { return splitmix_fraction(rand_state.fetch_add(kGamma)); }
double randarray_draw() { return splitmix_fraction(randarray_state.fetch_add(kGamma)); }
std::uint64_t rand_state_now() { return rand_state.load(); }

}  // namespace random

namespace math {

CalcResult rand(const EvalContext&, std::span<const Arg>) { return Value::number(random::rand_draw()); }

CalcResult randbetween(const EvalContext& ctx, std::span<const Arg> args) {
  double bound[2];
  for (int i = 0; i < 2; ++i) {
    CalcResult v = arg_value(args[i], ctx);
    if (!v) return v.error();
    if (v.value().is_boolean()) return ErrorCode::Value;
    auto n = value_to_number(v.value());
    if (!n) return n.error();
    bound[i] = std::round(*n);  // halves away from zero
  }
  double lo = bound[0], hi = bound[1];
  if (lo > hi) return ErrorCode::Num;
  // The + 1 makes both ends reachable: for 1 and 6 the span is 6, and a draw of 0.99 gives
  // floor(5.94) + 1 = 6.
  double span = hi - lo + 1;
  double x = std::floor(random::rand_draw() * span) + lo;
  // Bounds such as -1e308 and 1e308 overflow the span to infinity, which leaves x infinite, or NaN
  // for a draw of 0.
  if (!std::isfinite(x)) return ErrorCode::Num;
  return Value::number(x);
}

}  // namespace math

namespace dynamic {

CalcResult fn_randarray(const EvalContext& ctx, Args args) {
  std::int64_t counts[2] = {1, 1};
  for (std::size_t i = 0; i < 2; ++i) {
    if (!given(args, i)) continue;
    CalcResult v = arg_value(args[i], ctx);
    if (!v) return v.error();
    auto n = count_arg(v.value());
    if (!n) return n.error();
    counts[i] = *n;
  }
  double bounds[2] = {0, 1};
  for (std::size_t i = 0; i < 2; ++i) {
    if (!given(args, i + 2)) continue;
    CalcResult v = arg_value(args[i + 2], ctx);
    if (!v) return v.error();
    auto n = value_to_number(v.value());
    if (!n) return n.error();
    bounds[i] = *n;
  }
  bool whole = false;
  if (given(args, 4)) {
    CalcResult v = arg_value(args[4], ctx);
    if (!v) return v.error();
    auto b = dynamic_bool_arg(v.value());
    if (!b) return b.error();
    whole = *b;
  }
  auto [rows, cols] = counts;
  auto [lo, hi] = bounds;
  // The sign test comes before the zero test, so -1 rows by 0 columns is Value, not Calc. It also
  // has to precede the unsigned casts below, which would turn a negative count into a huge one.
  if (rows < 0 || cols < 0) return ErrorCode::Value;
  if (rows == 0 || cols == 0) return ErrorCode::Calc;
  if (lo > hi) return ErrorCode::Value;
  if (!fits_cap(std::uint64_t(rows), std::uint64_t(cols))) return ErrorCode::Value;

  double range = hi - lo;
  // Whole numbers step from the minimum and never pass the maximum, also
  // when the bounds are not whole.
  double steps = std::floor(range) + 1;
  // Formed only after fits_cap has accepted the shape, since it sizes the reservation and the
  // loop.
  std::uint64_t n = std::uint64_t(rows) * std::uint64_t(cols);
  std::vector<Value> cells;
  cells.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    double u = random::randarray_draw();
    double x = whole ? lo + std::floor(u * steps) : u * range + lo;
    if (!std::isfinite(x)) return ErrorCode::Num;
    // Rounding in hi - lo or in the sum can lift the top step just past hi.
    if (whole && x > hi) x = hi;
    cells.push_back(Value::number(x));
  }
  return array_of(std::move(cells), std::uint64_t(rows), std::uint64_t(cols));
}

}  // namespace dynamic

}  // namespace movir::calc
