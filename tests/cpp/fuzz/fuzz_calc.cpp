// Fuzz target: the formula engine over arbitrary bytes. Parsing, the
// coercions, reference parsing, dependency listing and evaluation against a
// small context must answer with one of their outcomes: never crash, read out
// of bounds or leave the tree too deep to walk.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "calc/cellmap.h"
#include "calc/coerce.h"
#include "calc/eval.h"
#include "calc/fileprefix.h"
#include "calc/functions/engineering/engineering_family.h"
#include "calc/parser.h"
#include "calc/refs.h"
#include "calc/reftext.h"

namespace {

void require(bool condition) {
  if (!condition) __builtin_trap();
}

namespace calc = movir::calc;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  (void)calc::text_to_number(text);
  (void)calc::parse_qualified_reference(text);
  (void)calc::is_valid_name(text);
  (void)calc::error_code_from_text(text);
  std::size_t half = size / 2;
  (void)calc::wildcard_match(text.substr(0, half), text.substr(half));
  if (auto z = calc::eng::complex_parse_text(text)) require(std::isfinite(z->re) && std::isfinite(z->im));
  for (auto radix : {calc::eng::Radix::Bin, calc::eng::Radix::Oct, calc::eng::Radix::Hex})
    if (auto v = calc::eng::parse_base_digits(text, radix)) require(*v > -(__int128(1) << 40) - 1 && *v < (__int128(1) << 40));
  if (size >= sizeof(double)) {
    double x;
    std::memcpy(&x, data, sizeof x);
    require(calc::number_to_text(x).size() < 32);
  }

  std::vector<calc::MissingPrefix> missing;
  calc::note_missing_prefixes(text, missing);
  for (const calc::MissingPrefix& m : missing)
    require(!m.given.empty() && (m.stored.starts_with("_xlfn.") || m.stored.starts_with("_xlpm.")));

  auto tree = calc::parse_formula(text);
  if (!tree) {
    require(tree.error().start <= tree.error().end && tree.error().end <= size);
    return 0;
  }
  require(tree->height <= calc::kMaxParseDepth);
  (void)calc::formula_dependencies(text);
  calc::Expr copy = calc::clone_expr(*tree);
  (void)calc::dump_expr(copy);

  // Evaluation costs grow with the text; long inputs only parse.
  if (size > 512) return 0;
  calc::CellMapView view;
  view.set(0, 0, calc::Value::number(4));
  view.set(2, 1, calc::Value::text("x"));
  view.set(1, 0, calc::Value::error(calc::ErrorCode::NA));
  view.set(5, 2, calc::Value::boolean(true));
  calc::EvalContext ctx{view, 0, 3, 2, false};
  (void)calc::evaluate_node(*tree, ctx, 0);
  return 0;
}
