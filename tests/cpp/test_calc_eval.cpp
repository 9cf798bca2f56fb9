#include <gtest/gtest.h>

#include <string>

#include "calc/cellmap.h"
#include "calc/coerce.h"
#include "calc/eval.h"
#include "calc/registry.h"

using namespace movir::calc;

namespace {

// Evaluates a formula at (row, col) of the stand-alone sheet and renders the
// result: numbers and texts through number_to_text / as is, arrays as {a,b;c}.
std::string show(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Number: return number_to_text(v.as_number());
    case ValueKind::Text: return "'" + std::string(v.as_text()) + "'";
    case ValueKind::Boolean: return v.as_boolean() ? "TRUE" : "FALSE";
    case ValueKind::Empty: return "empty";
    case ValueKind::Error: return std::string(error_code_text(v.as_error()));
    case ValueKind::Array: {
      const ArrayValue& a = v.as_array();
      std::string out = "{";
      for (std::uint32_t r = 0; r < a.rows; ++r)
        for (std::uint32_t c = 0; c < a.cols; ++c) out += (c ? "," : r ? ";" : "") + show(a.at(r, c));
      return out + "}";
    }
  }
  return "";
}

std::string eval_at(const std::string& formula, std::uint32_t row, std::uint32_t col, const CellMapView& view) {
  auto tree = parse_formula(formula);
  if (!tree) return "parse error";
  EvalContext ctx{view, 0, row, col, false};
  return show(evaluate_node(*tree, ctx, 0).into_value());
}

}  // namespace

TEST(CalcEval, ImplicitIntersectionFollowsTheFormulaCell) {
  CellMapView empty;
  struct Case {
    const char* formula;
    std::uint32_t row, col;
    const char* want;
  };
  const Case cases[] = {
      {"=@{1,2;3,4}", 0, 0, "1"},
      {"=@{1,2;3,4}", 1, 1, "4"},
      {"=@{1,2;3,4}", 5, 0, "#VALUE!"},
      {"=@{7,8,9}", 5, 1, "8"},
      // INFO does not take arrays: its argument is reduced before the call.
      {"=INFO({\"system\",\"x\"})", 0, 0, "'Windows'"},
      {"=INFO({\"system\",\"x\"})", 0, 1, "#N/A"},
      {"=INFO({\"system\",\"x\"})", 0, 2, "#VALUE!"},
      {"=ROW()", 9, 0, "10"},
      {"=COLUMN()", 0, 4, "5"},
  };
  for (const auto& c : cases) EXPECT_EQ(eval_at(c.formula, c.row, c.col, empty), c.want) << c.formula;
}

TEST(CalcEval, AtSignSelectsTheFormulasRowOfAReference) {
  CellMapView view;
  for (std::uint32_t r = 0; r < 12; ++r) view.set(r, 0, Value::number(r + 1));
  EXPECT_EQ(eval_at("=@A1:A10", 4, 0, view), "5");
  // The formula's own row inside the area: A5 from row 5, none above it.
  EXPECT_EQ(eval_at("=@A3:A12", 4, 0, view), "5");
  EXPECT_EQ(eval_at("=@A3:A12", 0, 0, view), "#VALUE!");
}

TEST(CalcEval, BroadcastShapes) {
  CellMapView empty;
  EXPECT_EQ(eval_at("={1;2}+{10,20}", 0, 0, empty), "{11,21;12,22}");
  EXPECT_EQ(eval_at("={1,2}+{1,2,3}", 0, 0, empty), "{2,4,#N/A}");
  EXPECT_EQ(eval_at("={1,0}/0", 0, 0, empty), "{#DIV/0!,#DIV/0!}");
  EXPECT_EQ(eval_at("=-A1", 0, 0, empty), "0");
}

namespace {

// An array's own shape, its held block and its tail: "RxC {held} row{...}
// col{...} corner x" (the tail parts only where the array has them).
std::string show_shape(const Value& v) {
  if (!v.is_array()) return show(v);
  const ArrayValue& a = v.as_array();
  std::string out = std::to_string(a.logical_rows()) + "x" + std::to_string(a.logical_cols()) + " " + show(v);
  auto line = [](const std::vector<Value>& cells) {
    std::string s = "{";
    for (std::size_t i = 0; i < cells.size(); ++i) s += (i ? "," : "") + show(cells[i]);
    return s + "}";
  };
  if (a.tail_rows) out += " row" + line(a.tail_row);
  if (a.tail_cols) out += " col" + line(a.tail_col);
  if (a.tail_rows && a.tail_cols) out += " corner " + show(a.tail_corner);
  return out;
}

Value eval_value(const std::string& formula, const CellMapView& view) {
  auto tree = parse_formula(formula);
  EvalContext ctx{view, 0, 0, 0, false};
  return evaluate_node(*tree, ctx, 0).into_value();
}

}  // namespace

TEST(CalcEval, WholeLinesKeepTheirShapeWithATail) {
  CellMapView view;
  view.set(0, 0, Value::number(1));
  view.set(1, 0, Value::number(2));
  view.set(2, 0, Value::number(3));
  view.set(0, 1, Value::number(10));
  const std::pair<const char*, const char*> cases[] = {
      // Held to the sheet's last stored row (column); past it one value.
      {"=A:A", "1048576x1 {1;2;3} row{empty}"},
      {"=A:A+1", "1048576x1 {2;3;4} row{1}"},
      {"=A1:A1048576=\"\"", "1048576x1 {FALSE;FALSE;FALSE} row{TRUE}"},
      {"=1/(A:A>1)", "1048576x1 {#DIV/0!;1;1} row{#DIV/0!}"},
      {"=A:A*{1,2}", "1048576x2 {1,2;2,4;3,6} row{0,0}"},
      // A bounded area is held whole; the shorter operand ends in "#N/A".
      {"=A1:A5+A:A", "1048576x1 {2;4;6;0;0} row{#N/A}"},
      {"=B:B+A1:A2", "1048576x1 {11;2;#N/A} row{#N/A}"},
      {"=-(1:1)", "1x16384 {-1,-10} col{0}"},
      // Open in both directions: the tail row, the tail column and the corner.
      {"=A:A+1:1", "1048576x16384 {2,11;3,12;4,13} row{1,10} col{1,2,3} corner 0"},
      // Areas ending before the sheet's edge are read whole.
      {"=A2:A4", "3x1 {2;3;empty}"},
      {"=D1:D2", "2x1 {empty;empty}"},
  };
  for (const auto& [formula, want] : cases) EXPECT_EQ(show_shape(eval_value(formula, view)), want) << formula;
}

TEST(CalcEval, RunsOfATailCountEveryPosition) {
  CellMapView view;
  view.set(0, 0, Value::number(1));
  view.set(1, 0, Value::error(ErrorCode::NA));
  view.set(0, 1, Value::number(10));
  Value both = eval_value("=A:A+1:1", view);
  std::uint64_t positions = 0;
  std::vector<std::string> runs;
  for_each_run(both.as_array(), [&](const Value& v, std::uint64_t count) {
    positions += count;
    runs.push_back(show(v) + "x" + std::to_string(count));
    return true;
  });
  EXPECT_EQ(positions, std::uint64_t(1048576) * 16384);
  // Row-major: each held row then its tail, then the tail row and the corner.
  const std::vector<std::string> want = {"2x1",      "11x1",       "1x16382", "#N/Ax1", "#N/Ax1",
                                         "#N/Ax16382", "1x1048574", "10x1048574", "0x17177739268"};
  EXPECT_EQ(runs, want);
  // The first error in row-major order stops the walk.
  std::vector<std::string> until_error;
  for_each_run(both.as_array(), [&](const Value& v, std::uint64_t count) {
    until_error.push_back(show(v) + "x" + std::to_string(count));
    return !v.is_error();
  });
  EXPECT_EQ(until_error.back(), "#N/Ax1");
  EXPECT_EQ(until_error.size(), 4u);
}

TEST(CalcEval, HeldBlockEndsOnlyAreasThatRunToTheSheetsEdge) {
  const std::uint32_t last_row = kSheetRows - 1, last_col = kSheetCols - 1;
  auto held = [](ReachRect a) {
    ReachRect h = held_block(a, 9, 2);
    return std::to_string(h.last_row) + "," + std::to_string(h.last_col);
  };
  EXPECT_EQ(held({0, last_row, 0, 0}), "9,0");                // A:A
  EXPECT_EQ(held({4, last_row, 1, 1}), "9,1");                // B5:B1048576
  EXPECT_EQ(held({20, last_row, 1, 1}), "20,1");              // below the data: one blank line
  EXPECT_EQ(held({0, 0, 0, last_col}), "0,2");                // 1:1
  EXPECT_EQ(held({0, last_row, 0, last_col}), "9,2");         // every cell
  EXPECT_EQ(held({0, 999'999, 0, 3}), "999999,3");            // A1:D1000000 is read whole
}

TEST(CalcRegistry, LookupAndArguments) {
  const FunctionRegistry& reg = function_registry();
  EXPECT_EQ(&reg, &function_registry());
  const FunctionSpec* a = lookup_function(reg, "isblank");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, lookup_function(reg, "IsBlank"));
  EXPECT_EQ(lookup_function(reg, "ISBLANK "), nullptr);
  ASSERT_NE(lookup_function(reg, "error.type"), nullptr);
  EXPECT_EQ(lookup_function(reg, "ERROR.TYPE")->name, "ERROR.TYPE");
  const FunctionSpec* cell = lookup_function(reg, "CELL");
  EXPECT_TRUE(cell->is_volatile);
  EXPECT_EQ(cell->min_args, 1u);
  EXPECT_EQ(cell->max_args, 2u);
  EXPECT_FALSE(lookup_function(reg, "INFO")->takes_arrays);

  CellMapView view;
  EvalContext ctx{view, 0, 0, 0, false};
  Reference other = SheetAreaRef{"Other", Area::cell(CellRef{})};
  Reference name = NameRef{"Total", std::nullopt};
  EXPECT_EQ(arg_value(reference_to_arg(other), ctx).error(), ErrorCode::Ref);
  EXPECT_EQ(arg_value(reference_to_arg(name), ctx).error(), ErrorCode::Name);
  Expr missing;
  EXPECT_EQ(arg_value(Arg::of_node(missing), ctx).error(), ErrorCode::Value);
}

namespace {

// The stand-alone sheet, counting how often references are read.
class CountingView final : public WorkbookView {
 public:
  explicit CountingView(const CellMapView& inner) : inner_(inner) {}
  mutable int reads = 0;
  std::optional<Value> cell_value(std::uint32_t s, std::uint32_t r, std::uint32_t c) const override {
    return inner_.cell_value(s, r, c);
  }
  std::optional<std::uint32_t> find_sheet(std::string_view name) const override { return inner_.find_sheet(name); }
  CalcResult reference_value(std::uint32_t s, const Reference& ref) const override {
    ++reads;
    return inner_.reference_value(s, ref);
  }
  CalcResult area_value(std::uint32_t s, const Area& a) const override { return inner_.area_value(s, a); }
  CalcResult range_values(std::uint32_t s, std::uint32_t r0, std::uint32_t r1, std::uint16_t c0,
                          std::uint16_t c1) const override {
    return inner_.range_values(s, r0, r1, c0, c1);
  }

 private:
  const CellMapView& inner_;
};

}  // namespace

// Element-wise SWITCH reads each pair and the default once, not once per
// cell: a large range argument would otherwise be materialised again for
// every cell of the expression.
TEST(CalcEval, ElementwiseSwitchReadsEachArgumentOnce) {
  CellMapView cells;
  for (std::uint32_t r = 0; r < 3; ++r) {
    cells.set(r, 0, Value::number(r + 1));        // A1:A3 = 1, 2, 3
    cells.set(r, 1, Value::number(3 - r));        // B1:B3 = 3, 2, 1
    cells.set(r, 2, Value::text(std::string(1, char('x' + r))));  // C1:C3 = x, y, z
  }
  CountingView view(cells);
  auto tree = parse_formula("=SWITCH(A1:A3, B1:B3, C1:C3, D1)");
  ASSERT_TRUE(tree);
  EvalContext ctx{view, 0, 0, 0, false};
  EXPECT_EQ(show(evaluate_node(*tree, ctx, 0).into_value()), "{empty;'y';empty}");
  EXPECT_EQ(view.reads, 4);
}
