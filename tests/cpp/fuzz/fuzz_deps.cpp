// Fuzz target: a worksheet part of arbitrary bytes through the cell parser,
// the formula graph and every dependency walk. Nothing may fail or read out
// of bounds, and every answer must be sorted formula cells of the graph.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "calc/depgraph.h"
#include "calc/depquery.h"
#include "model/sheetcells.h"

namespace {

void require(bool condition) {
  if (!condition) __builtin_trap();
}

void check(const std::vector<std::uint32_t>& ids, std::size_t n) {
  for (std::size_t i = 0; i < ids.size(); ++i) {
    require(ids[i] < n);
    if (i) require(ids[i - 1] < ids[i]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  static const std::vector<std::string> strings = {"a", "", "b&c"};
  movir::model::WorkbookModel model = movir::model::default_workbook_model();
  model.sheets.push_back(movir::model::parse_sheet_cells(text, movir::model::SharedStringsView(strings)));
  model.sheets.back().name = "Sheet1";
  model.defined_names.push_back({"Rate", "$A$1:$B$3", 1u, false});
  movir::calc::FormulaGraph graph = movir::calc::formula_graph_from_model(model);
  const std::size_t n = graph.cells.size();
  movir::calc::DependencyGraph deps(graph);
  std::vector<std::uint32_t> seeds;
  for (std::uint32_t i = 0; i < n && seeds.size() < 4; i += 1 + i) seeds.push_back(i);
  check(deps.precedents(seeds), n);
  check(deps.precedents_deep(seeds), n);
  check(deps.dependents(seeds), n);
  check(deps.dependents_deep(seeds), n);
  check(deps.roots(), n);
  return 0;
}
