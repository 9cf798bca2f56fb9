// Handlers of the math family shared between its source files.
#pragma once

#include <span>

#include "turbo/calc/registry.h"

namespace movir::calc::math {

// `kMath` registers this handler and the five after it without `takes_arrays`, unlike SUM and the
// other aggregates. The plain forms have a fixed largest argument count, while the forms ending in
// "ifs" are unbounded.
CalcResult sumif(const EvalContext& ctx, std::span<const Arg> args);
CalcResult sumifs(const EvalContext& ctx, std::span<const Arg> args);
CalcResult countif(const EvalContext& ctx, std::span<const Arg> args);
CalcResult countifs(const EvalContext& ctx, std::span<const Arg> args);
CalcResult averageif(const EvalContext& ctx, std::span<const Arg> args);
CalcResult averageifs(const EvalContext& ctx, std::span<const Arg> args);
// `rand` and `randbetween` are the two handlers whose `kMath` records set `is_volatile`; keep that
// flag if a record is rewritten.
CalcResult rand(const EvalContext& ctx, std::span<const Arg> args);
CalcResult randbetween(const EvalContext& ctx, std::span<const Arg> args);

// Numeral systems (math/numerals.cpp).
CalcResult roman(const EvalContext& ctx, std::span<const Arg> args);
CalcResult arabic(const EvalContext& ctx, std::span<const Arg> args);
CalcResult base(const EvalContext& ctx, std::span<const Arg> args);
CalcResult decimal(const EvalContext& ctx, std::span<const Arg> args);

}  // namespace movir::calc::math
