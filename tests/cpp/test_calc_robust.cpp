// Random mutations of formula-like seeds: every entry point answers with one
// of its outcomes and never crashes, hangs or reads out of bounds (run under
// the sanitizer build).
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "calc/cellmap.h"
#include "calc/coerce.h"
#include "calc/parser.h"
#include "calc/refs.h"

using namespace movir::calc;

// Starts from a fixed list of formula texts, applies one to six random byte edits to each pick,
// and runs the result through the parser. A tree that parses is cloned, dumped and evaluated
// against a small two-cell view; a failure must report an ordered range inside the text. The
// number, reference and area readers get the same string whether or not it parsed.
TEST(CalcRobust, MutatedSeedsNeverFail) {
  const std::string seeds[] = {
      "=SUM(A1:B2, Sheet2!C3)", "='It''s here'!A1", "=Table1[[#Headers],[Qty]:[Price]]", "={1,2;3}",
      "=-2^2%", "=[1]Sheet1!A1", "=IF(,1,)", "\"a\"\"b\"", "1e-400", "50 %", "=A1:XFE1", "#N/A",
      "=_xlfn._xlws.SORT(A1:A3)", "=LET(x, 1, x+1)", "=T[@Amount]", "=Sheet1:Sheet3!B2",
      "=LET(f, LAMBDA(n, f(n+1)), f(1))", "=MAP({1,2;3,4}, LAMBDA(x, x*10))", "=ISOMITTED(x)",
      "=REDUCE(0, {1,2,3}, LAMBDA(a, b, a+b))", "=SCAN(0, {1,0,3}, LAMBDA(a, b, a+1/b))",
      "=BYROW({1;0}, LAMBDA(r, 1/r))", "=MAKEARRAY(2, 3, LAMBDA(r, c, r*10+c))", "=CELL(\"row\", B7)&A1",
      "=LET(f, LAMBDA(a, b, ISOMITTED(b)), f(1))", "=-{1,\"x\",TRUE}%", "=ROWS(A:B)+SHEET(\"x\")",
  };
  CellMapView view;
  view.set(0, 0, Value::number(1));
  view.set(1, 1, Value::text("x"));
  EvalContext ctx{view, 0, 0, 0, false};
  // The last four bytes are U+3000 in UTF-8 and a lone lead byte. Edits pick single bytes, so many
  // strings are invalid UTF-8.
  const char alphabet[] = "=+-*/^&%<>(){},;:!$'\"[]@#. \t1234567890AaZzeE_\\\xe3\x80\x80\xc3";
  std::mt19937 rng(12345);
  for (int round = 0; round < 20000; ++round) {
    std::string s = seeds[rng() % std::size(seeds)];
    int edits = 1 + int(rng() % 6);
    for (int e = 0; e < edits; ++e) {
      // The position may equal the length: an insert then appends, while erase and overwrite are
      // skipped because no byte is there.
      std::size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
      char c = alphabet[rng() % (sizeof alphabet - 1)];
      switch (rng() % 3) {
        case 0: s.insert(s.begin() + at, c); break;
        case 1: if (at < s.size()) s.erase(at, 1); break;
        default: if (at < s.size()) s[at] = c; break;
      }
    }
    auto parsed = parse_formula(s);
    if (parsed) {
      Expr copy = clone_expr(*parsed);
      (void)dump_expr(copy);
      (void)evaluate_node(*parsed, ctx, 0);
    } else {
      EXPECT_LE(parsed.error().start, parsed.error().end) << s;
      EXPECT_LE(parsed.error().end, s.size()) << s;
    }
    (void)text_to_number(s);
    (void)parse_qualified_reference(s);
    (void)parse_area(s);
  }
}
