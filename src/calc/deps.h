// What the formulas of a workbook read: every parsed formula reduced to the
// areas of cells it reads (sheet and defined names resolved), with a mark for
// formulas whose reads no static walk can list, and the formula cells of a
// model gathered into a `FormulaGraph`. Nothing here evaluates.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "calc/parser.h"
#include "calc/sheetdata.h"
#include "model/model.h"

namespace movir::calc {

// One workbook cell, 0-based; ordered by sheet, then row, then column.
struct CellKey {
  std::uint32_t sheet = 0;
  std::uint32_t row = 0;
  std::uint16_t col = 0;
  auto operator<=>(const CellKey&) const = default;
};

// One block of cells a formula reads, on a span of sheets; inclusive ranges,
// first never above last. A clear `rows_bounded` means whole columns (from
// first_row on), a clear `cols_bounded` whole rows (from first_col on).
struct RefArea {
  std::uint32_t first_sheet = 0, last_sheet = 0;
  bool rows_bounded = true;
  std::uint32_t first_row = 0, last_row = 0;
  bool cols_bounded = true;
  std::uint16_t first_col = 0, last_col = 0;
  bool operator==(const RefArea&) const = default;
};

// The first place where a formula may read cells no static walk can name.
struct ReferenceGap {
  enum class Kind : std::uint8_t {
    None,
    UnknownSheet,         // text: the sheet, or "first:last" of a 3-D span
    UnknownName,          // text: the name as written
    StructuredReference,  // text: the table
    ExternalReference,    // text: the book
    DynamicRange,         // ":" between operands that are not both local references
    DynamicFunction,      // text: the function, upper case
  };
  Kind kind = Kind::None;
  std::string text;
  explicit operator bool() const { return kind != Kind::None; }
};

// Walks a tree from the formula's sheet, appending every area it reads
// statically; `gap` keeps only the first gap met. Never fails.
void collect_references(const Expr& node, std::uint32_t sheet, const SheetData& data, std::vector<RefArea>& areas,
                        ReferenceGap& gap);

struct FormulaRefs {
  std::vector<RefArea> areas;  // in the order the walk found them
  bool incomplete = false;     // did not parse, or a gap was found
};

// The formula cells of a model, each once, sorted by key. A position listed
// twice takes its text from its last occurrence (the one the writer keeps).
struct FormulaGraph {
  std::uint32_t sheet_count = 0;
  std::vector<CellKey> cells;      // sorted, unique
  std::vector<FormulaRefs> refs;   // parallel to `cells`
  std::vector<const model::CellModel*> sources;  // the model cell of each, parallel to `cells`

  // Position of a formula cell in `cells`, or none.
  std::optional<std::uint32_t> find(const CellKey& key) const;
};

struct FormulaGraphBuild {
  FormulaGraph graph;
  std::vector<std::optional<Expr>> trees;  // parallel to graph.cells; none when not kept or not parsed
};

// Parses every formula of the sheets once and collects its areas against
// `data` (built from the same model). `keep_trees` keeps the parsed trees for
// evaluation. The sources point into `sheets`, which must outlive the result.
FormulaGraphBuild build_formula_graph(const std::vector<model::SheetModel>& sheets, const SheetData& data,
                                      bool keep_trees);

}  // namespace movir::calc
