// Dependency questions about a workbook file: which formula cells some seed
// cells read or are read by, directly or transitively, and which formulas
// read no other formula. Each question reads the file and builds the graph
// afresh; nothing is kept between calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calc/deps.h"
#include "model/model.h"
#include "ooxml/error.h"
#include "util/result.h"

namespace movir::calc {

enum class DependencyMode : std::uint8_t { Precedents, Dependents, PrecedentsDeep, DependentsDeep, Impact, Roots };

// The mode named exactly (case-sensitive) by one of the six texts.
std::optional<DependencyMode> parse_dependency_mode(std::string_view text);

// A model of the file's worksheets, appended after the default model's empty
// first sheet in ascending part number (parts without a number last, in
// directory order), each named after the sheet whose part it is. When the
// file cannot be read or is no zip archive, `what_it_is` (when given)
// receives what it looks like, for the error's context.
Result<model::WorkbookModel, ooxml::TurboError> load_worksheet_model(const std::string& path,
                                                                    std::string* what_it_is = nullptr);

// The formula cells of a model with their areas (no syntax trees, no model
// pointers kept).
FormulaGraph formula_graph_from_model(const model::WorkbookModel& model);

// The formula graph of a workbook file.
Result<FormulaGraph, ooxml::TurboError> load_formula_graph(const std::string& path,
                                                           std::string* what_it_is = nullptr);

// The answer to one mode over the graph: sorted cells without duplicates.
// Seeds outside the graph match nothing; "roots" ignores them.
std::vector<CellKey> answer_dependency_query(const FormulaGraph& graph, const std::vector<CellKey>& seeds,
                                             DependencyMode mode);

// load_formula_graph, then answer_dependency_query.
Result<std::vector<CellKey>, ooxml::TurboError> run_dependency_query(const std::string& path,
                                                                     const std::vector<CellKey>& seeds,
                                                                     DependencyMode mode,
                                                                     std::string* what_it_is = nullptr);

}  // namespace movir::calc
