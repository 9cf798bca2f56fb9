// The worksheet-function registry: one record per function, built once per
// process from the registrars of every family, and argument access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "calc/eval.h"

namespace movir::calc {

// A handler computes one function from the context and its arguments. The
// argument count lies within the record's bounds; everything else about the
// arguments is untrusted.
using Handler = CalcResult (*)(const EvalContext& ctx, std::span<const Arg> args);

// Argument positions of a function that does not take arrays, as a bit set:
// bit i for argument i, the arguments from 63 on sharing bit 63.
using ArgSet = std::uint64_t;
constexpr ArgSet arg_bit(std::size_t i) { return ArgSet{1} << (i < 63 ? i : 63); }
constexpr ArgSet args_from(std::size_t i) { return ~ArgSet{0} << (i < 63 ? i : 63); }
constexpr bool in_args(ArgSet set, std::size_t i) { return (set & arg_bit(i)) != 0; }
// Every second argument from the i-th on (the arguments from the 64th on
// share the last bit, which this sets only when it falls on it).
constexpr ArgSet every_second_from(std::size_t i) {
  ArgSet s = 0;
  for (; i < 64; i += 2) s |= ArgSet{1} << i;
  return s;
}

// A function table row, written with designated initialisers:
//   {.name = "SUM", .handler = fn_sum, .min_args = 0, .max_args = kUnbounded, .takes_arrays = true}
struct FunctionSpec {
  std::string_view name;  // upper case, as listed
  Handler handler = nullptr;
  std::uint64_t min_args = 0;
  std::optional<std::uint64_t> max_args;
  bool is_volatile = false;
  bool takes_arrays = false;  // clear: array arguments are reduced by implicit intersection
  // With takes_arrays clear: the arguments that are ranges, whose references
  // are read whole where a formula cell would pick one of their cells...
  ArgSet range_args = 0;
  // ...and the arguments that take arrays and ranges whole (WORKDAY's holidays).
  ArgSet array_args = 0;
  // With takes_arrays clear: the range arguments that take nothing but a
  // range (COUNTIF's and its kin's). An array computed there (C1:C5*1), not
  // read from a range nor written as a constant, makes the call "#VALUE!";
  // where the formula has a cell of its own, what is written there is
  // computed whole, as inside the arguments read as arrays.
  ArgSet range_only_args = 0;
  // With takes_arrays set: the arguments that take one value and that the
  // handler does not compute once per cell of an array (LARGE's k, MATCH's
  // lookup value). Where the formula has a cell of its own (recalculation),
  // a range or array of several cells there leaves the cell uncomputed:
  // spreadsheet applications intersect it or compute once per cell.
  ArgSet one_value_args = 0;
  // With takes_arrays set: the arguments that, where the formula has a cell
  // of its own, are intersected with it as a scalar function's are, a miss
  // reaching the handler as "#VALUE!" (which the IS tests answer); the
  // handler reads them whole elsewhere.
  ArgSet intersected_args = 0;
  // With takes_arrays set: the arguments where one value is expected and an
  // array is computed cell by cell (the conditions of IF and IFS, the values
  // IFERROR and SWITCH test). Where the formula has a cell of its own, a
  // range there, or an array read from one, is intersected with it outside
  // array arguments, a miss reaching the handler as "#VALUE!"; array
  // constants and computed arrays stay whole.
  ArgSet elementwise_args = 0;
  // With takes_arrays set: arguments read whole where spreadsheet
  // applications do not agree on the value of an array computed from a range
  // (XNPV's and XIRR's values and dates: "#VALUE!" or every cell). Where the
  // formula has a cell of its own, what is written there is computed whole,
  // and an array computed there leaves the formula to the application.
  ArgSet unsettled_args = 0;
  // With takes_arrays clear: the arguments computed once per element of an
  // array given there (the criteria of COUNTIF and its kin), set by the
  // registry build (arrayargs.h). The handler receives such an array whole
  // and gives the array of its results. Where the formula has a cell of its
  // own, outside the arguments read as arrays, a range there stands for its
  // cell in the formula's row or column, an array computed from constants
  // only stays whole, and any other computed array leaves the formula to the
  // application.
  ArgSet lifted_args = 0;
  // The arguments that take references besides range_only_args (which take
  // them as well): a reference a function returns there (IF, CHOOSE, INDEX,
  // OFFSET, INDIRECT, XLOOKUP, LET) reaches the handler as the reference it is, as
  // one written there does (ROW's reference, OFFSET's base, the arguments IF,
  // CHOOSE, INDEX and XLOOKUP pick from). Elsewhere such a call gives values.
  ArgSet reference_args = 0;
  // The arguments spreadsheet applications read as arrays, set by the
  // registry build from the table of array arguments (arrayargs.h), never by
  // a family: where the formula has a cell of its own, nothing inside them
  // is intersected.
  ArgSet array_mode_args = 0;
};

// `max_args` of a function taking any number of arguments.
inline constexpr std::optional<std::uint64_t> kUnbounded = std::nullopt;

// Lower-case name to record; records live for the whole process.
using FunctionMap = std::unordered_map<std::string, const FunctionSpec*>;

struct FunctionRegistry {
  FunctionMap map;
  // The records of functions with array arguments, copied with their
  // array_mode_args set; reserved once, so the map's pointers stay put.
  std::vector<FunctionSpec> with_array_args;

  FunctionRegistry() = default;
  FunctionRegistry(FunctionRegistry&&) = default;
  FunctionRegistry(const FunctionRegistry&) = delete;
  FunctionRegistry& operator=(const FunctionRegistry&) = delete;
};

// Inserts a record under its lower-case name (replacing an earlier one).
void insert_function(FunctionMap& map, const FunctionSpec& spec);

// The process-wide registry, built on first use. A new family adds its
// registrar call at its step in build_function_registry.
const FunctionRegistry& function_registry();
FunctionRegistry build_function_registry();

// ASCII case-insensitive lookup; no trimming or prefix removal.
const FunctionSpec* lookup_function(const FunctionRegistry& registry, std::string_view name);

// The argument's value: a Value copied, a Reference resolved through the
// view, a Lazy argument "#VALUE!".
CalcResult arg_value(const Arg& arg, const EvalContext& ctx);

// Family registrars, in the registry's build order.
void register_math_functions(FunctionMap& map);
void register_statistical_functions(FunctionMap& map);
void register_logical_functions(FunctionMap& map);
void register_text_functions(FunctionMap& map);
void register_datetime_functions(FunctionMap& map);
void register_information_functions(FunctionMap& map);
void register_lookup_functions(FunctionMap& map);
void register_financial_functions(FunctionMap& map);
void register_engineering_functions(FunctionMap& map);
void register_database_functions(FunctionMap& map);
// The ENCODEURL record, inserted by the registry build itself, last.
void register_web_function(FunctionMap& map);
void register_dynamic_functions(FunctionMap& map);

}  // namespace movir::calc
