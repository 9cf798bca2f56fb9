// The dynamic-array family's shared rules: reading arguments, whole-number
// counts, flags, the result cap and flattening, and the handlers its source
// files share with the registrar. Results are new arrays in row-major order;
// pad cells hold the Error value "#N/A" unless a caller gives another pad.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "calc/grid.h"
#include "calc/registry.h"
#include "util/result.h"

namespace movir::calc::dynamic {

using Args = std::span<const Arg>;

// A whole number: value_to_number's rules, truncated toward zero, saturating
// at the ends of the signed 64-bit range.
Result<std::int64_t, ErrorCode> count_arg(const Value& v);

// An argument's cells read in place, as value_grid would copy them:
// an array's own cells (kept alive by the table), or any other value as the
// single cell of a 1 x 1 table. Large inputs are searched and sorted
// without a copy.
class Table {
 public:
  explicit Table(Value v) : held_(std::move(v)) {
    if (held_.is_array()) {
      rows = held_.as_array().rows;
      cols = held_.as_array().cols;
    }
  }
  std::uint32_t rows = 1;  // the held block (an array's held cells)
  std::uint32_t cols = 1;
  const Value& at(std::uint32_t r, std::uint32_t c) const { return data()[std::size_t(r) * cols + c]; }
  std::span<const Value> cells() const { return {data(), std::size_t(rows) * cols}; }
  // The own shape, past the held block a whole column's tail (value.h).
  std::uint32_t logical_rows() const { return held_.is_array() ? held_.as_array().logical_rows() : 1; }
  std::uint32_t logical_cols() const { return held_.is_array() ? held_.as_array().logical_cols() : 1; }
  const Value& logical_at(std::uint32_t r, std::uint32_t c) const {
    return held_.is_array() ? held_.as_array().logical_at(r, c) : held_;
  }

 private:
  const Value* data() const { return held_.is_array() ? held_.as_array().cells.data() : &held_; }
  Value held_;
};

// A flag: numbers non-zero, "TRUE"/"FALSE" in any ASCII case (untrimmed),
// other texts as numbers, Empty FALSE, an Error its code, an Array "#VALUE!".
Result<bool, ErrorCode> dynamic_bool_arg(const Value& v);

// The ignore mode of TOCOL and TOROW (argument 2, default 0), unbounded.
Result<std::int64_t, ErrorCode> ignore_mode_arg(const EvalContext& ctx, Args args);

// True when rows x cols (each at most 2^64 - 1) stays within MAX_ARRAY_CELLS.
bool fits_cap(std::uint64_t rows, std::uint64_t cols);

// |n| as an unsigned count; the 64-bit minimum's magnitude without overflow.
inline std::uint64_t magnitude(std::int64_t n) {
  return n < 0 ? std::uint64_t(0) - std::uint64_t(n) : std::uint64_t(n);
}

// Wraps row-major cells into an Array value (the caller checked the cap).
Value array_of(std::vector<Value>&& cells, std::uint64_t rows, std::uint64_t cols);

// Whether argument i is given: present and not an empty place between
// commas, which takes the argument's default as if it were left out.
inline bool given(Args args, std::size_t i) { return i < args.size() && !args[i].omitted; }

// Ordering of two sort keys: errors and non-finite numbers after every other
// value and equal among themselves, the rest by compare_values (a failed
// comparison counts as equal).
bool sort_key_less(const Value& a, const Value& b);

CalcResult fn_xlookup(const EvalContext& ctx, Args args);
CalcResult fn_xmatch(const EvalContext& ctx, Args args);
CalcResult fn_filter(const EvalContext& ctx, Args args);
CalcResult fn_unique(const EvalContext& ctx, Args args);
CalcResult fn_sort(const EvalContext& ctx, Args args);
CalcResult fn_sortby(const EvalContext& ctx, Args args);
CalcResult fn_sequence(const EvalContext& ctx, Args args);
CalcResult fn_randarray(const EvalContext& ctx, Args args);
CalcResult fn_tocol(const EvalContext& ctx, Args args);
CalcResult fn_torow(const EvalContext& ctx, Args args);
CalcResult fn_take(const EvalContext& ctx, Args args);
CalcResult fn_drop(const EvalContext& ctx, Args args);
CalcResult fn_choosecols(const EvalContext& ctx, Args args);
CalcResult fn_chooserows(const EvalContext& ctx, Args args);
CalcResult fn_expand(const EvalContext& ctx, Args args);
CalcResult fn_hstack(const EvalContext& ctx, Args args);
CalcResult fn_vstack(const EvalContext& ctx, Args args);
CalcResult fn_textsplit(const EvalContext& ctx, Args args);

// WRAPROWS and WRAPCOLS belong to the lookup family's table; they fold a
// vector through one routine.
CalcResult wrap_vector(const EvalContext& ctx, Args args, bool by_columns);
CalcResult fn_wraprows(const EvalContext& ctx, Args args);
CalcResult fn_wrapcols(const EvalContext& ctx, Args args);

}  // namespace movir::calc::dynamic
