// Function names the file format stores with a prefix. Functions added to the
// spreadsheet language after its 2007 edition are written in a package as
// "_xlfn.NAME" ("_xlfn._xlws.NAME" for FILTER and SORT), and the parameter
// names of LET and LAMBDA as "_xlpm.NAME"; an application that recalculates a
// package finds no function under the plain name and shows #NAME?. This
// module holds that list and finds, in a formula text, the names given
// without their prefix. It never changes a text and knows nothing of Python.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace movir::calc {

enum class FilePrefix : std::uint8_t {
  Xlfn = 0,      // "_xlfn."
  XlfnXlws = 1,  // "_xlfn._xlws."
};

struct PrefixedFunction {
  std::string_view name;  // upper case, without any prefix
  FilePrefix prefix;
};

// A name as given and the form the file must hold for it.
struct MissingPrefix {
  std::string given;
  std::string stored;
};

// Every function stored with a prefix, sorted by name.
std::span<const PrefixedFunction> prefixed_functions();

// The row of `name` (any case, without prefix); null when it has none.
const PrefixedFunction* find_prefixed_function(std::string_view name);

// The stored form of a function: its prefix and its upper-case name.
std::string stored_function_name(const PrefixedFunction& f);

// Notes in `out` each function call of `formula` (with or without a leading
// "=") that names a prefixed function without "_xlfn.", and each parameter
// name of LET and LAMBDA without "_xlpm.", in the order they appear; a stored
// form already in `out` is not noted again. A text the lexer cannot read
// notes nothing.
void note_missing_prefixes(std::string_view formula, std::vector<MissingPrefix>& out);

}  // namespace movir::calc
