// The criteria language of the conditional aggregates (SUMIF … AVERAGEIFS,
// MAXIFS, MINIFS): a criterion is parsed once from its value and tested
// against each cell of a range.
//
// A numeric criterion tests Number cells; given as text ("7", "=7", "<>7") it
// also selects Text cells holding that operand text, as spreadsheet
// applications do. A criterion given as a number is compared as that number
// (0.1+0.2 still equals 0.3 by the comparison's tolerance); one given as text
// as the number its own digits spell. An ordering against a text tests Text cells only. A
// wildcard pattern ("*", "?" not escaped by "~") never selects an Empty cell.
// An error cell fails every test but a text equality on its literal.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "calc/coerce.h"
#include "calc/grid.h"
#include "calc/registry.h"
#include "util/result.h"

namespace movir::calc {

// Where the ranges of the criteria functions lie; each criteria argument
// between them takes one value, so a range given there in a recalculated
// cell stands for its cell in the formula's row or column.
constexpr ArgSet kIfRanges = arg_bit(0) | arg_bit(2);          // SUMIF, AVERAGEIF: range, sum range
constexpr ArgSet kIfsRanges = arg_bit(0) | every_second_from(1);        // SUMIFS and kin: the first, then every second
constexpr ArgSet kCountIfsRanges = every_second_from(0) | arg_bit(63);  // COUNTIFS: every second from the first
// (Arguments from the 64th on share one bit, counted as ranges.)

enum class CriterionOp : std::uint8_t { Eq = 0, Ne = 1, Lt = 2, Le = 3, Gt = 4, Ge = 5 };

// Whether a comparison that came out `o` satisfies the operator.
bool holds(CriterionOp op, Ordering o);

struct Criterion {
  CriterionOp op = CriterionOp::Eq;
  bool numeric = false;
  bool numeric_from_text = false;  // a number written as text: also equals Text cells with its text
  bool has_wildcard = false;       // the text operand holds an unescaped "*" or "?"
  double number = 0;
  std::string text;         // the operand text (also kept for a number written as text)
  Value text_value;         // the operand as a Text value, for orderings (not numeric only)
};

// Parses a criterion from its value: a number as it is, Empty (a blank cell)
// as the number 0, otherwise its text
// read as an optional operator (=, <>, <, <=, >, >=) then an operand, a
// number wherever VALUE reads one (dates in the `date1904` system) and a text
// otherwise. Fails with the value's own error.
Result<Criterion, ErrorCode> parse_criteria(const Value& v, bool date1904);

// Whether `cell` satisfies `criterion`.
bool criteria_matches(const Value& cell, const Criterion& criterion);

// A range argument of the criteria functions as the cells it holds in its
// written shape: a reference (written, or returned by a function), an array
// read from a range, or a name bound by LET or LAMBDA. A reference to an
// area is read through the view's stored cells, so no array limit applies.
// Any other value is no range: an error gives that error, anything else
// "#VALUE!".
Result<StoredCells, ErrorCode> criteria_range(const EvalContext& ctx, const Arg& arg);

// A criteria argument: one criterion parsed as it is read, or an array of
// them, each computed on its own.
struct CriteriaSlot {
  Criterion crit;
  Value array;            // an Array: one criterion per element, parsed when computed
  bool date1904 = false;  // the date system its elements' texts are read in
  bool lifted() const { return array.is_array(); }
};

Result<CriteriaSlot, ErrorCode> read_criteria(const EvalContext& ctx, const Arg& arg);

// The (criteria range, criteria) pairs of a criteria function, in argument
// order.
struct Conditions {
  std::vector<StoredCells> ranges;
  std::vector<CriteriaSlot> slots;
};

// Reads the pairs of `args` from `first` on with criteria_range and
// read_criteria. Given `shape`, a range of another shape is "#VALUE!" as soon
// as it is read, before its criteria.
Result<Conditions, ErrorCode> read_conditions(const EvalContext& ctx, std::span<const Arg> args, std::size_t first,
                                              const StoredCells* shape);

// What a criteria function takes of the positions its criteria select.
enum class Gather : std::uint8_t {
  Count,    // the number of positions
  Sum,      // the sum of the target's Numbers there ("#NUM!" when not finite)
  Average,  // their average ("#DIV/0!" with none)
  Max,      // the largest of them (0 with none)
  Min,      // the smallest (0 with none)
};

// The result of a criteria function whose ranges (and `target`, the range
// summed or searched, null for counts) share one shape: the positions where
// every range meets its criterion, gathered. An error the target holds at a
// selected position ends a sum or average; errors in the ranges fail their
// tests. Positions no range holds a cell at are judged once together.
//
// When a criteria argument is an array, the result is computed once per
// element, giving the array of the results in the criteria arrays' own
// shape, taken together as operators take their operands (an extent of 1
// repeats, a position past a shorter extent is "#N/A"): the rows past a
// whole column's data, alike, are computed once and kept as the result's
// tail; an element that is no criterion gives its error in its cell. With
// one such argument, equality criteria are answered from one pass over the
// cells (a table from each value to what its positions gather), so giving a
// whole column's values as criteria costs about one pass over them.
CalcResult gather_matches(const Conditions& conditions, const StoredCells* target, Gather how);

}  // namespace movir::calc
