// Fuzz target: the text functions over arbitrary bytes. The input is cut
// into two texts and a number; every text handler runs on them through the
// evaluator (texts as cells, so invalid UTF-8 reaches the handlers), and the
// format-code engine reads the second text as a format. Each call must give
// a value or an error code: never crash, read out of bounds or loop.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "calc/cellmap.h"
#include "calc/eval.h"
#include "calc/functions/format_code.h"
#include "calc/parser.h"

namespace {

namespace calc = movir::calc;

void require(bool condition) {
  if (!condition) __builtin_trap();
}

// A1 and B1 hold the texts, C1 the number, D1 a small count.
constexpr const char* kFormulas[] = {
    "=LEFT(A1,D1)",        "=RIGHT(A1,D1)",          "=MID(A1,D1,C1)",          "=LEN(A1)",
    "=LENB(B1)",           "=UPPER(A1)",             "=LOWER(A1)",              "=PROPER(A1)",
    "=TRIM(A1)",           "=CLEAN(A1)",             "=EXACT(A1,B1)",           "=REPT(A1,D1)",
    "=T(A1)",              "=FIND(B1,A1,D1)",        "=SEARCH(B1,A1)",          "=SEARCH(A1,B1,D1)",
    "=SUBSTITUTE(A1,B1,A1)", "=SUBSTITUTE(A1,B1,\"x\",D1)", "=REPLACE(A1,D1,C1,B1)", "=TEXTBEFORE(A1,B1,D1)",
    "=TEXTAFTER(A1,B1,-1,1,1)", "=CONCAT(A1,B1,C1)",   "=CONCATENATE(A1,B1)",     "=TEXTJOIN(B1,TRUE,A1,A1)",
    "=TEXT(C1,B1)",        "=TEXT(A1,B1)",           "=FIXED(C1,D1)",           "=DOLLAR(C1,D1)",
    "=VALUE(A1)",          "=NUMBERVALUE(A1,B1)",    "=NUMBERVALUE(A1,\",\",B1)", "=CODE(A1)",
    "=CHAR(D1)",           "=UNICODE(A1)",           "=UNICHAR(C1)",            "=ASC(A1)",
    "=DBCS(A1)",           "=BAHTTEXT(C1)",          "=NUMBERSTRING(C1,D1)",    "=VALUETOTEXT(A1,1)",
    "=ARRAYTOTEXT(A1:D1,1)", "=BASE(C1,D1)",         "=DECIMAL(A1,D1)",         "=ROMAN(C1,D1)",
    "=ARABIC(A1)",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 10) return 0;
  double number;
  std::memcpy(&number, data, sizeof number);
  const double count = double(data[8] % 16) - 2;
  std::string_view rest(reinterpret_cast<const char*>(data) + 9, size - 9);
  std::size_t cut = rest.find('\0');
  std::string_view a = rest.substr(0, cut), b = cut == rest.npos ? std::string_view() : rest.substr(cut + 1);

  for (bool date1904 : {false, true}) {
    auto shown = calc::format_text_pattern(number, b, date1904);
    if (shown) require(shown->size() <= 4 * calc::MAX_TEXT_CHARS);
    (void)calc::format_text_pattern(count, a, date1904);
  }

  calc::CellMapView view;
  view.set(0, 0, calc::Value::text(a));
  view.set(0, 1, calc::Value::text(b));
  view.set(0, 2, calc::Value::number(number));
  view.set(0, 3, calc::Value::number(count));
  calc::EvalContext ctx{view, 0, 0, 5, bool(data[8] & 0x80)};
  static const std::vector<calc::Expr> trees = [] {
    std::vector<calc::Expr> out;
    for (const char* formula : kFormulas) {
      auto tree = calc::parse_formula(formula);
      require(tree.ok());
      out.push_back(std::move(*tree));
    }
    return out;
  }();
  for (const calc::Expr& tree : trees) {
    calc::CalcResult r = calc::evaluate_node(tree, ctx, 0);
    if (r.ok() && r.value().is_text()) require(r.value().as_text().size() <= 4 * calc::MAX_TEXT_CHARS);
  }
  return 0;
}
