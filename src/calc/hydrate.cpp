#include "calc/hydrate.h"

#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

#include "calc/depgraph.h"
#include "calc/deps.h"
#include "calc/eval.h"
#include "calc/registry.h"
#include "calc/sheetdata.h"
#include "ooxml/a1ref.h"
#include "util/cancel.h"

namespace movir::calc {

namespace {

using model::CachedValue;
using model::CellModel;
using model::FormulaKind;

// Whether a tree holds something whose value the engine would give but the
// application computes differently: a function it does not have, one that
// asks about the environment, or a reference form it reads as "#REF!".
bool needs_application(const Expr& e, const FunctionRegistry& registry) {
  switch (e.kind) {
    case ExprKind::Reference:
      return e.reference && std::holds_alternative<ThreeDRef>(*e.reference);
    case ExprKind::Range:
    case ExprKind::List:
      return true;
    case ExprKind::Call:
      if (e.name == "CELL" || e.name == "INFO" || e.name == "ISFORMULA") return true;
      if (!lookup_function(registry, e.name)) return true;
      break;
    default:
      break;
  }
  for (const Expr& c : e.children)
    if (needs_application(c, registry)) return true;
  return false;
}

bool is_plain_scalar(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Number:
      return std::isfinite(v.as_number());  // no cell can hold NaN or an infinity
    case ValueKind::Text:
    case ValueKind::Boolean:
      return true;
    case ValueKind::Error:
      return std::uint8_t(v.as_error()) <= std::uint8_t(ErrorCode::Calc);
    default:
      return false;
  }
}

// The value a result leaves in its cell, or none when it stays uncomputed:
// empty results, the codes the application fills in itself, and arrays of
// more than one cell (whose spill the application owns).
std::optional<Value> storable(CalcResult r) {
  Value v = std::move(r).into_value();
  if (v.is_array()) {
    const ArrayValue& a = v.as_array();
    if (a.logical_size() != 1) return std::nullopt;
    Value first = a.at(0, 0);
    v = std::move(first);
  }
  if (!is_plain_scalar(v)) return std::nullopt;
  return v;
}

CachedValue cached_of(const Value& v) {
  CachedValue c;
  switch (v.kind()) {
    case ValueKind::Number:
      c.kind = CachedValue::Kind::Number;
      c.number = v.as_number();
      break;
    case ValueKind::Boolean:
      c.kind = CachedValue::Kind::Bool;
      c.boolean = v.as_boolean();
      break;
    case ValueKind::Error:
      c.kind = CachedValue::Kind::Error;
      c.text = std::string(error_code_text(v.as_error()));
      break;
    default:
      c.kind = CachedValue::Kind::Str;
      c.text = std::string(v.as_text());
      break;
  }
  return c;
}

bool meets(const RefArea& a, std::uint32_t sheet, const ooxml::CellRange& r) {
  if (sheet < a.first_sheet || sheet > a.last_sheet) return false;
  const std::uint32_t top = std::min(r.first_row, r.last_row), bottom = std::max(r.first_row, r.last_row);
  const std::uint32_t left = std::min(r.first_col, r.last_col), right = std::max(r.first_col, r.last_col);
  if (a.rows_bounded ? (a.last_row < top || a.first_row > bottom) : bottom < a.first_row) return false;
  if (a.cols_bounded ? (a.last_col < left || a.first_col > right) : right < a.first_col) return false;
  return true;
}

}  // namespace

void recalculate_for_write(model::WorkbookModel& model) {
  SheetData data = build_sheet_data(model);
  FormulaGraphBuild build = build_formula_graph(model.sheets, data, /*keep_trees=*/true);
  const FormulaGraph& g = build.graph;
  const std::size_t n = g.cells.size();
  if (n == 0) return;

  const FunctionRegistry& registry = function_registry();
  std::vector<std::uint8_t> blocked(n, 0);
  struct Spread {
    std::uint32_t sheet;
    ooxml::CellRange range;
  };
  std::vector<Spread> spreads;
  for (std::size_t i = 0; i < n; ++i) {
    const FormulaKind& kind = g.sources[i]->value.formula_kind();
    if (kind.tag != FormulaKind::Tag::Normal) {
      // Array and data-table formulas fill a range the engine does not model.
      blocked[i] = 1;
      if (!kind.ref.empty()) spreads.push_back({g.cells[i].sheet, ooxml::parse_range_ref(kind.ref)});
      continue;
    }
    if (g.refs[i].incomplete || !build.trees[i] || needs_application(*build.trees[i], registry)) blocked[i] = 1;
  }
  if (!spreads.empty())
    for (std::size_t i = 0; i < n; ++i)
      for (const RefArea& a : g.refs[i].areas)
        for (const Spread& s : spreads)
          if (meets(a, s.sheet, s.range)) blocked[i] = 1;

  DependencyGraph deps(g);
  std::vector<std::uint32_t> order = deps.evaluation_order(blocked);
  std::vector<std::uint8_t> computed(n, 0);
  cancel::Every look(64);
  for (std::uint32_t c : order) {
    look.step();
    const CellKey& k = g.cells[c];
    if (deps.reads_uncomputed(c)) {
      deps.mark_uncomputed(c);
      continue;
    }
    data.reset_uncomputable();
    EvalContext ctx{data, k.sheet, k.row, k.col, data.date1904};
    std::optional<Value> v = storable(evaluate_cell_formula(*build.trees[c], ctx));
    if (!v || data.uncomputable()) {
      deps.mark_uncomputed(c);
      continue;
    }
    data.store_cell_value(k.sheet, k.row, k.col, *v);
    computed[c] = 1;
  }
  // Write back to the position's last occurrence, the cell the writer keeps.
  for (std::size_t i = 0; i < n; ++i) {
    if (!computed[i]) continue;
    auto v = data.cell_value(g.cells[i].sheet, g.cells[i].row, g.cells[i].col);
    if (!v) continue;
    const_cast<CellModel*>(g.sources[i])->value.cached() = cached_of(*v);
  }
}

}  // namespace movir::calc
