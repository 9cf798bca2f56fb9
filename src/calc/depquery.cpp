#include "calc/depquery.h"

#include <algorithm>
#include <memory>

#include "calc/depgraph.h"
#include "model/sheetcells.h"
#include "ooxml/plainxml.h"
#include "ooxml/closure.h"
#include "ooxml/sheettext.h"
#include "package/archive.h"
#include "package/zipmin.h"
#include "turbo/mod.h"
#include "util/pool.h"

namespace movir::calc {

namespace {

// The shared-string table as the cell parser indexes it.
struct StringsIndex {
  const package::SharedStrings* table;
  std::size_t size() const { return table->size(); }
  std::string_view operator[](std::size_t i) const { return table->get(i); }
};

}  // namespace

std::optional<DependencyMode> parse_dependency_mode(std::string_view text) {
  if (text == "precedents") return DependencyMode::Precedents;
  if (text == "dependents") return DependencyMode::Dependents;
  if (text == "precedents_deep") return DependencyMode::PrecedentsDeep;
  if (text == "dependents_deep") return DependencyMode::DependentsDeep;
  if (text == "impact") return DependencyMode::Impact;
  if (text == "roots") return DependencyMode::Roots;
  return std::nullopt;
}

Result<model::WorkbookModel, ooxml::TurboError> load_worksheet_model(const std::string& path,
                                                                    std::string* what_it_is) {
  std::string what;
  auto bytes = turbo::read_package_file(path, what);
  if (what_it_is) *what_it_is = std::move(what);
  if (!bytes) return err(std::move(bytes.error()));
  auto shared = std::make_shared<const mem::ByteVec>(std::move(*bytes));
  // The strings are read below: decoded at the open, the part is inflated once.
  auto archive = package::open_workbook_archive(shared, package::StringsDecoded::AtOpen);
  if (!archive) return err(std::move(archive.error()));
  const package::WorkbookArchive& ar = *archive;
  // A zip that is no SpreadsheetML package (an .ods, an .xlsb) is refused
  // with what it is, as the editor refuses it, rather than answered as a
  // workbook without formulas.
  if (!ar.entries.contains("xl/workbook.xml")) {
    if (what_it_is) *what_it_is = turbo::describe_workbook_bytes(path, package::as_text(*shared));
    return err(ooxml::TurboError::missing_part("xl/workbook.xml"));
  }

  // The worksheets: the parts named like them and those the workbook's
  // relationships give its worksheets under other names.
  std::vector<package::WorkbookSheetPart> listed;
  {
    auto workbook = ar.read_inflatable_part("xl/workbook.xml");
    if (!workbook) return err(std::move(workbook.error()));
    auto rels = ar.read_inflatable_part("xl/_rels/workbook.xml.rels");
    if (!rels) return err(std::move(rels.error()));
    if (*workbook && *rels) {
      listed = package::workbook_sheet_parts(package::as_text(**workbook), package::as_text(**rels));
    }
  }
  std::vector<std::string_view> related;
  for (const package::WorkbookSheetPart& s : listed)
    if (s.worksheet) related.push_back(s.part);
  std::vector<std::string_view> parts = package::filter_worksheet_parts(ar.names, related);
  // By the number in the part's name; parts without one come after, in
  // directory order.
  std::stable_sort(parts.begin(), parts.end(), [](std::string_view a, std::string_view b) {
    auto x = package::worksheet_part_number(a), y = package::worksheet_part_number(b);
    if (!x || !y) return x.has_value() && !y.has_value();
    return *x < *y;
  });
  // The sheet naming each part; the smallest name when several share one.
  std::unordered_map<std::string_view, std::string_view> part_sheet;
  for (const auto& [name, part] : ar.sheets) {
    auto [it, inserted] = part_sheet.emplace(part, name);
    if (!inserted && std::string_view(name) < it->second) it->second = name;
  }

  auto table = ar.shared_strings();
  if (!table) return err(std::move(table).error());
  const StringsIndex strings{table->get()};
  const std::string_view file = ar.data();
  // Parts inflate and parse independently on the pool; they are appended in
  // part order and the first failing part (in that order) is the error.
  using Parsed = std::optional<Result<model::SheetModel, ooxml::TurboError>>;
  std::vector<Parsed> parsed = pool::map_ordered<Parsed>(parts.size(), [&](std::size_t i) -> Parsed {
    const std::string_view part = parts[i];
    auto it = ar.entries.find(std::string(part));
    if (it == ar.entries.end()) return std::nullopt;
    auto text = package::read_listed_entry(file, it->second);
    if (!text) return Parsed(err(std::move(text.error())));
    // Read as the readers and the editor read it: SpreadsheetML under a
    // prefix as without it, and text an XML parser refuses, or cut short,
    // refused with their error, where read on a formula would be lost.
    auto sheet = model::read_sheet_cells(package::as_text(*text), part, model::SharedStringsView(strings));
    if (!sheet) return Parsed(err(std::move(sheet).error()));
    if (auto name = part_sheet.find(part); name != part_sheet.end()) sheet->name = std::string(name->second);
    return Parsed(std::move(*sheet));
  });
  model::WorkbookModel model = model::default_workbook_model();
  for (Parsed& p : parsed) {
    if (!p) continue;
    if (!*p) return err(std::move(p->error()));
    model.sheets.push_back(std::move(**p));
  }
  return model;
}

FormulaGraph formula_graph_from_model(const model::WorkbookModel& model) {
  SheetData names = build_sheet_data(model, /*with_cells=*/false);
  FormulaGraph graph = build_formula_graph(model.sheets, names, /*keep_trees=*/false).graph;
  graph.sources.clear();
  graph.sources.shrink_to_fit();
  return graph;
}

Result<FormulaGraph, ooxml::TurboError> load_formula_graph(const std::string& path, std::string* what_it_is) {
  auto model = load_worksheet_model(path, what_it_is);
  if (!model) return err(std::move(model.error()));
  return formula_graph_from_model(*model);
}

std::vector<CellKey> answer_dependency_query(const FormulaGraph& graph, const std::vector<CellKey>& seeds,
                                             DependencyMode mode) {
  DependencyGraph deps(graph);
  std::vector<std::uint32_t> ids;
  if (mode != DependencyMode::Roots)
    for (const CellKey& k : seeds)
      if (auto id = graph.find(k)) ids.push_back(*id);
  std::vector<std::uint32_t> found;
  switch (mode) {
    case DependencyMode::Precedents:
      found = deps.precedents(ids);
      break;
    case DependencyMode::Dependents:
      found = deps.dependents(ids);
      break;
    case DependencyMode::PrecedentsDeep:
      found = deps.precedents_deep(ids);
      break;
    case DependencyMode::DependentsDeep:
    case DependencyMode::Impact:
      // One walk over all seeds reaches the union of their walks.
      found = deps.dependents_deep(ids);
      break;
    case DependencyMode::Roots:
      found = deps.roots();
      break;
  }
  std::vector<CellKey> out;
  out.reserve(found.size());
  for (std::uint32_t id : found) out.push_back(graph.cells[id]);
  return out;
}

Result<std::vector<CellKey>, ooxml::TurboError> run_dependency_query(const std::string& path,
                                                                     const std::vector<CellKey>& seeds,
                                                                     DependencyMode mode, std::string* what_it_is) {
  auto graph = load_formula_graph(path, what_it_is);
  if (!graph) return err(std::move(graph.error()));
  return answer_dependency_query(*graph, seeds, mode);
}

}  // namespace movir::calc
