// The dynamic-array family's registrar and shared rules. Every record takes
// arrays whole: handlers see array arguments as written and build new arrays.
#include <cmath>

#include "calc/chars.h"
#include "calc/coerce.h"
#include "calc/functions/dynamic_family.h"

namespace movir::calc {

namespace dynamic {

// Truncation runs before the conversion to an integer, so 2.9 gives 2 and -0.5 gives 0, which
// callers then treat as a zero count. A huge input such as 1e300 ends at the 64-bit limit, so
// later range and size checks still see a large number and refuse it. A value that can't be read
// as a number passes its own error code on.
Result<std::int64_t, ErrorCode> count_arg(const Value& v) {
  auto n = value_to_number(v);
  if (!n) return err(n.error());
  return saturating_i64(std::trunc(*n));
}

Result<bool, ErrorCode> dynamic_bool_arg(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Number:
      // NaN counts as TRUE, the same rule FILTER applies to its include cells.
      return v.as_number() != 0.0 || std::isnan(v.as_number());
    case ValueKind::Boolean:
      return v.as_boolean();
    case ValueKind::Empty:
      return false;
    case ValueKind::Error:
      return err(v.as_error());
    case ValueKind::Array:
      return err(ErrorCode::Value);
    case ValueKind::Text: {
      std::string_view t = v.as_text();
      // Only the argument's letters are folded, so the word passed in must be in upper case.
      auto is_word = [&](std::string_view word) {
        // Equal lengths keep word[i] in range below, and make " TRUE" with a leading space fail to
        // match.
        if (t.size() != word.size()) return false;
        for (std::size_t i = 0; i < t.size(); ++i)
          if (ascii_upper(t[i]) != word[i]) return false;
        return true;
      };
      if (is_word("TRUE")) return true;
      if (is_word("FALSE")) return false;
      // Texts other than the two words go through the number rules: "0" gives FALSE, "2" gives
      // TRUE, and a text that is no number returns the conversion's error.
      auto n = text_to_number(t);
      if (!n) return err(n.error());
      return *n != 0.0;
    }
  }
  // Each case above returns, so this is reached only by a kind outside those listed.
  return err(ErrorCode::Value);
}

Result<std::int64_t, ErrorCode> ignore_mode_arg(const EvalContext& ctx, Args args) {
  // Mode 0 makes TOCOL and TOROW keep every cell.
  if (!given(args, 1)) return std::int64_t(0);
  CalcResult v = arg_value(args[1], ctx);
  if (!v) return err(v.error());
  // No range check here: 1.9 becomes 1, and to_line reads a negative mode or one above 2 as
  // dropping both blanks and errors.
  return count_arg(v.value());
}

bool fits_cap(std::uint64_t rows, std::uint64_t cols) {
  // Guards the division below. An empty shape passes, so callers that refuse zero sizes must test
  // for them separately.
  if (rows == 0 || cols == 0) return true;
  // Dividing avoids a product that could wrap: 2^32 x 2^32 is 0 in 64 bits. Rounding down loses
  // nothing: with a cap of 10 and 3 columns, 10 / 3 is 3, so 3 rows (9 cells) fit and 4 (12 cells)
  // don't.
  return rows <= MAX_ARRAY_CELLS / cols;
}

// The casts to 32 bits would silently drop high bits, so sizes must be checked before the call,
// and cells must hold rows x cols values. The vector is moved from and shouldn't be read
// afterwards.
Value array_of(std::vector<Value>&& cells, std::uint64_t rows, std::uint64_t cols) {
  return make_array(array_from_values(std::move(cells), std::uint32_t(rows), std::uint32_t(cols)));
}

// std::stable_sort needs a strict ordering, so equal keys must give false both ways round.
// item_less swaps the operands for a descending key, which puts errors first there.
bool sort_key_less(const Value& a, const Value& b) {
  // Non-finite numbers order with the errors, so the ordering stays one.
  auto last_class = [](const Value& v) {
    return v.is_error() || (v.is_number() && !std::isfinite(v.as_number()));
  };
  bool la = last_class(a), lb = last_class(b);
  // With 5 and an error, 5 is less and the reverse is false; with two errors both calls give
  // false, a tie that keeps input order.
  if (la || lb) return !la;
  auto o = compare_values(a, b);
  return o && *o == Ordering::Less;
}

}  // namespace dynamic

namespace {

using namespace dynamic;

// SORTBY's sort orders: the third argument and every second one on.
constexpr ArgSet kSortOrders = every_second_from(2);

// The family's records in registration order.
const FunctionSpec kDynamic[] = {
    {.name = "XLOOKUP", .handler = fn_xlookup, .min_args = 3, .max_args = 6, .takes_arrays = true,
     .one_value_args = arg_bit(4) | arg_bit(5), .reference_args = arg_bit(2)},
    {.name = "FILTER", .handler = fn_filter, .min_args = 2, .max_args = 3, .takes_arrays = true},
    {.name = "UNIQUE", .handler = fn_unique, .min_args = 1, .max_args = 3, .takes_arrays = true,
     .one_value_args = arg_bit(1) | arg_bit(2)},
    {.name = "SORT", .handler = fn_sort, .min_args = 1, .max_args = 4, .takes_arrays = true,
     .one_value_args = arg_bit(1) | arg_bit(2) | arg_bit(3)},
    {.name = "SORTBY", .handler = fn_sortby, .min_args = 2, .max_args = kUnbounded, .takes_arrays = true,
     .one_value_args = kSortOrders},
    {.name = "SEQUENCE", .handler = fn_sequence, .min_args = 1, .max_args = 4, .takes_arrays = true,
     .one_value_args = args_from(0)},
    {.name = "RANDARRAY", .handler = fn_randarray, .min_args = 0, .max_args = 5, .is_volatile = true,
     .takes_arrays = true, .one_value_args = args_from(0)},
    {.name = "XMATCH", .handler = fn_xmatch, .min_args = 2, .max_args = 4, .takes_arrays = true,
     .one_value_args = arg_bit(2) | arg_bit(3)},
    {.name = "TOCOL", .handler = fn_tocol, .min_args = 1, .max_args = 3, .takes_arrays = true,
     .one_value_args = arg_bit(1) | arg_bit(2)},
    {.name = "TOROW", .handler = fn_torow, .min_args = 1, .max_args = 3, .takes_arrays = true,
     .one_value_args = arg_bit(1) | arg_bit(2)},
    {.name = "TAKE", .handler = fn_take, .min_args = 2, .max_args = 3, .takes_arrays = true,
     .one_value_args = arg_bit(1) | arg_bit(2)},
    {.name = "DROP", .handler = fn_drop, .min_args = 2, .max_args = 3, .takes_arrays = true,
     .one_value_args = arg_bit(1) | arg_bit(2)},
    {.name = "CHOOSECOLS", .handler = fn_choosecols, .min_args = 2, .max_args = 254, .takes_arrays = true},
    {.name = "CHOOSEROWS", .handler = fn_chooserows, .min_args = 2, .max_args = 254, .takes_arrays = true},
    {.name = "EXPAND", .handler = fn_expand, .min_args = 2, .max_args = 4, .takes_arrays = true,
     .one_value_args = arg_bit(1) | arg_bit(2) | arg_bit(3)},
    {.name = "HSTACK", .handler = fn_hstack, .min_args = 1, .max_args = 254, .takes_arrays = true},
    {.name = "VSTACK", .handler = fn_vstack, .min_args = 1, .max_args = 254, .takes_arrays = true},
    {.name = "TEXTSPLIT", .handler = fn_textsplit, .min_args = 2, .max_args = 6, .takes_arrays = true,
     .one_value_args = arg_bit(0) | arg_bit(3) | arg_bit(4) | arg_bit(5)},
};

// Rows 14 and 15 of the lookup family's table, entered from here until that
// table lands; they move there unchanged.
const FunctionSpec kWrapping[] = {
    {.name = "WRAPROWS", .handler = fn_wraprows, .min_args = 2, .max_args = 3, .takes_arrays = true,
     .one_value_args = arg_bit(1) | arg_bit(2)},
    {.name = "WRAPCOLS", .handler = fn_wrapcols, .min_args = 2, .max_args = 3, .takes_arrays = true,
     .one_value_args = arg_bit(1) | arg_bit(2)},
};

}  // namespace

void register_dynamic_functions(FunctionMap& map) {
  // Specs are inserted in table order, so moving an entry changes the registration order.
  for (const FunctionSpec& spec : kDynamic) insert_function(map, spec);
  for (const FunctionSpec& spec : kWrapping) insert_function(map, spec);
}

}  // namespace movir::calc
