/*
 * Checks the writer's workbook model: its defaults, the feature mask computed from its contents,
 * cloning, and placing cells into sorted rows. Most tests start from a default workbook or a new
 * sheet, change a few fields and compare the outcome. The placement tests go furthest, using
 * single-cell placement as the reference that the bulk merge must reproduce.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "model/model.h"

using namespace movir::model;

TEST(WriterModel, Defaults) {
  WorkbookModel m = default_workbook_model();
  ASSERT_EQ(m.sheets.size(), 1u);
  const SheetModel& s = m.sheets[0];
  EXPECT_EQ(s.name, "Sheet");
  EXPECT_EQ(s.default_row_height, 15.0);
  EXPECT_EQ(s.base_col_width, 8u);
  EXPECT_TRUE(s.rows.empty());
  // The three low bits are the base mask, and the expected values in the feature tests below are
  // this mask plus added bits.
  EXPECT_EQ(m.features, 0x7u);
  EXPECT_EQ(m.string_mode, StringMode::Inline);
  EXPECT_TRUE(m.emit_cached_values);
  EXPECT_EQ(m.creator, "movir");
  EXPECT_EQ(m.auto_sst_threshold, 0.5);
  EXPECT_FALSE(m.grid.has_value());
  // The constructor variants must agree on the resulting name.
  EXPECT_EQ(new_sheet_model_from_str("x").name, new_sheet_model_cloned("x").name);
}

namespace {
// Runs the setup on a fresh default model and computes the mask twice, since a second pass over a
// model that is already complete must add nothing. Lambdas that capture nothing convert to the
// plain function pointer taken here.
WriteFeatures features_of(void (*setup)(WorkbookModel&)) {
  WorkbookModel m = default_workbook_model();
  setup(m);
  compute_write_features(m);
  WriteFeatures once = m.features;
  compute_write_features(m);
  EXPECT_EQ(m.features, once) << "not idempotent";
  return once;
}
}  // namespace

// Each case adds one kind of content and expects its bits over 0x7. A print area adds 0x100 and a
// tab colour 0x10, while an auto filter adds both. A title, a locked structure and an external
// link share 0x800, and a subject alone adds nothing.
TEST(WriterModel, ComputeWriteFeatures) {
  EXPECT_EQ(features_of([](WorkbookModel&) {}), 0x7u);
  EXPECT_EQ(features_of([](WorkbookModel& m) { m.sheets[0].print_area = "A1:B2"; }), 0x107u);
  EXPECT_EQ(features_of([](WorkbookModel& m) { m.sheets[0].auto_filter = AutoFilterSpec{}; }), 0x117u);
  EXPECT_EQ(features_of([](WorkbookModel& m) { m.props.subject = "s"; }), 0x7u);
  EXPECT_EQ(features_of([](WorkbookModel& m) { m.props.title = "t"; }), 0x807u);
  EXPECT_EQ(features_of([](WorkbookModel& m) { m.lock_structure = true; }), 0x807u);
  EXPECT_EQ(features_of([](WorkbookModel& m) { m.external_links.push_back({"x.xlsx"}); }), 0x807u);
  EXPECT_EQ(features_of([](WorkbookModel& m) { m.chartsheets.push_back({}); }), 0x407u);
  EXPECT_EQ(features_of([](WorkbookModel& m) { m.sheets[0].tab_color = "FF0000"; }), 0x17u);
  // Six kinds of content add the six bits 0x20, 0x40, 0x80, 0x400, 0x1000 and 0x2000 to 0x7,
  // giving 0x34E7. The 0x400 bit is the one a chartsheet sets as well.
  EXPECT_EQ(features_of([](WorkbookModel& m) {
              auto& s = m.sheets[0];
              s.hyperlinks.push_back({});
              s.comments.push_back({});
              s.tables.push_back({});
              s.charts.push_back({});
              s.images.push_back({});
              s.pivots.push_back({});
            }),
            0x34E7u);
  // A bit once set is never removed.
  WorkbookModel m = default_workbook_model();
  // The model holds nothing that calls for these bits, so a pass that built the mask afresh would
  // drop them and fail here.
  m.features = 0x3FFF;
  compute_write_features(m);
  EXPECT_EQ(m.features, 0x3FFFu);
}

TEST(WriterModel, StylePassAndFeatureScan) {
  WorkbookModel m = default_workbook_model();
  EXPECT_FALSE(model_needs_style_pass(m));
  EXPECT_FALSE(model_needs_feature_scan(m));
  // A data validation alone is enough to require the style pass, even with no styled cell in the
  // sheet.
  m.sheets[0].data_validations.push_back({});
  EXPECT_TRUE(model_needs_style_pass(m));
  WorkbookModel n = default_workbook_model();
  // Agrees with the mask test above, where a subject adds no bit and a title does. The scan
  // predicate has to stay in step with compute_write_features, or a needed bit would never be
  // computed.
  n.props.subject = "only a subject";
  EXPECT_FALSE(model_needs_feature_scan(n));
  n.props.title = "t";
  EXPECT_TRUE(model_needs_feature_scan(n));
}

TEST(WriterModel, CloneSharesGridValues) {
  WorkbookModel m = default_workbook_model();
  // Two rows by three columns need the six values given here. They sit behind a shared pointer to
  // const, which lets clones share them without either side changing the other.
  m.grid = DenseGrid{"G", std::make_shared<const std::vector<double>>(6, 1.0), 2, 3};
  StyleSpec bold;
  bold.font = FontSpec{};
  m.sheets[0].rows.push_back(RowModel{1, {}, false, false, {}, {}});
  m.sheets[0].rows[0].cells.push_back(CellModel{CellValue::formula("=A1", FormulaKind::array("A1:A2")), 3, bold, 1});
  WorkbookModel c = clone_workbook_model(m);
  EXPECT_EQ(c.grid->values.get(), m.grid->values.get());
  // Exactly two owners remain, the original and the clone, so the clone keeps no extra reference.
  EXPECT_EQ(m.grid->values.use_count(), 2);
  // Everything else is a copy of its own.
  c.sheets[0].rows[0].cells[0].value.formula_kind().ref = "B1";
  EXPECT_EQ(m.sheets[0].rows[0].cells[0].value.formula_kind().ref, "A1:A2");
  // The style specification is held through a pointer, so a shallow copy would give both models
  // the same object. Differing addresses show that the clone made its own.
  EXPECT_NE(c.sheets[0].rows[0].cells[0].style_spec.get(), m.sheets[0].rows[0].cells[0].style_spec.get());
}

TEST(WriterModel, PlaceCellValueKeepsOrder) {
  SheetModel s = new_sheet_model("S");
  place_cell_value(s, 3, 2, CellValue::num(1));
  ASSERT_EQ(s.rows.size(), 1u);
  EXPECT_EQ(s.rows[0].row, 3u);
  EXPECT_EQ(s.rows[0].cells[0].column, 2u);
  // Columns arrive as 5, 1, 3 and row 1 arrives after row 3, so both the row and the cells need
  // inserting in the middle or at the front. Row 4 below is an append and row 2 fills a gap.
  for (std::uint32_t c : {5u, 1u, 3u}) place_cell_value(s, 1, c, CellValue::num(c));
  place_cell_value(s, 4, 1, CellValue::num(0));
  place_cell_value(s, 2, 1, CellValue::num(0));
  std::vector<std::uint32_t> rows, cols;
  for (auto& r : s.rows) rows.push_back(r.row);
  for (auto& c : s.rows[0].cells) cols.push_back(c.column);
  EXPECT_EQ(rows, (std::vector<std::uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(cols, (std::vector<std::uint32_t>{1, 3, 5}));
  // A styled cell keeps its style when its value is replaced.
  s.rows[0].cells[1].style = 7;
  // Row 1 now holds columns 1, 3 and 5, so column 3 is the cell at index 1 that was just styled.
  place_cell_value(s, 1, 3, CellValue::str("x"));
  EXPECT_EQ(s.rows[0].cells[1].style, 7u);
  EXPECT_EQ(s.rows[0].cells[1].value.text, "x");
}

TEST(WriterModel, PlaceCellsMatchesPlacingOneByOne) {
  // Values and styles in no order, repeats on one cell, rows in the gaps of
  // existing ones and cells beside styled ones: the merge must leave exactly
  // what placing them one at a time leaves.
  std::mt19937 rng(3);
  for (int round = 0; round < 50; ++round) {
    SheetModel one = new_sheet_model("S");
    // Fills rows 2, 5, 8 and so on up to 20. Rows are added in ascending order, so back() is the
    // row just placed. The height and the numeric style let the test see whether a merge loses
    // data on existing rows and cells.
    for (std::uint32_t r = 2; r <= 20; r += 3) {
      place_cell_value(one, r, 2, CellValue::num(r));
      one.rows.back().height = 12.0;
      one.rows.back().cells.back().style = r;
    }
    // The copy has to be taken before any random placement, so that both sheets start from the
    // same content.
    SheetModel merged = one;
    std::vector<CellPlacement> placements;
    for (int k = 0; k < 40; ++k) {
      // Forty placements fall on 88 possible cells in rows 1 to 22 and columns 1 to 4, so repeats,
      // new rows and existing cells all become likely. The fixed seed makes a failure repeatable.
      const std::uint32_t row = 1 + rng() % 22, column = 1 + rng() % 4;
      CellPlacement p{row, column, std::nullopt, std::nullopt};
      // Each placement carries either a value or a style, never both. The loop number is stored as
      // the value or the number format, so the comparison shows which of several placements on a
      // cell won.
      if (rng() % 2) {
        p.value = CellValue::num(k);
        place_cell_value(one, row, column, CellValue::num(k));
      } else {
        StyleSpec s;
        s.num_fmt = std::to_string(k);
        p.style = s;
        set_cell_style_spec(one, row, column, s);
      }
      placements.push_back(std::move(p));
    }
    place_cells(merged, std::move(placements));
    // The size checks are assertions because the loops index both sheets by the reference's sizes.
    ASSERT_EQ(merged.rows.size(), one.rows.size());
    for (std::size_t i = 0; i < one.rows.size(); ++i) {
      const RowModel &a = one.rows[i], &b = merged.rows[i];
      ASSERT_EQ(b.row, a.row);
      EXPECT_EQ(b.height, a.height);
      ASSERT_EQ(b.cells.size(), a.cells.size()) << "row " << a.row;
      for (std::size_t j = 0; j < a.cells.size(); ++j) {
        const CellModel &x = a.cells[j], &y = b.cells[j];
        EXPECT_EQ(y.column, x.column);
        EXPECT_EQ(y.value.kind, x.value.kind);
        EXPECT_EQ(y.value.number, x.value.number);
        EXPECT_EQ(y.style, x.style);
        // Presence has to match before the formats are compared, since the block below
        // dereferences both pointers.
        ASSERT_EQ(static_cast<bool>(y.style_spec), static_cast<bool>(x.style_spec));
        if (x.style_spec) {
          EXPECT_EQ(y.style_spec->num_fmt, x.style_spec->num_fmt);
        }
      }
    }
  }
}
