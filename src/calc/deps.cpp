/*
 * Reduces formulas to the blocks of cells they read and lines the results up by cell.
 * build_formula_graph gathers the formula cells, sorts them and keeps one entry per position, then
 * parses their texts on the pool. Its tasks call collect_references, where a Collector walks the
 * tree, appending areas and noting the first gap in storage the caller owns. Sorting and sizing
 * must finish before that parallel step, which uses one index for cells, sources and refs.
 * FormulaGraph::find relies on the same sorted order.
 */
#include "calc/deps.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "util/pool.h"

namespace movir::calc {

namespace {

// Functions whose cells read are known only once they run (or whose
// arguments take references the walk cannot bound).
constexpr std::array<std::string_view, 14> kDynamicFunctions = {
    "MAP",    "RANK",   "TYPE",    "SCAN",     "INDEX",   "ISREF",    "BYROW",
    "BYCOL",  "OFFSET", "REDUCE",  "ADDRESS",  "TO_DATE", "INDIRECT", "EPOCHTODATE",
};

// Compares exactly, so the caller must pass the name already in upper case.
bool is_dynamic_function(std::string_view upper) {
  return std::find(kDynamicFunctions.begin(), kDynamicFunctions.end(), upper) != kDynamicFunctions.end();
}

// Puts corners and lines in ascending order, as RefArea requires: corners (row 4, col 1) and (row
// 1, col 0) become rows 1 to 4, columns 0 to 1. An unbounded axis keeps its zero defaults.
RefArea ref_area(const Area& a, std::uint32_t first_sheet, std::uint32_t last_sheet) {
  RefArea r;
  r.first_sheet = first_sheet;
  r.last_sheet = last_sheet;
  switch (a.kind) {
    case Area::Kind::Cell:
      r.first_row = r.last_row = a.first.row;
      r.first_col = r.last_col = a.first.col;
      break;
    case Area::Kind::Cells:
      r.first_row = std::min(a.first.row, a.last.row);
      r.last_row = std::max(a.first.row, a.last.row);
      r.first_col = std::min(a.first.col, a.last.col);
      r.last_col = std::max(a.first.col, a.last.col);
      break;
    case Area::Kind::Rows:
      r.first_row = std::min(a.first_line, a.last_line);
      r.last_row = std::max(a.first_line, a.last_line);
      r.cols_bounded = false;
      break;
    case Area::Kind::Columns:
      r.rows_bounded = false;
      // Lines are clamped while still 32 bits wide; narrowed directly, 65536 would wrap to column
      // 0.
      r.first_col = std::uint16_t(std::min<std::uint32_t>(std::min(a.first_line, a.last_line), 0xffff));
      r.last_col = std::uint16_t(std::min<std::uint32_t>(std::max(a.first_line, a.last_line), 0xffff));
      break;
  }
  return r;
}

// Holds references to the caller's vector and gap, so it must not outlive them. Areas already in
// the vector stay, which is why positions in it are taken relative to its size.
class Collector {
 public:
  Collector(std::uint32_t sheet, const SheetData& data, std::vector<RefArea>& areas, ReferenceGap& gap)
      : sheet_(sheet), data_(data), areas_(areas), gap_(gap) {}

  // Trees never nest deeper than the parser's limit, so recursion is bounded.
  void walk(const Expr& e) {
    switch (e.kind) {
      case ExprKind::Reference:
        if (e.reference) reference(*e.reference);
        return;
      case ExprKind::Range:
        // The operands are still walked after a gap, so the areas they name are listed as well.
        if (e.children.size() != 2 || !is_local(e.children[0]) || !is_local(e.children[1]))
          record(ReferenceGap::Kind::DynamicRange, {});
        break;
      case ExprKind::Call: {
        std::string upper = e.name;
        for (char& c : upper)
          if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        // With two arguments there is no separate sum range, and the ordinary walk below covers
        // the call.
        if ((upper == "SUMIF" || upper == "AVERAGEIF") && e.children.size() == 3) return resized_sum_range(e);
        if (is_dynamic_function(upper)) record(ReferenceGap::Kind::DynamicFunction, std::move(upper));
        break;
      }
      default:
        break;
    }
    for (const Expr& c : e.children) walk(c);
  }

 private:
  static bool is_local(const Expr& e) {
    return e.kind == ExprKind::Reference && e.reference && std::holds_alternative<LocalRef>(*e.reference);
  }

  // SUMIF and AVERAGEIF read a sum range from its top-left cell in the
  // criteria range's shape, whatever its own size, and a function may pick
  // it at any cell of the areas it picks from: those areas reach as far past
  // their last row and column as the criteria range is tall and wide.
  void resized_sum_range(const Expr& e) {
    // Marks where this call's own areas begin, since earlier parts of the formula may have added
    // some.
    const std::size_t range_at = areas_.size();
    walk(e.children[0]);
    std::optional<RefArea> range;
    // Only a direct reference that resolved to exactly one area supplies a shape; an unknown name
    // adds none. It is copied because later appends may reallocate the vector.
    if (e.children[0].kind == ExprKind::Reference && areas_.size() == range_at + 1) range = areas_[range_at];
    walk(e.children[1]);
    const std::size_t sums_from = areas_.size();
    walk(e.children[2]);
    // No area to widen; whatever the walk could not resolve has already been recorded.
    if (areas_.size() == sums_from) return;
    if (!range) {
      // A computed criteria range: its shape is known only once it runs.
      record(ReferenceGap::Kind::DynamicRange, {});
      return;
    }
    // With criteria rows 0 to 9 and a sum area of row 0 alone, the last row becomes 0 + 9 = 9. A
    // sum area of rows 0 to 2 reaches row 11, more than a plain call reads but enough for any
    // starting cell. Sums are formed in 64 bits and held to the sheet's edge.
    for (std::size_t i = sums_from; i < areas_.size(); ++i) {
      RefArea& a = areas_[i];
      if (!range->rows_bounded) a.rows_bounded = false;
      else if (a.rows_bounded)
        a.last_row = std::uint32_t(
            std::min<std::uint64_t>(std::uint64_t(a.last_row) + (range->last_row - range->first_row), kSheetRows - 1));
      if (!range->cols_bounded) a.cols_bounded = false;
      else if (a.cols_bounded)
        a.last_col = std::uint16_t(
            std::min<std::uint64_t>(std::uint64_t(a.last_col) + (range->last_col - range->first_col), kSheetCols - 1));
    }
  }

  // The first gap wins, including one the caller's object already held on entry.
  void record(ReferenceGap::Kind kind, std::string text) {
    if (gap_) return;
    gap_.kind = kind;
    gap_.text = std::move(text);
  }

  void reference(const Reference& ref) {
    if (auto* l = std::get_if<LocalRef>(&ref)) {
      areas_.push_back(ref_area(l->area, sheet_, sheet_));
    } else if (auto* s = std::get_if<SheetAreaRef>(&ref)) {
      if (auto idx = data_.find_sheet(s->sheet))
        areas_.push_back(ref_area(s->area, *idx, *idx));
      else
        record(ReferenceGap::Kind::UnknownSheet, s->sheet);
    } else if (auto* t = std::get_if<ThreeDRef>(&ref)) {
      auto a = data_.find_sheet(t->first_sheet);
      auto b = data_.find_sheet(t->last_sheet);
      // The two ends may be named in either order: sheets 4 and 2 give the span 2 to 4. If either
      // is unknown, no area is added.
      if (a && b)
        areas_.push_back(ref_area(t->area, std::min(*a, *b), std::max(*a, *b)));
      else
        record(ReferenceGap::Kind::UnknownSheet, t->first_sheet + ":" + t->last_sheet);
    } else if (auto* n = std::get_if<NameRef>(&ref)) {
      std::optional<NamedArea> named;
      // A bare name is looked up from the formula's sheet, a qualified one from the sheet it
      // names. If that sheet is unknown, the gap is still UnknownName, carrying the name and not
      // the sheet.
      if (!n->sheet) {
        if (data_.find_local_name(n->name, sheet_)) named = data_.resolve_defined_name(n->name, sheet_);
      } else if (auto idx = data_.find_sheet(*n->sheet)) {
        named = data_.resolve_defined_name(n->name, *idx);
      }
      if (named)
        areas_.push_back(ref_area(named->area, named->sheet, named->sheet));
      else
        record(ReferenceGap::Kind::UnknownName, n->name);
    } else if (auto* tr = std::get_if<TableRef>(&ref)) {
      record(ReferenceGap::Kind::StructuredReference, tr->table);
    } else if (auto* x = std::get_if<ExternalRef>(&ref)) {
      record(ReferenceGap::Kind::ExternalReference, x->book);
    }
  }

  std::uint32_t sheet_;
  const SheetData& data_;
  std::vector<RefArea>& areas_;
  ReferenceGap& gap_;
};

}  // namespace

void collect_references(const Expr& node, std::uint32_t sheet, const SheetData& data, std::vector<RefArea>& areas,
                        ReferenceGap& gap) {
  Collector(sheet, data, areas, gap).walk(node);
}

// lower_bound yields the first key not below the wanted one, so equality must be checked too. The
// index also addresses refs and sources.
std::optional<std::uint32_t> FormulaGraph::find(const CellKey& key) const {
  auto it = std::lower_bound(cells.begin(), cells.end(), key);
  if (it == cells.end() || *it != key) return std::nullopt;
  return std::uint32_t(it - cells.begin());
}

FormulaGraphBuild build_formula_graph(const std::vector<model::SheetModel>& sheets, const SheetData& data,
                                      bool keep_trees) {
  // Sorting moves only a key and a pointer, never the cell model itself.
  struct Found {
    CellKey key;
    const model::CellModel* cell;
  };
  std::vector<Found> found;
  for (std::size_t s = 0; s < sheets.size(); ++s)
    for (const auto& row : sheets[s].rows) {
      // Model rows and columns count from 1; a 0 is taken as the first one, where subtracting
      // would wrap around.
      std::uint32_t r = row.row == 0 ? 0 : row.row - 1;
      for (const auto& cell : row.cells) {
        if (cell.value.kind != model::CellValue::Kind::Formula) continue;
        std::uint32_t c = cell.column == 0 ? 0 : cell.column - 1;
        // Drops columns that CellKey's 16 bits cannot hold, before the cast could fold them onto
        // another cell.
        if (c > 0xffff) continue;
        found.push_back(Found{CellKey{std::uint32_t(s), r, std::uint16_t(c)}, &cell});
      }
    }
  // Stable, so the last of equal keys is the position's last occurrence.
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.key < b.key; });

  FormulaGraphBuild out;
  FormulaGraph& g = out.graph;
  g.sheet_count = std::uint32_t(sheets.size());
  g.cells.reserve(found.size());
  g.sources.reserve(found.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    // Skips an entry while its successor has the same key, so of keys A, A, B the second A and B
    // remain.
    if (i + 1 < found.size() && found[i + 1].key == found[i].key) continue;
    g.cells.push_back(found[i].key);
    g.sources.push_back(found[i].cell);
  }
  found.clear();
  found.shrink_to_fit();

  // Sized up front so the tasks below assign to existing slots and no vector grows while they run.
  g.refs.resize(g.cells.size());
  if (keep_trees) out.trees.resize(g.cells.size());
  // Formulas parse independently: chunks run on the pool, each writing only
  // its own slots, so the result does not depend on the core count.
  constexpr std::size_t kChunk = 4096;
  // Rounds up: 5000 cells give 2 chunks, 0 to 4095 and 4096 to 4999, and no cells give no chunks.
  const std::size_t chunks = (g.cells.size() + kChunk - 1) / kChunk;
  pool::for_each_index(chunks, [&](std::size_t chunk) {
    const std::size_t end = std::min(g.cells.size(), (chunk + 1) * kChunk);
    for (std::size_t i = chunk * kChunk; i < end; ++i) {
      auto tree = parse_formula(g.sources[i]->value.text);
      FormulaRefs& refs = g.refs[i];
      if (!tree) {
        // An unparsed formula keeps its slot with no areas and no tree, so the vectors stay
        // parallel.
        refs.incomplete = true;
        continue;
      }
      ReferenceGap gap;
      collect_references(*tree, g.cells[i].sheet, data, refs.areas, gap);
      // Only the fact of a gap is kept; its kind and text go with the local object.
      refs.incomplete = bool(gap);
      refs.areas.shrink_to_fit();
      // Moved last, because the walk above still reads the tree.
      if (keep_trees) out.trees[i] = std::move(*tree);
    }
  });
  return out;
}

}  // namespace movir::calc
