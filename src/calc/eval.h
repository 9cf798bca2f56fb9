// The formula evaluator: walks a syntax tree against a workbook view and
// computes its value, with operators on scalars and arrays, implicit
// intersection and calls of registered worksheet functions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "calc/parser.h"
#include "calc/reach.h"
#include "calc/refs.h"
#include "calc/value.h"

namespace movir::calc {

struct FunctionSpec;
struct ReturnedReference;
struct ReferenceArray;

// Deeper syntax nodes evaluate to "#VALUE!".
inline constexpr std::uint64_t kMaxEvalDepth = 256;

// One cell of a sheet, 0-based.
struct CellPosition {
  std::uint32_t row = 0;
  std::uint32_t col = 0;
};

// A rectangle of cells on one sheet.
struct SheetRect {
  std::uint32_t sheet = 0;
  ReachRect rect;
};

// Receives the stored cells of a rectangle one at a time.
class StoredCellVisitor {
 public:
  // False stops the walk.
  virtual bool cell(std::uint32_t row, std::uint32_t col, const Value& value) = 0;

 protected:
  ~StoredCellVisitor() = default;
};

// The read-only interface through which formulas reach cells.
class WorkbookView {
 public:
  virtual ~WorkbookView() = default;
  // Stored value of one cell, or nothing (read as Empty).
  virtual std::optional<Value> cell_value(std::uint32_t sheet, std::uint32_t row, std::uint32_t col) const = 0;
  // 0-based index of a sheet by name.
  virtual std::optional<std::uint32_t> find_sheet(std::string_view name) const = 0;
  // Value of a reference seen from `sheet`: one cell its value, an area an Array.
  virtual CalcResult reference_value(std::uint32_t sheet, const Reference& ref) const = 0;
  // Value of an area on a sheet.
  virtual CalcResult area_value(std::uint32_t sheet, const Area& area) const = 0;
  // Array of a rectangle, absent cells Empty; "#VALUE!" above MAX_ARRAY_CELLS.
  virtual CalcResult range_values(std::uint32_t sheet, std::uint32_t first_row, std::uint32_t last_row,
                                  std::uint16_t first_col, std::uint16_t last_col) const = 0;
  // The rectangle a reference to several cells covers, for functions that
  // fold an area's stored cells (visit_stored) rather than read it as an
  // array, which no array limit bounds. None for one cell, for a reference
  // the view answers with an error, and in views without the walk: the
  // caller then reads reference_value.
  virtual std::optional<SheetRect> reference_rect(std::uint32_t sheet, const Reference& ref) const {
    (void)sheet, (void)ref;
    return std::nullopt;
  }
  // Visits the stored cells of a rectangle reference_rect gave, row by row
  // and left to right; false when the visitor stopped the walk. Cells not
  // visited are blank. The values visited stay in place while the view is
  // read, so a visitor may keep their addresses for the evaluation.
  virtual bool visit_stored(const SheetRect& at, StoredCellVisitor& visitor) const {
    (void)at, (void)visitor;
    return true;
  }
  // Tells the view that the running evaluation met something it cannot
  // compute exactly (an area above the array limit, an intersection with an
  // array of unknown position). Views that keep cached values act on it;
  // the stand-alone view ignores it.
  virtual void mark_uncomputable() const {}
  // Whether the formula has a cell of its own, so that a range given where a
  // function takes one value stands for the range's cell in the formula's row
  // or column (a workbook being recalculated). The stand-alone view has none.
  virtual bool cuts_references() const { return false; }
  // The cells of a rectangle, row by row, whose formulas call SUBTOTAL or
  // AGGREGATE: those two leave them out, so nested subtotals count once.
  // Views without formulas have none.
  virtual std::vector<CellPosition> aggregate_formula_cells(std::uint32_t sheet, std::uint32_t first_row,
                                                            std::uint32_t last_row, std::uint32_t first_col,
                                                            std::uint32_t last_col) const {
    (void)sheet, (void)first_row, (void)last_row, (void)first_col, (void)last_col;
    return {};
  }
};

// The block of an area a view holds, given the sheet's last stored row and
// column: an area that runs to the sheet's last row (column) ends at the last
// stored one, keeping at least its first line; the positions past it, which
// hold nothing, stay the array's blank tail. Other areas are held whole.
ReachRect held_block(const ReachRect& area, std::uint32_t last_stored_row, std::uint32_t last_stored_col);

// The rectangle a view reads for an area of several cells: none when its
// corners (lines) are out of order, which the view answers with "#VALUE!".
std::optional<ReachRect> area_rect(const Area& area);

// A view's area_value: one cell its value (absent: Empty), several cells
// what `rectangle` reads of their rectangle, corners out of order "#VALUE!".
template <class Rectangle>
CalcResult read_area(const WorkbookView& view, std::uint32_t sheet, const Area& area, Rectangle&& rectangle) {
  if (area.kind == Area::Kind::Cell) {
    auto v = view.cell_value(sheet, area.first.row, area.first.col);
    return v ? std::move(*v) : Value();
  }
  const std::optional<ReachRect> rect = area_rect(area);
  if (!rect) return ErrorCode::Value;
  return rectangle(*rect);
}

// What the evaluator and every handler receive.
struct EvalContext {
  const WorkbookView& view;
  std::uint32_t sheet = 0;  // sheet of the formula's cell
  std::uint32_t row = 0;    // 0-based cell of the formula
  std::uint32_t col = 0;
  bool date1904 = false;
  // Inside an argument a function reads as an array: where the view cuts
  // references nothing is intersected, and a function given several cells
  // where it takes one value leaves the formula to the application; in
  // either view ROW and COLUMN give every row or column of an area.
  bool array_mode = false;
  // Set only while a function whose result may be a reference (IF, CHOOSE,
  // INDEX, OFFSET, INDIRECT, XLOOKUP, LET) is called for an argument that takes
  // references: its handler leaves there the reference its result is
  // (returned.h). Arguments are always evaluated without it.
  ReturnedReference* returned = nullptr;
};

// One argument as a handler receives it. References and lazy nodes are
// borrowed from the syntax tree, which outlives the call. Kind::References
// (several references a function gave, one per element of an array) never
// reaches a handler: invoke_function computes the call once per reference.
struct Arg {
  enum class Kind : std::uint8_t { Value, Reference, Lazy, References };
  Kind kind = Kind::Value;
  Value value;                           // Kind::Value
  const Reference* reference = nullptr;  // Kind::Reference
  const Expr* node = nullptr;            // Kind::Lazy
  // An argument place written as nothing between commas: an Empty value that
  // the dynamic-array family reads as the argument's default. A reference
  // to a blank cell is not omitted.
  bool omitted = false;
  // A value an operator or a function computed, not a constant written in
  // the formula (a Value argument only).
  bool computed = false;
  // An array read from a range (it carries its origin) that a function that
  // returns references gave (IF, CHOOSE, INDEX, OFFSET, INDIRECT, XLOOKUP,
  // LET, a closure applied) where no reference was asked for, or any value of
  // a name bound by LET or LAMBDA: such an array stands for that range where
  // a function takes one, as a range written there does.
  bool from_reference = false;
  // A computed value whose expression reads no cell (operators and functions
  // over constants only). Set only for the arguments computed once per
  // element, where the view cuts references.
  bool constant = false;
  const ReferenceArray* references = nullptr;  // Kind::References

  static Arg of_value(Value v) { return Arg{Kind::Value, std::move(v), nullptr, nullptr}; }
  static Arg of_computed(Value v) { return Arg{Kind::Value, std::move(v), nullptr, nullptr, false, true}; }
  static Arg of_omitted() { return Arg{Kind::Value, Value(), nullptr, nullptr, true}; }
  static Arg of_node(const Expr& e) { return Arg{Kind::Lazy, Value(), nullptr, &e}; }
  static Arg of_references(const ReferenceArray& refs) {
    Arg a{Kind::References};
    a.references = &refs;
    return a;
  }
};

// Value of a syntax node; callers pass depth 0.
CalcResult evaluate_node(const Expr& node, const EvalContext& ctx, std::uint64_t depth);

// Value of a cell's plain formula (not an array formula), which holds one
// value: a range it gives stands for its cell in the formula's row or column.
CalcResult evaluate_cell_formula(const Expr& tree, const EvalContext& ctx);

// An operator applied with array broadcasting.
CalcResult eval_binary(BinaryOp op, Value left, Value right);

// An operator on two cell values.
CalcResult eval_binary_scalar(BinaryOp op, const Value& left, const Value& right);

// Prefix "+" / "-" on a value (cell by cell on an array).
CalcResult eval_unary(UnaryOp op, Value operand, const EvalContext& ctx);

// Postfix "%" on a value.
CalcResult eval_percent(const Value& operand);

// The cell an array contributes at the formula's position, or nothing. An
// array read from a reference is indexed from its origin; one without origin
// from the sheet's first row and column (and the view is told so when that
// guess matters).
std::optional<Value> implicit_intersection(const ArrayValue& array, const EvalContext& ctx);

// A Reference argument for a reference of the tree.
Arg reference_to_arg(const Reference& ref);

// True for the nine names whose arguments are passed unevaluated.
bool is_lazy_family(std::string_view name);

// True for the functions whose result is a reference where they are given a
// range to pick from: IF, CHOOSE, INDEX, OFFSET, INDIRECT and XLOOKUP, and
// LET where its result is a name bound to a range.
bool returns_reference(std::string_view name);

// Whether argument `i` of `spec` takes references, so that a reference a
// function returns there reaches the handler as the reference it is.
bool takes_reference(const FunctionSpec& spec, std::size_t i);

// Whether evaluating the node may read a cell: a reference or a name in it,
// a range operator, or a function that reads cells named by its arguments.
bool reads_cells(const Expr& node);

// An argument a function that returns references gave, or a name bound to a
// range: the array it read still knows its place on the sheet.
bool is_range_value(const Arg& arg);

// In a formula that has a cell of its own (a workbook being recalculated),
// outside the arguments functions read as arrays: an array read from a range
// stands for the range's cell in the formula's row (a range of several rows)
// and column (several columns), "#VALUE!" when the cell lies outside, as in
// spreadsheet applications wherever one value is expected (an operator's
// operand, a condition, the formula's result). Array constants and arrays
// that functions compute stay whole, as does everything elsewhere.
CalcResult intersect_range(CalcResult r, const EvalContext& ctx);

// Reduces an Array-valued argument to the cell at the formula's position, as
// the evaluator does for functions that do not take arrays; false (the call's
// "#VALUE!") when the position lies outside the array. Other arguments stay.
bool reduce_array_argument(Arg& arg, const EvalContext& ctx);

// Calls a registered function with its prepared argument list (the count
// already checked). Given several references a function gave for a range
// of the criteria functions, the call is made once per reference and gives
// the array of the results (elsewhere such references make it "#VALUE!");
// a call that gives references (INDIRECT, OFFSET) where it is asked for its
// reference and given an array for one value gives one reference per
// element. Otherwise, unless the function takes arrays, array arguments are
// reduced by implicit intersection and, where the view cuts references,
// multi-cell references given for one value are cut to the formula's row or
// column (its range arguments stay whole); then the text-length check of the
// result. An array computed for an argument that takes only a range makes
// the call "#VALUE!". Where the view cuts references, several cells given for
// one value inside an array argument, or to a one-value argument of a
// function that takes arrays, and an array computed for an unsettled
// argument leave the formula uncomputed.
CalcResult invoke_function(const FunctionSpec& spec, std::span<Arg> args, const EvalContext& ctx);

// The context in which the arguments of `spec` that spreadsheets read as
// arrays (and those computed whole to be refused or left to the application)
// are evaluated, when it differs from `ctx`: where the function has such
// arguments and `ctx` is not inside one already.
std::optional<EvalContext> array_argument_context(const FunctionSpec& spec, const EvalContext& ctx);

// Whether argument `i` of `spec` is evaluated in that context.
bool evaluated_whole(const FunctionSpec& spec, std::size_t i);

// Marks the formula as one the engine cannot compute exactly; the call's
// result is "#VALUE!".
CalcResult leave_uncomputed(const EvalContext& ctx);

// A Text result longer than MAX_TEXT_CHARS becomes "#VALUE!".
CalcResult limit_text(CalcResult r);

}  // namespace movir::calc
