#include <gtest/gtest.h>

#include <string>

#include "calc/cellmap.h"
#include "calc/coerce.h"
#include "calc/lambda.h"

using namespace movir::calc;

namespace {

CalcResult eval(const std::string& formula) {
  static CellMapView view;
  auto tree = parse_formula(formula);
  EXPECT_TRUE(tree.ok()) << formula;
  if (!tree) return ErrorCode::Value;
  EvalContext ctx{view, 0, 0, 0, false};
  return evaluate_node(*tree, ctx, 0);
}

std::string let_of_areas(int n) {
  std::string f = "=LET(";
  for (int i = 0; i < n; ++i) f += std::string("name_") + char('a' + i) + ",A1:D1000000,";
  return f + "1)";
}

}  // namespace

TEST(CalcLambda, LiveArrayBudgetBoundary) {
  // Four 4,000,000-cell areas fill the budget exactly; a fifth passes it.
  CalcResult kept = eval(let_of_areas(4));
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(kept.value().as_number(), 1);
  CalcResult over = eval(let_of_areas(5));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), ErrorCode::Num);
  // The budget belongs to one top-level call: the next call starts afresh.
  EXPECT_TRUE(eval(let_of_areas(4)).ok());
}

TEST(CalcLambda, RecursiveClosureCyclesAreFreed) {
  // Run under the sanitizer build, a leaked scope/closure cycle would be reported.
  for (int i = 0; i < 50; ++i) {
    CalcResult r = eval("=LET(f, LAMBDA(n, f(n+1)), f(1))");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), ErrorCode::Num);
  }
  CalcResult r = eval("=LET(f, LAMBDA(n, LET(g, LAMBDA(m, f), n)), f(3))");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().as_number(), 3);
}

TEST(CalcLambda, ArenaClearsWhatCyclesHold) {
  EvalLimits limits;
  {
    LambdaArena arena;
    limits.arena = &arena;
    LambdaEnv root = new_child_scope(LambdaEnv(), limits);
    Expr body;
    ClosureRef c = std::move(make_closure(std::span<const Expr>(&body, 1), root, limits).closure);
    LambdaValue v;
    v.kind = LambdaValue::Kind::Closure;
    v.closure = c;
    define_binding(*root, "F", std::move(v));
    LambdaValue found;
    ASSERT_TRUE(lookup_binding(root, "f", found));
    EXPECT_EQ(found.closure.get(), c.get());
    EXPECT_EQ(arena.live(), 2u);
  }
  // Leaving the scope above freed the root scope and the closure despite the cycle.
}
