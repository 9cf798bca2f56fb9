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
