/*
 * Checks how formula text becomes tokens and then an expression tree, by turning each result into
 * a short string and comparing it with a table of expected strings. Failures go through the same
 * route: they are printed with a start and an end offset into the text, so a change in where an
 * error is reported fails a test just as a change in what is accepted does. The later tests build
 * long formulas to pin the limits on nesting and array size, and check that a cloned tree holds
 * its own reference object.
 */
#include <gtest/gtest.h>

#include <string>

#include "calc/lexer.h"
#include "calc/parser.h"

using namespace movir::calc;

namespace {

// Token kinds of a lexed text as a compact string, or "error S-E".
std::string kinds(std::string_view text) {
  auto r = tokenize_formula(text, 0);
  if (!r) return "error " + std::to_string(r.error().start) + "-" + std::to_string(r.error().end);
  // Indexed by the numeric value of the token kind, so the order here must follow the order of
  // TokenKind's values; a kind inserted in the middle there shifts the later names.
  static const char* names[] = {"Num", "Str",  "Bool", "Err", "Word", "At", "+", "-", "*", "/",
                                "^",   "&",    "%",    "=",   "<>",   ">",  ">=", "<", "<=", "(",
                                ")",   "{",    "}",    ",",   ";",    ":",  "Isect"};
  std::string out;
  for (const Token& t : *r) {
    if (!out.empty()) out += " ";
    out += names[static_cast<int>(t.kind)];
    // For these two kinds the payload is part of the result: "true, FALSE" gives "Bool1 , Bool0",
    // and both spellings of #N/A give Err6.
    if (t.kind == TokenKind::Error || t.kind == TokenKind::Boolean) out += std::to_string(t.payload);
  }
  return out;
}

std::string parsed(std::string_view text) {
  auto r = parse_formula(text);
  if (!r) return "error '" + r.error().message + "' " + std::to_string(r.error().start) + "-" +
                  std::to_string(r.error().end);
  return dump_expr(*r);
}

}  // namespace

TEST(CalcLexer, TokenTable) {
  // White space becomes an Isect token only between two operands: "A1 B1" has one, while "1 + 2"
  // and "SUM (A1)" have none. A number stops where the next character no longer fits, so "1.2.3"
  // splits into 1.2 and .3, and "1e+" into 1, the word e and a plus, since no digit follows the e.
  const std::pair<const char*, const char*> cases[] = {
      {"1+2", "Num + Num"},
      {"1 + 2", "Num + Num"},
      {"A1 B1", "Word Isect Word"},
      {"SUM (A1)", "Word ( Word )"},
      {"(A1) {1}", "( Word ) Isect { Num }"},
      {"#N/A", "Err6"},
      {"#n/a", "Err6"},
      {"#REF!A1", "Word"},
      {"#N/A+1", "Err6 + Num"},
      {"#FOO", "Word"},
      {"true, FALSE", "Bool1 , Bool0"},
      {"TRUE(", "error 4-5"},
      {"TRUEX", "Word"},
      {"\"a\"\"b\"", "Str"},
      {"\"abc", "error 0-4"},
      {"(1))", "error 3-4"},
      {"((1)", "error 1-4"},
      {"'It''s'!A1", "Word"},
      {"'abc", "error 0-4"},
      {"T[[a]", "error 1-5"},
      {".5", "Num"},
      {". 5", "Word Isect Num"},
      {"1e", "Num Word"},
      {"1e+", "Num Word +"},
      {"R1C1", "Word"},
      {"1e10 2.5E-3 5.", "Num Isect Num Isect Num"},
      {"1.2.3", "Num Num"},
      {"1A", "Num Word"},
      {"a<>b<=c>=d<e>f", "Word <> Word <= Word >= Word < Word > Word"},
      {"Table1[[#Headers],[Col 1]]", "Word"},
      {"_xlfn.XLOOKUP", "Word"},
      {"A1:B2", "Word : Word"},
      {"1:3", "Num : Num"},
      {"@A1", "At Word"},
  };
  for (auto [text, want] : cases) EXPECT_EQ(kinds(text), want) << text;

  // The token is read back together with the source text it was lexed from; the outer quotes go
  // and the doubled inner quote becomes a single one.
  auto toks = tokenize_formula("\"a\"\"b\"", 0);
  ASSERT_TRUE(toks.ok());
  EXPECT_EQ(string_token_text("\"a\"\"b\"", (*toks)[0]), "a\"b");
}

TEST(CalcParser, Trees) {
  // The dump puts the operator before its operands, so grouping is visible. Unary minus binds
  // tighter than ^, which makes -2^2 the square of -2, and ^ groups from the left, so 2^3^2 is
  // (2^3)^2. Reversed corners are put in order with each $ staying on its own coordinate: $B$1:A2
  // becomes A$1:$B2. Whole rows and columns are dumped zero-based, and short array rows are filled
  // with #N/A.
  const std::pair<const char*, const char*> cases[] = {
      {"=1+2*3", "+(1,*(2,3))"},
      {"=(1+2)*3", "*(+(1,2),3)"},
      {"=-2^2", "^(-(2),2)"},
      {"=2^3^2", "^(^(2,3),2)"},
      {"=1-2-3", "-(-(1,2),3)"},
      {"=50%", "%(50)"},
      {"=50%%", "%(%(50))"},
      {"=-50%", "-(%(50))"},
      {"=2^50%", "^(2,%(50))"},
      {"=\"a\"&1+2", "&(\"a\",+(1,2))"},
      {"=1+2=3", "=(+(1,2),3)"},
      {"=A1%", "%(ref(A1))"},
      {"=-A1:B2", "-(ref(A1:B2))"},
      {"=SUM(A1:B2, Sheet2!C3)", "SUM(ref(A1:B2),ref(Sheet2!C3))"},
      {"=_xlfn.XLOOKUP(1,A:A,B:B)", "XLOOKUP(1,ref(cols0:0),ref(cols1:1))"},
      {"=_xlfn._xlws.SORT(A1:A3)", "SORT(ref(A1:A3))"},
      {"=sum(1)", "SUM(1)"},
      {"=NOW()", "NOW()"},
      {"=IF(,1,)", "IF(missing,1,missing)"},
      {"=B2:A1", "ref(A1:B2)"},
      {"=$B$1:A2", "ref(A$1:$B2)"},
      {"=A1:XFE1", "#REF!"},
      {"=A1048577", "#REF!"},
      {"=XFD1048576", "ref(XFD1048576)"},
      {"=1:3", "ref(rows0:2)"},
      {"=C:A", "ref(cols0:2)"},
      {"=A", "name(A)"},
      {"=3", "3"},
      {"='It''s here'!A1", "ref(It's here!A1)"},
      {"=Sheet1:Sheet3!B2", "ref(Sheet1:Sheet3!B2)"},
      {"=Sheet1!A1:B2", "ref(Sheet1!A1:B2)"},
      {"=[1]Sheet1!A1", "ext([1]Sheet1!A1)"},
      {"=Table1[[#Headers],[Qty]:[Price]]", "table(Table1;#Headers;Qty:Price)"},
      {"=Sheet1!Total", "name(Sheet1!Total)"},
      {"=R1C1", "name(R1C1)"},
      {"={1,2;3}", "{1,2;3,#N/A}"},
      {"={-1,--2}", "{-1,2}"},
      {"={\"a\",TRUE;#DIV/0!,+4}", "{\"a\",TRUE;#DIV/0!,4}"},
      {"=(A1,B1)", "list(ref(A1),ref(B1))"},
      {"=(A1)", "ref(A1)"},
      {"=A1 + B1", "+(ref(A1),ref(B1))"},
      {"=x:A1", "range(name(x),ref(A1))"},
      {"=A1:INDEX(B1)", "range(ref(A1),INDEX(ref(B1)))"},
      {"=#N/A", "#N/A"},
      {"=@A1:A3", "@(ref(A1:A3))"},
      {"1+2", "+(1,2)"},
      {"=TRUE()", "TRUE()"},
  };
  for (auto [text, want] : cases) EXPECT_EQ(parsed(text), want) << text;
}

TEST(CalcParser, Errors) {
  // Each range is half open and counts from the start of the whole text, not from the "=" or the
  // expression: in "=1,2" the comma is byte 2, hence 2-3. An error raised by the lexer must be
  // shifted the same way, as the case with two leading blanks shows.
  const std::pair<const char*, const char*> cases[] = {
      {"=T[#Bad]", "error 'unrecognised operand' 1-8"},
      {"={-TRUE}", "error 'unary minus on a non-numeric array element' 3-7"},
      {"={}", "error 'array elements must be literals' 2-3"},
      {"={1,,2}", "error 'array elements must be literals' 4-5"},
      {"={1+1}", "error 'expected ',', ';' or '}'' 3-4"},
      {"={A1}", "error 'array elements must be literals' 2-4"},
      {"=A1 B1", "error 'range intersection is not supported' 3-4"},
      {"=1 2", "error 'range intersection is not supported' 2-3"},
      {"=1)", "error 'lex error #VALUE!' 2-3"},
      {"=(1", "error 'lex error #VALUE!' 1-3"},
      {"=1,2", "error 'unexpected trailing token' 2-3"},
      {"  =", "error 'formula has no expression' 2-3"},
      {"   ", "error 'empty formula' 3-3"},
      {"", "error 'empty formula' 0-0"},
      {"  =\"abc", "error 'lex error #VALUE!' 3-7"},
      {"=1+", "error 'expected an operand' 3-3"},
      {"=*1", "error 'expected an operand' 1-2"},
      {"=(1;2)", "error 'expected ')'' 3-4"},
      {"=(1,2;3)", "error 'expected ')'' 5-6"},
      {"=SUM(1;2)", "error 'expected ',' or ')'' 6-7"},
      {"=Sheet1!", "error 'unrecognised operand' 1-8"},
      {"=1e999", "error 'number literal out of range' 1-6"},
      {"={1e999}", "error 'number in array out of range' 2-7"},
      // Offsets count bytes, leading white space included (U+3000 is three bytes).
      {"\xe3\x80\x80=1,2", "error 'unexpected trailing token' 5-6"},
  };
  for (auto [text, want] : cases) EXPECT_EQ(parsed(text), want) << text;
}

TEST(CalcParser, NestingIsBounded) {
  auto nested = [](std::size_t n) { return "=" + std::string(n, '(') + "1" + std::string(n, ')'); };
  EXPECT_EQ(parsed(nested(1024)), "1");
  // The "=" is byte 0, so the 1,025th parenthesis is byte 1025, and it is the one reported. The
  // checks below cut the result to 33 characters, the length of the message with its quotes, to
  // leave the offsets out.
  EXPECT_EQ(parsed(nested(1025)), "error 'formula nested too deeply' 1025-1026");
  EXPECT_EQ(parsed(nested(500000)).substr(0, 33), "error 'formula nested too deeply'");

  // No parentheses are needed to reach the limit: + groups from the left, so each "+1" wraps the
  // tree built so far and adds one level. 1,099 additions are refused and 1,000 are accepted.
  std::string sum = "=1";
  for (int i = 0; i < 1099; ++i) sum += "+1";
  EXPECT_EQ(parsed(sum).substr(0, 33), "error 'formula nested too deeply'");
  std::string short_sum = "=1";
  for (int i = 0; i < 1000; ++i) short_sum += "+1";
  EXPECT_TRUE(parse_formula(short_sum).ok());

  // Runs of prefix and postfix operators must meet the same limit, since each sign adds a level
  // around its operand.
  EXPECT_EQ(parsed("=" + std::string(1000000, '-') + "1").substr(0, 33), "error 'formula nested too deeply'");
  EXPECT_EQ(parsed("=1" + std::string(100000, '%')).substr(0, 33), "error 'formula nested too deeply'");

  std::string calls = "=1";
  // Each pass drops the leading "=" before wrapping the text in another call, so only one "="
  // remains at the front.
  for (int i = 0; i < 2000; ++i) calls = "=F(" + calls.substr(1) + ")";
  EXPECT_EQ(parsed(calls).substr(0, 33), "error 'formula nested too deeply'");
}

TEST(CalcParser, ArrayLiteralSizeIsBounded) {
  // Rows of one element, then one row of 2,000 elements.
  auto ragged = [](std::size_t rows) {
    std::string f = "={";
    for (std::size_t i = 0; i + 1 < rows; ++i) f += "1;";
    for (std::size_t i = 0; i < 2000; ++i) f += i ? ",1" : "1";
    return f + "}";
  };
  // The limit applies to the padded rectangle, not to the elements written: 2,001 rows by 2,000
  // columns make 4,002,000 cells from only 4,000 literals. 2,000 by 2,000, or 4,000,000 cells, is
  // still accepted. The error covers the literal from its opening brace to the end.
  std::string big = ragged(2001);
  EXPECT_EQ(parsed(big), "error 'array literal too large' 1-" + std::to_string(big.size()));
  auto ok = parse_formula(ragged(2000));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->value.as_array().rows, 2000u);
  EXPECT_EQ(ok->value.as_array().cols, 2000u);
  // The first row has one literal, so its second cell is padding.
  EXPECT_EQ(ok->value.as_array().at(0, 1).as_error(), ErrorCode::NA);
}

TEST(CalcParser, CloneIsDeep) {
  auto r = parse_formula("=SUM(A1:B2, \"x\", {1,2})");
  ASSERT_TRUE(r.ok());
  Expr copy = clone_expr(*r);
  // The clone is taken before the source is moved from. The move keeps the tree alive under a new
  // name, so both its text and the address of its first reference can still be compared with the
  // copy's.
  Expr moved = std::move(*r);
  EXPECT_EQ(dump_expr(copy), dump_expr(moved));
  EXPECT_NE(copy.children[0].reference.get(), moved.children[0].reference.get());
}
