// The arguments spreadsheet applications read as arrays: SUMPRODUCT's, the
// lookup arrays, the matrix, regression and test arguments, MODE's, the cash
// flows of IRR and MIRR, the argument of ROWS and COLUMNS. Where a formula has a
// cell of its own, a range given where a function takes one value stands for
// its cell in the formula's row or column; inside these arguments nothing is
// intersected, so ABS(A1:A5) there is five values, which the engine, lifting
// no scalar function over an array, leaves for the application.
//
// A second list names the arguments computed once per element of an array
// given there, the criteria of COUNTIF and its kin, MAXIFS and MINIFS.
//
// The lists are closed: one (function, argument) row each, read into the
// registry's records once, when the registry is built.
#pragma once

#include <string_view>

#include "calc/registry.h"

namespace movir::calc {

struct ArrayArgument {
  std::string_view function;  // upper case, as registered
  ArgSet args;                // the function's arguments this row names
};

// Sets array_mode_args and lifted_args on copies of the records the rows
// name, kept in the registry in place of the originals.
void mark_array_arguments(FunctionRegistry& registry);

}  // namespace movir::calc
