#include "calc/arrayargs.h"

#include <string>

#include "calc/chars.h"

namespace movir::calc {

namespace {

// Every argument the file format gives the array class is a row (tested
// against that table, tests/data/argument-classes.tsv), and the newer names
// that replaced such functions take their rows. The other rows are arguments
// LibreOffice evaluates as an array in a cell formula (a nested ABS over a
// range gives all its values there; TREND's and GROWTH's only inside another
// array argument, where spreadsheet applications read them as arrays
// throughout), the arguments of the functions it lacks that spreadsheet
// applications document as arrays, and INDEX's table, where they compute an
// array a function returns whole (INDEX(ROW(A1:A3),2) is 2, and
// MAX(INDEX((A1:A9>0)*A1:A9,0)) takes every cell without an array formula).
constexpr ArgSet kEvery = args_from(0);
// SORTBY's arrays to sort by: the second argument and every second one on.
constexpr ArgSet kSortByArrays = every_second_from(1);

constexpr ArrayArgument kRows[] = {
    {"SUMPRODUCT", kEvery},
    {"MATCH", arg_bit(1)},
    {"XMATCH", arg_bit(1)},
    {"LOOKUP", arg_bit(1)},
    {"LOOKUP", arg_bit(2)},
    {"XLOOKUP", arg_bit(1)},
    {"XLOOKUP", arg_bit(2)},
    {"VLOOKUP", arg_bit(1)},
    {"HLOOKUP", arg_bit(1)},
    {"INDEX", arg_bit(0)},
    {"FREQUENCY", arg_bit(0)},
    {"FREQUENCY", arg_bit(1)},
    {"MMULT", arg_bit(0)},
    {"MMULT", arg_bit(1)},
    {"MDETERM", arg_bit(0)},
    {"MINVERSE", arg_bit(0)},
    {"TRANSPOSE", arg_bit(0)},
    {"SUMX2MY2", arg_bit(0)},
    {"SUMX2MY2", arg_bit(1)},
    {"SUMX2PY2", arg_bit(0)},
    {"SUMX2PY2", arg_bit(1)},
    {"SUMXMY2", arg_bit(0)},
    {"SUMXMY2", arg_bit(1)},
    {"CORREL", arg_bit(0)},
    {"CORREL", arg_bit(1)},
    {"COVAR", arg_bit(0)},
    {"COVAR", arg_bit(1)},
    {"COVARIANCE.P", arg_bit(0)},
    {"COVARIANCE.P", arg_bit(1)},
    {"COVARIANCE.S", arg_bit(0)},
    {"COVARIANCE.S", arg_bit(1)},
    {"PEARSON", arg_bit(0)},
    {"PEARSON", arg_bit(1)},
    {"RSQ", arg_bit(0)},
    {"RSQ", arg_bit(1)},
    {"SLOPE", arg_bit(0)},
    {"SLOPE", arg_bit(1)},
    {"INTERCEPT", arg_bit(0)},
    {"INTERCEPT", arg_bit(1)},
    {"STEYX", arg_bit(0)},
    {"STEYX", arg_bit(1)},
    {"FORECAST", arg_bit(1)},
    {"FORECAST", arg_bit(2)},
    {"FORECAST.LINEAR", arg_bit(1)},
    {"FORECAST.LINEAR", arg_bit(2)},
    {"LINEST", arg_bit(0)},
    {"LINEST", arg_bit(1)},
    {"LOGEST", arg_bit(0)},
    {"LOGEST", arg_bit(1)},
    {"TREND", arg_bit(0)},
    {"TREND", arg_bit(1)},
    {"TREND", arg_bit(2)},
    {"GROWTH", arg_bit(0)},
    {"GROWTH", arg_bit(1)},
    {"GROWTH", arg_bit(2)},
    {"T.TEST", arg_bit(0)},
    {"T.TEST", arg_bit(1)},
    {"TTEST", arg_bit(0)},
    {"TTEST", arg_bit(1)},
    {"F.TEST", arg_bit(0)},
    {"F.TEST", arg_bit(1)},
    {"FTEST", arg_bit(0)},
    {"FTEST", arg_bit(1)},
    {"PROB", arg_bit(0)},
    {"PROB", arg_bit(1)},
    {"CHITEST", arg_bit(0)},
    {"CHITEST", arg_bit(1)},
    {"CHISQ.TEST", arg_bit(0)},
    {"CHISQ.TEST", arg_bit(1)},
    {"MODE", kEvery},
    {"MODE.SNGL", kEvery},
    {"MODE.MULT", kEvery},
    {"IRR", arg_bit(0)},
    {"MIRR", arg_bit(0)},
    {"ROWS", arg_bit(0)},
    {"COLUMNS", arg_bit(0)},
    // The array of functions 14 to 19 and the references of 1 to 13 (and k).
    {"AGGREGATE", args_from(2)},
    // Dynamic-array functions, which LibreOffice lacks.
    {"FILTER", arg_bit(0)},
    {"FILTER", arg_bit(1)},
    {"SORT", arg_bit(0)},
    {"SORTBY", arg_bit(0)},
    {"SORTBY", kSortByArrays},
    {"UNIQUE", arg_bit(0)},
    {"TOCOL", arg_bit(0)},
    {"TOROW", arg_bit(0)},
    {"TAKE", arg_bit(0)},
    {"DROP", arg_bit(0)},
    {"CHOOSECOLS", arg_bit(0)},
    {"CHOOSEROWS", arg_bit(0)},
    {"EXPAND", arg_bit(0)},
    {"HSTACK", kEvery},
    {"VSTACK", kEvery},
    {"WRAPROWS", arg_bit(0)},
    {"WRAPCOLS", arg_bit(0)},
};

// The criteria, which take one value each (a range there stands for its cell
// in the formula's row or column) and are computed once per element of an
// array: the functions that read several criteria take COUNTIF's and SUMIF's
// classes for each of them.
constexpr ArrayArgument kLiftedRows[] = {
    {"COUNTIF", arg_bit(1)},
    {"SUMIF", arg_bit(1)},
    {"AVERAGEIF", arg_bit(1)},
    {"COUNTIFS", every_second_from(1)},
    {"SUMIFS", every_second_from(2)},
    {"AVERAGEIFS", every_second_from(2)},
    {"MAXIFS", every_second_from(2)},
    {"MINIFS", every_second_from(2)},
};

// The registry's own copy of a function's record, made on first need; none
// for a name the registry lacks.
FunctionSpec* record_copy(FunctionRegistry& registry, std::string_view function) {
  std::string key(function);
  for (char& c : key) c = ascii_lower(c);
  auto it = registry.map.find(key);
  if (it == registry.map.end()) return nullptr;
  for (FunctionSpec& s : registry.with_array_args)
    if (&s == it->second) return &s;
  FunctionSpec* copy = &registry.with_array_args.emplace_back(*it->second);
  it->second = copy;
  return copy;
}

}  // namespace

void mark_array_arguments(FunctionRegistry& registry) {
  // One copy per function at most: reserving for every row keeps the
  // copies where the map points.
  registry.with_array_args.reserve(std::size(kRows) + std::size(kLiftedRows));
  for (const ArrayArgument& row : kRows)
    if (FunctionSpec* copy = record_copy(registry, row.function)) copy->array_mode_args |= row.args;
  for (const ArrayArgument& row : kLiftedRows)
    if (FunctionSpec* copy = record_copy(registry, row.function)) copy->lifted_args |= row.args;
}

}  // namespace movir::calc
