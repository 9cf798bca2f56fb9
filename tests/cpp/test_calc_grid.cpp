/*
 * Checks how arguments become matrices, how plain numeric text is parsed, and what the registry
 * records for the math and logical functions. The matrix test feeds values, references and an
 * unevaluated node through the same conversion, over a sheet with only A1 and C2 stored.
 */
#include <gtest/gtest.h>

#include "calc/cellmap.h"
#include "calc/grid.h"
#include "calc/registry.h"

using namespace movir::calc;

TEST(CalcGrid, ArgToMatrix) {
  CellMapView view;
  view.set(0, 0, Value::number(1));
  view.set(1, 2, Value::text("c2"));
  EvalContext ctx{view, 0, 0, 0, false};

  // An error value is data here: the conversion succeeds and yields a 1 x 1 grid holding the
  // error. Only a reference that cannot be resolved, or an unevaluated node, makes the conversion
  // itself fail.
  auto err_grid = arg_to_matrix(ctx, Arg::of_value(Value::error(ErrorCode::Div0)));
  ASSERT_TRUE(err_grid.ok());
  EXPECT_EQ(err_grid->rows, 1u);
  EXPECT_EQ(err_grid->cells.at(0).as_error(), ErrorCode::Div0);

  Reference area = LocalRef{Area::cells(CellRef{0, 0}, CellRef{1, 2})};
  auto g = arg_to_matrix(ctx, reference_to_arg(area));
  ASSERT_TRUE(g.ok());
  EXPECT_EQ(g->rows, 2u);
  EXPECT_EQ(g->cols, 3u);
  // Cells lie row by row, so C2 is at 1 * 3 + 2 = 5. The size is asserted first because the
  // indexing below does no bounds check.
  ASSERT_EQ(g->cells.size(), 6u);
  EXPECT_EQ(g->cells[0].as_number(), 1);                 // A1
  EXPECT_TRUE(g->cells[1].is_empty());                   // B1
  EXPECT_EQ(g->cells[5].as_text(), "c2");                // C2

  Reference blank = LocalRef{Area::cell(CellRef{5, 5})};
  auto one = arg_to_matrix(ctx, reference_to_arg(blank));
  ASSERT_TRUE(one.ok());
  EXPECT_TRUE(one->cells.at(0).is_empty());

  Reference missing = SheetAreaRef{"Nope", Area::cell(CellRef{})};
  EXPECT_EQ(arg_to_matrix(ctx, reference_to_arg(missing)).error(), ErrorCode::Ref);
  Expr lazy;
  EXPECT_EQ(arg_to_matrix(ctx, Arg::of_node(lazy)).error(), ErrorCode::Value);

  // A whole column keeps its written shape; cells past the stored block are blank.
  Reference column = LocalRef{Area::columns(2, 2)};
  // The written shape and the stored block are kept apart: the column has 1,048,576 rows, but the
  // stored block ends at row 2, the last one with data. Grid column 0 is sheet column C.
  auto sized = arg_to_sized_grid(ctx, reference_to_arg(column));
  ASSERT_TRUE(sized.ok());
  EXPECT_EQ(sized->rows, 1048576u);
  EXPECT_EQ(sized->stored.rows, 2u);
  EXPECT_EQ(sized->at(1, 0).as_text(), "c2");
  EXPECT_TRUE(sized->at(1048575, 0).is_empty());
}

TEST(CalcGrid, ParsePlainNumber) {
  // Empty braces mean that no number is read. Outer spaces are dropped, but percent signs,
  // thousands separators and currency signs are refused. Overflow is a refusal too, while
  // underflow quietly gives 0.
  const std::pair<const char*, std::optional<double>> cases[] = {
      {" 12.5 ", 12.5}, {"1e3", 1000}, {".5", 0.5}, {"5.", 5}, {"+7", 7}, {"-2E-2", -0.02},
      {"12%", {}},      {"1,000", {}}, {"$5", {}},  {"abc", {}}, {"", {}},  {"  ", {}},
      {"1e400", {}},    {"inf", {}},   {"nan", {}}, {"1e-400", 0.0},
  };
  for (auto [text, want] : cases) EXPECT_EQ(parse_plain_number(text), want) << text;
}

TEST(CalcGrid, RecordsOfMathAndLogical) {
  struct Row {
    const char* name;
    std::uint64_t min;
    // Without a value there is no upper limit on the argument count.
    std::optional<std::uint64_t> max;
    bool takes_arrays;
  };
  const Row rows[] = {
      {"SUM", 0, {}, true},       {"PRODUCT", 1, {}, true},     {"AVERAGE", 1, {}, true},
      {"COUNT", 1, {}, true},     {"COUNTA", 1, {}, true},      {"MIN", 1, {}, true},
      {"MAX", 1, {}, true},       {"SUMIF", 2, 3, false},       {"SUMIFS", 3, {}, false},
      {"COUNTIF", 2, 2, false},   {"COUNTIFS", 2, {}, false},   {"AVERAGEIF", 2, 3, false},
      {"AVERAGEIFS", 3, {}, false}, {"IF", 2, 3, true},         {"IFS", 2, {}, true},
      {"AND", 1, {}, true},       {"OR", 1, {}, true},          {"NOT", 1, 1, false},
      {"XOR", 1, {}, true},       {"IFERROR", 2, 2, true},      {"IFNA", 2, 2, false},
      {"TRUE", 0, 0, false},      {"FALSE", 0, 0, false},       {"SWITCH", 3, {}, true},
  };
  for (const Row& r : rows) {
    const FunctionSpec* spec = lookup_function(function_registry(), r.name);
    // The assertion ends the test on a missing name, since the lines below dereference the
    // pointer.
    ASSERT_NE(spec, nullptr) << r.name;
    EXPECT_EQ(spec->name, r.name);
    EXPECT_EQ(spec->min_args, r.min) << r.name;
    EXPECT_EQ(spec->max_args, r.max) << r.name;
    EXPECT_EQ(spec->takes_arrays, r.takes_arrays) << r.name;
    EXPECT_FALSE(spec->is_volatile) << r.name;
  }
}
