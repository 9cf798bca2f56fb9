/*
 * Creates, copies and frees workbook models, derives which features and passes a write needs, and
 * places values and styles in the sparse grid. A sheet's rows are a vector sorted by row number,
 * and each row's cells are sorted by column, with one entry per position. The binary searches and
 * the merge in place_cells rely on that order and keep it, so code that edits the vectors directly
 * must keep it too.
 */
#include "model/model.h"

#include <algorithm>
#include <thread>

namespace movir::model {

// With no `extra`, the reference is to a static empty vector that lives as long as the program;
// otherwise it points into `extra` and holds only while that does. formula_kind and cached work
// the same way.
const std::vector<RichRun>& CellValue::runs() const {
  static const std::vector<RichRun> none;
  return extra ? extra->runs : none;
}

const FormulaKind& CellValue::formula_kind() const {
  static const FormulaKind normal;
  return extra ? extra->formula_kind : normal;
}

const std::optional<CachedValue>& CellValue::cached() const {
  static const std::optional<CachedValue> none;
  return extra ? extra->cached : none;
}

void drop_rows(SheetModel& sheet) noexcept {
  // Below this many cells, starting a thread costs more than it saves.
  constexpr std::size_t kApartCells = std::size_t{1} << 20;
  std::size_t cells = 0;
  for (std::size_t i = 0; i < sheet.rows.size() && cells < kApartCells; ++i) cells += sheet.rows[i].cells.size();
  if (cells >= kApartCells) {
    // The function is noexcept, so an exception from starting the thread must be caught here or it
    // would end the program.
    try {
      // The rows are plain values, shared with nothing: their freeing may
      // outlive the call.
      std::thread([rows = std::move(sheet.rows)]() mutable { std::vector<RowModel>().swap(rows); }).detach();
    } catch (...) {
      // No thread to be had: the rows are freed as the call unwinds.
    }
  }
  // Swapping with an empty vector gives back the storage as well, which clear() would not, and
  // leaves the sheet with no rows on every path.
  std::vector<RowModel>().swap(sheet.rows);
}

void drop_rows(WorkbookModel& model) noexcept {
  for (SheetModel& s : model.sheets) drop_rows(s);
}

WorkbookModel default_workbook_model() {
  WorkbookModel m;
  m.sheets.push_back(new_sheet_model("Sheet"));
  return m;
}

SheetModel new_sheet_model(std::string name) {
  SheetModel s;
  s.name = std::move(name);
  return s;
}

SheetModel new_sheet_model_cloned(const std::string& name) { return new_sheet_model(std::string(name)); }

SheetModel new_sheet_model_from_str(std::string_view name) { return new_sheet_model(std::string(name)); }

void compute_write_features(WorkbookModel& model) {
  // Starts from the bits already set and only adds, so a bit stays on after the data behind it is
  // gone.
  WriteFeatures f = model.features;
  const DocProps& p = model.props;
  if (p.title || p.creator || !p.custom.empty() || model.lock_structure) f |= feature::kProps;
  bool names = !model.defined_names.empty();
  // Excel keeps print areas, print titles and filter ranges as built-in defined names, so they
  // count here even with defined_names empty.
  for (const SheetModel& s : model.sheets) names = names || s.print_area || s.print_titles || s.auto_filter;
  if (names) f |= feature::kDefinedNames;
  if (!model.external_links.empty()) f |= feature::kProps;
  if (!model.chartsheets.empty()) f |= feature::kCharts;
  for (const SheetModel& s : model.sheets) {
    // kMerges stands for a whole group of sheet settings, not just merged cells; an auto filter
    // thus sets both this bit and kDefinedNames.
    if (!s.merges.empty() || s.protection || !s.scenarios.empty() || s.auto_filter || s.print_options ||
        s.page_margins || s.page_setup || s.header_footer || !s.row_breaks.empty() || !s.col_breaks.empty() ||
        s.tab_color)
      f |= feature::kMerges;
    if (!s.hyperlinks.empty()) f |= feature::kHyperlinks;
    if (!s.comments.empty()) f |= feature::kComments;
    if (!s.tables.empty()) f |= feature::kTables;
    if (!s.charts.empty()) f |= feature::kCharts;
    if (!s.images.empty()) f |= feature::kImages;
    if (!s.pivots.empty()) f |= feature::kPivots;
  }
  model.features = f;
}

bool model_needs_feature_scan(const WorkbookModel& model) {
  if (!model.defined_names.empty() || !model.chartsheets.empty() || !model.external_links.empty() ||
      !model.props.custom.empty() || model.lock_structure || model.props.title)
    return true;
  return std::any_of(model.sheets.begin(), model.sheets.end(), [](const SheetModel& s) {
    return !s.merges.empty() || !s.hyperlinks.empty() || !s.comments.empty() || !s.tables.empty() ||
           !s.charts.empty() || !s.images.empty() || !s.pivots.empty() || s.protection || s.auto_filter ||
           s.tab_color || s.print_area || s.page_setup || s.page_margins;
  });
}

// Looks at workbook and sheet level only: a style_spec on a cell does not make this true.
// compute_write_features sets neither bit tested here, so the two can be called in either order.
bool model_needs_style_pass(const WorkbookModel& model) {
  if (model.styles_requested || !model.named_styles.empty() ||
      (model.features & (feature::kStyles | feature::kCfDv)) != 0)
    return true;
  return std::any_of(model.sheets.begin(), model.sheets.end(), [](const SheetModel& s) {
    return s.needs_styles || !s.conditional_formats.empty() || !s.data_validations.empty() ||
           !s.row_style_requests.empty() || !s.col_style_requests.empty();
  });
}

WorkbookModel clone_workbook_model(const WorkbookModel& model) {
  // Every record copies deeply; the grid's values are held by a shared
  // pointer to const, so the copy shares them.
  return model;
}

namespace {
// Finds the cell or creates it, with its row if needed, at the spot that keeps the order: in rows
// 1, 4, 9, row 6 goes before 9. The reference holds only until the next insertion into the row or
// the sheet.
CellModel& cell_at(SheetModel& sheet, std::uint32_t row, std::uint32_t column) {
  auto& rows = sheet.rows;
  auto rit = std::lower_bound(rows.begin(), rows.end(), row, [](const RowModel& r, std::uint32_t n) { return r.row < n; });
  if (rit == rows.end() || rit->row != row) {
    RowModel r;
    r.row = row;
    rit = rows.insert(rit, std::move(r));
  }
  auto& cells = rit->cells;
  auto cit = std::lower_bound(cells.begin(), cells.end(), column,
                              [](const CellModel& c, std::uint32_t n) { return c.column < n; });
  if (cit == cells.end() || cit->column != column) {
    CellModel c;
    c.column = column;
    cit = cells.insert(cit, std::move(c));
  }
  return *cit;
}
}  // namespace

void set_cell_style_spec(SheetModel& sheet, std::uint32_t row, std::uint32_t column, StyleSpec style) {
  cell_at(sheet, row, column).style_spec = std::move(style);
}

namespace {
// Merges the placements [first, last) of one row, sorted by column, into its cells.
void merge_row_placements(std::vector<CellModel>& cells, std::vector<CellPlacement>& ps, std::size_t first,
                          std::size_t last) {
  // Merges two sorted runs. Cells at columns 1 and 3 with placements at 2 and 3 give 1, 2, 3,
  // where 3 keeps whatever its placement does not set.
  std::vector<CellModel> merged;
  merged.reserve(cells.size() + (last - first));
  std::size_t a = 0;
  for (std::size_t q = first; q < last;) {
    const std::uint32_t column = ps[q].column;
    while (a < cells.size() && cells[a].column < column) merged.push_back(std::move(cells[a++]));
    CellModel cell;
    if (a < cells.size() && cells[a].column == column)
      cell = std::move(cells[a++]);
    else
      cell.column = column;
    // Value and style are replaced separately: a placement with value 5, then one with just a
    // style, leaves the cell with both.
    for (; q < last && ps[q].column == column; ++q) {
      if (ps[q].value) cell.value = std::move(*ps[q].value);
      if (ps[q].style) cell.style_spec = std::move(*ps[q].style);
    }
    merged.push_back(std::move(cell));
  }
  while (a < cells.size()) merged.push_back(std::move(cells[a++]));
  cells = std::move(merged);
}
}  // namespace

// Rebuilds the row list in one merge after the sort, where placing cells one at a time could shift
// the vectors at each insertion. The placements are moved from, so their contents are spent.
void place_cells(SheetModel& sheet, std::vector<CellPlacement>&& ps) {
  if (ps.empty()) return;
  // Stable: placements on one cell keep their order, so the later one wins.
  std::stable_sort(ps.begin(), ps.end(), [](const CellPlacement& a, const CellPlacement& b) {
    return a.row != b.row ? a.row < b.row : a.column < b.column;
  });
  std::vector<RowModel>& rows = sheet.rows;
  std::vector<RowModel> out;
  out.reserve(rows.size() + ps.size());
  std::size_t i = 0;
  for (std::size_t j = 0; j < ps.size();) {
    const std::uint32_t number = ps[j].row;
    while (i < rows.size() && rows[i].row < number) out.push_back(std::move(rows[i++]));
    RowModel row;
    if (i < rows.size() && rows[i].row == number)
      row = std::move(rows[i++]);
    else
      row.row = number;
    std::size_t k = j;
    while (k < ps.size() && ps[k].row == number) ++k;
    merge_row_placements(row.cells, ps, j, k);
    out.push_back(std::move(row));
    j = k;
  }
  while (i < rows.size()) out.push_back(std::move(rows[i++]));
  rows = std::move(out);
}

// On a cell that exists just the value changes, and its style_spec stays. A new row gets its cell
// before it is inserted.
void place_cell_value(SheetModel& sheet, std::uint32_t row, std::uint32_t column, CellValue value) {
  auto& rows = sheet.rows;
  auto rit = std::lower_bound(rows.begin(), rows.end(), row, [](const RowModel& r, std::uint32_t n) { return r.row < n; });
  if (rit == rows.end() || rit->row != row) {
    RowModel r;
    r.row = row;
    CellModel c;
    c.value = std::move(value);
    c.column = column;
    r.cells.push_back(std::move(c));
    rows.insert(rit, std::move(r));
    return;
  }
  auto& cells = rit->cells;
  auto cit = std::lower_bound(cells.begin(), cells.end(), column,
                              [](const CellModel& c, std::uint32_t n) { return c.column < n; });
  if (cit != cells.end() && cit->column == column) {
    cit->value = std::move(value);
    return;
  }
  CellModel c;
  c.value = std::move(value);
  c.column = column;
  cells.insert(cit, std::move(c));
}

}  // namespace movir::model
