// References that functions return. IF, CHOOSE, INDEX, OFFSET, INDIRECT and
// XLOOKUP give a reference where they pick from one, and LET and a LAMBDA
// applied the range a name of theirs was bound to; where an argument takes
// references (a criteria range, ROW's reference, an operand of ":"), the
// evaluator hands such a call a place to leave the reference its result is,
// and passes the argument on as that reference, as if it were written there.
// Elsewhere these functions give the values of the cells.
//
// Given an array where they take one value (INDIRECT of several texts, OFFSET
// by several rows), INDIRECT and OFFSET give one reference per element there.
// A range of COUNTIF, SUMIF and their kin takes them one at a time, the
// function's results forming an array (SUM(COUNTIF(INDIRECT({"A1:A9","C1:C9"}),
// ">4")) counts both ranges); any other function given them is "#VALUE!".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "calc/eval.h"
#include "calc/reach.h"
#include "util/result.h"

namespace movir::calc {

// Where a function leaves the reference its result is: always an area on a
// sheet (a LocalRef or a SheetAreaRef).
struct ReturnedReference {
  std::optional<Reference> ref;
  std::shared_ptr<const ReferenceArray> refs;  // one per element of an array
};

// References a function gave one per element of an array, row-major: each
// element the area it gave, or else the value it gave (an error).
struct ReferenceArray {
  std::uint32_t rows = 0;
  std::uint32_t cols = 0;
  std::vector<std::optional<Reference>> refs;
  std::vector<Value> values;  // where refs[i] is none
};

// Whether the evaluator asked the running handler for its reference.
inline bool reference_wanted(const EvalContext& ctx) { return ctx.returned != nullptr; }

// Leaves `ref`, an area on a sheet, as the handler's result, when one is wanted.
void return_reference(const EvalContext& ctx, Reference ref);

// Leaves the reference argument `arg` is (argument_reference) as the
// handler's result, when one is wanted: the chosen argument of IF or CHOOSE.
void return_argument_reference(const EvalContext& ctx, const Arg& arg);

// The reference an argument is: an area on a sheet as written (or as a
// function returned it), or the area an array read from a range on the
// formula's sheet covers (a name bound by LET or LAMBDA). None otherwise.
std::optional<Reference> argument_reference(const EvalContext& ctx, const Arg& arg);

// The area of `ref`, an area on a sheet (a LocalRef or a SheetAreaRef).
const Area& sheet_area(const Reference& ref);

// `area` on the sheet `base` names (unqualified, or the same sheet name).
Reference on_sheet_of(const Reference& base, const Area& area);

// The area of a rectangle: whole rows or columns where it spans the sheet.
Area area_covering(const ReachRect& rect);

// The range ":" builds between two areas on a sheet: the rectangle spanning
// both; "#VALUE!" when they lie on different sheets.
Result<Reference, ErrorCode> range_between(const Reference& left, const Reference& right);

// The part of a table INDEX picks as a reference: the whole table, a row, a
// column or a cell, by the rules INDEX picks values by.
Result<Area, ErrorCode> index_area(const Area& table, std::int64_t row, std::optional<std::int64_t> col);

}  // namespace movir::calc
