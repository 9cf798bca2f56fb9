/*
 * Tests how formulas are turned into the areas they read, how those areas answer precedent,
 * dependent and evaluation-order questions, and how the sheet store serves values. Most tests
 * build a small workbook model in memory, turn it into SheetData or a FormulaGraph and compare the
 * answers with hand-written ones. The graph walks are also run on random graphs against Brute,
 * which expands each area into single cells and so serves as a slow but simple reference. The
 * model counts rows and columns from 1, while the store and the graph count from 0.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "calc/depgraph.h"
#include "calc/depquery.h"
#include "calc/deps.h"
#include "calc/sheetdata.h"
#include "model/model.h"
#include "package/archive.h"

using namespace movir::calc;
namespace wm = movir::model;

namespace {

// A model whose sheets are named as given, each without rows.
wm::WorkbookModel model_of(std::initializer_list<const char*> names) {
  wm::WorkbookModel m = wm::default_workbook_model();
  // The default model may bring its own sheets. Clearing them makes a sheet's index equal to its
  // position in names, which the tests rely on.
  m.sheets.clear();
  for (const char* n : names) m.sheets.push_back(wm::new_sheet_model(n));
  return m;
}

// Appends a formula (or, without "=", a number) at a 1-based cell, in the order given.
void put(wm::SheetModel& sheet, std::uint32_t row, std::uint32_t col, const std::string& text) {
  // Reuses the row if it is there already, but appends the cell without looking for one in the
  // same column. Rows and cells thus keep the order of the calls, and a second call for one
  // position leaves two cells in the model, which the tests for order and duplicates need.
  auto it = std::find_if(sheet.rows.begin(), sheet.rows.end(), [&](const wm::RowModel& r) { return r.row == row; });
  if (it == sheet.rows.end()) {
    sheet.rows.push_back(wm::RowModel{});
    sheet.rows.back().row = row;
    // The iterator is taken again because push_back may have moved the rows.
    it = sheet.rows.end() - 1;
  }
  wm::CellModel cell;
  cell.column = col;
  // A formula is stored without a cached value, so the store later reports it as having none.
  cell.value = text.starts_with("=") ? wm::CellValue::formula(text) : wm::CellValue::num(std::stod(text));
  it->cells.push_back(std::move(cell));
}

struct Collected {
  std::vector<RefArea> areas;
  ReferenceGap gap;
};

// Parses the formula and gathers its references as seen from the given sheet index, which is where
// references without a sheet name point. If parsing fails the expectation reports it and the
// result stays empty.
Collected collect(const std::string& formula, std::uint32_t sheet, const SheetData& data) {
  Collected c;
  auto tree = parse_formula(formula);
  EXPECT_TRUE(bool(tree)) << formula;
  if (tree) collect_references(*tree, sheet, data, c.areas, c.gap);
  return c;
}

// Builds an area on one sheet with both directions bounded. The corners are zero-based and
// inclusive, rows before columns, so cells(1, 1, 2, 1, 2) is B2:C3 on the second sheet.
RefArea cells(std::uint32_t s, std::uint32_t r1, std::uint32_t r2, std::uint16_t c1, std::uint16_t c2) {
  return RefArea{s, s, true, r1, r2, true, c1, c2};
}

}  // namespace

TEST(CalcDeps, CollectReferences) {
  wm::WorkbookModel m = model_of({"Sheet1", "Sheet2", "Sheet3"});
  // Local belongs to sheet index 1 and Global to no sheet. The cases below expect Global to stay
  // unresolved, and Local to resolve only from its own sheet or with that sheet's name in front.
  m.defined_names.push_back({"Local", "=$A$1:$B$2", 1u, false});
  m.defined_names.push_back({"Global", "=$A$1", std::nullopt, false});
  SheetData data = build_sheet_data(m);
  using K = ReferenceGap::Kind;
  struct Case {
    const char* formula;
    std::uint32_t sheet;
    std::vector<RefArea> areas;
    K gap;
    const char* gap_text;
  };
  // Whole rows leave the columns unbounded and whole columns leave the rows unbounded, with zeros
  // in the unused fields, since the areas are compared field by field.
  RefArea whole_rows{0, 0, true, 1, 3, false, 0, 0};
  RefArea whole_cols{0, 0, false, 0, 0, true, 2, 2};
  // A gap does not stop the walk: in =Nowhere!A1+B1 the area of B1 is still collected beside the
  // unknown sheet. Reversed corners and sheet spans are put in order, so C3:A1 covers rows 0 to 2
  // and Sheet3:Sheet1 covers sheets 0 to 2. Function names are reported in capitals, however they
  // were written.
  const Case cases[] = {
      {"=A1+B2:C3", 1, {cells(1, 0, 0, 0, 0), cells(1, 1, 2, 1, 2)}, K::None, ""},
      {"=SUM(2:4)", 0, {whole_rows}, K::None, ""},
      {"=SUM(C:C)", 0, {whole_cols}, K::None, ""},
      {"=Sheet3:Sheet1!A1", 1, {RefArea{0, 2, true, 0, 0, true, 0, 0}}, K::None, ""},
      {"=Nowhere!A1", 0, {}, K::UnknownSheet, "Nowhere"},
      {"=Nowhere!A1+B1", 0, {cells(0, 0, 0, 1, 1)}, K::UnknownSheet, "Nowhere"},
      {"=Sheet1:Nowhere!A1", 0, {}, K::UnknownSheet, "Sheet1:Nowhere"},
      {"=INDEX(A1:A9, 2)", 0, {cells(0, 0, 8, 0, 0)}, K::DynamicFunction, "INDEX"},
      {"=index(A1:A9, 2)", 0, {cells(0, 0, 8, 0, 0)}, K::DynamicFunction, "INDEX"},
      {"=A1:INDEX(B1:B9, 2)", 0, {cells(0, 0, 0, 0, 0), cells(0, 0, 8, 1, 1)}, K::DynamicRange, ""},
      {"=LET(x, 1, x+1)", 0, {}, K::UnknownName, "x"},
      {"=Local*2", 1, {cells(1, 0, 1, 0, 1)}, K::None, ""},
      {"=Local*2", 0, {}, K::UnknownName, "Local"},
      {"=Sheet2!Local", 0, {cells(1, 0, 1, 0, 1)}, K::None, ""},
      {"=Global", 0, {}, K::UnknownName, "Global"},
      {"=SUM(Table1[Col])", 0, {}, K::StructuredReference, "Table1"},
      {"='sheet2'!B1 + sheet3!C2", 0, {cells(1, 0, 0, 1, 1), cells(2, 1, 1, 2, 2)}, K::None, ""},
      {"=C3:A1", 0, {cells(0, 0, 2, 0, 2)}, K::None, ""},
  };
  for (const Case& c : cases) {
    Collected got = collect(c.formula, c.sheet, data);
    EXPECT_EQ(got.areas, c.areas) << c.formula;
    EXPECT_EQ(got.gap.kind, c.gap) << c.formula;
    EXPECT_EQ(got.gap.text, c.gap_text) << c.formula;
  }
}

TEST(CalcDeps, ExternalReferenceIsAGap) {
  SheetData data = build_sheet_data(model_of({"Sheet1"}));
  // The external part yields no area, but B2 after it is still collected.
  Collected got = collect("=[1]Sheet1!A1+B2", 0, data);
  EXPECT_EQ(got.gap.kind, ReferenceGap::Kind::ExternalReference);
  EXPECT_EQ(got.areas, std::vector<RefArea>{cells(0, 1, 1, 1, 1)});
}

TEST(CalcDeps, ResolveDefinedName) {
  wm::WorkbookModel m = model_of({"Sheet1", "Sheet2"});
  // Names resolve here only if they stand for one bounded cell area on their own sheet. The
  // leading equals sign, spaces and letter case do not matter, so " = b2 " is B2. Another sheet, a
  // function call, whole rows or columns and an intersection are all refused.
  const std::pair<const char*, const char*> defs[] = {
      {"Box", "=$B$2:$C$3"}, {"Other", "Sheet2!$B$2"}, {"Call", "=SUM(A1)"}, {"Col", "=A:A"},
      {"Back", "B5:A1"},     {"Low", " = b2 "},        {"Rows", "1:3"},     {"Inter", "A1 B1"},
  };
  for (auto [name, value] : defs) m.defined_names.push_back({name, value, 0u, false});
  // Wide holds a plain cell reference, so what keeps it from resolving is that it is tied to no
  // sheet.
  m.defined_names.push_back({"Wide", "$A$1", std::nullopt, false});
  SheetData data = build_sheet_data(m);

  auto box = data.resolve_defined_name("box", 0);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->area, Area::cells(CellRef{1, 1}, CellRef{2, 2}));
  for (const char* none : {"Other", "Call", "Col", "Rows", "Inter", "Wide", "Missing"})
    EXPECT_FALSE(data.resolve_defined_name(none, 0)) << none;
  EXPECT_FALSE(data.resolve_defined_name("Box", 1));  // defined for sheet 0 only
  auto back = data.resolve_defined_name("Back", 0);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->area, Area::cells(CellRef{4, 1}, CellRef{0, 0}));  // corners as written
  auto low = data.resolve_defined_name("LOW", 0);
  ASSERT_TRUE(low);
  EXPECT_EQ(low->area, Area::cell(CellRef{1, 1}));
  // A reversed name reads the rectangle it spans.
  Collected got = collect("=Back", 0, data);
  EXPECT_EQ(got.areas, std::vector<RefArea>{cells(0, 0, 4, 0, 1)});
}

TEST(CalcDeps, SheetNameKeys) {
  // "Data" and "'data'" share one key once the quotes are stripped and the ASCII letters folded,
  // and the later sheet wins, hence index 1. A lone quote is not a pair and stays as it is, while
  // two quotes strip to an empty key.
  SheetData data = build_sheet_data(model_of({"Data", "'data'", "\xc3\x9cnits", "'"}));
  EXPECT_EQ(data.find_sheet("DATA"), 1u);
  EXPECT_EQ(data.find_sheet("'Data'"), 1u);
  EXPECT_EQ(data.find_sheet("\xc3\x9cnits"), 2u);
  EXPECT_FALSE(data.find_sheet("\xc3\xbcnits"));  // only ASCII letters fold
  EXPECT_EQ(data.find_sheet("'"), 3u);
  EXPECT_EQ(sheet_name_key("''"), "");
}

TEST(CalcDeps, SheetDataStoresReadableCells) {
  wm::WorkbookModel m = model_of({"S"});
  auto& s = m.sheets[0];
  // Rows are added in the order 4, 2, 3 so that the sorted order checked below cannot come from
  // the model.
  put(s, 4, 3, "=A1");
  put(s, 2, 2, "5");
  wm::RowModel row;
  row.row = 3;
  wm::CellModel rich;
  rich.column = 1;
  // Rich text is stored as its runs joined into one text, "a" and "b" giving "ab".
  rich.value = wm::CellValue::rich({{"a", std::nullopt}, {"b", std::nullopt}});
  row.cells.push_back(std::move(rich));
  wm::CellModel err;
  err.column = 2;
  err.value = wm::CellValue::error("#n/a");
  row.cells.push_back(std::move(err));
  wm::CellModel bad;
  bad.column = 3;
  // An error text that is not recognised still becomes an error value, the general Error, while
  // "#n/a" above is matched without regard to case.
  bad.value = wm::CellValue::error("#FOO");
  row.cells.push_back(std::move(bad));
  s.rows.push_back(std::move(row));
  SheetData data = build_sheet_data(m);
  const auto& c = data.sheets[0].cells;
  ASSERT_EQ(c.size(), 5u);
  EXPECT_EQ(c[0].row, 1u);  // sorted by (row, col)
  EXPECT_EQ(c[1].value.as_text(), "ab");
  EXPECT_EQ(c[2].value.as_error(), ErrorCode::NA);
  EXPECT_EQ(c[3].value.as_error(), ErrorCode::Error);
  EXPECT_TRUE(c[4].is_formula);
  // The formula has no cached value, yet it is kept as a cell and counts towards the bounds, so
  // the last row is index 3.
  EXPECT_TRUE(c[4].value.is_empty());
  ASSERT_TRUE(data.sheets[0].bounds);
  EXPECT_EQ(data.sheets[0].bounds->min_row, 1u);
  EXPECT_EQ(data.sheets[0].bounds->max_row, 3u);
  EXPECT_EQ(data.sheets[0].bounds->min_col, 0u);
  EXPECT_EQ(data.sheets[0].bounds->max_col, 2u);
}

namespace {

// Writes each key as sheet:row:col, zero-based, so that a failed comparison prints readable
// positions.
std::vector<std::string> keys_text(const std::vector<CellKey>& keys) {
  std::vector<std::string> out;
  for (const CellKey& k : keys)
    out.push_back(std::to_string(k.sheet) + ":" + std::to_string(k.row) + ":" + std::to_string(k.col));
  return out;
}

// Every mode over a few seeds, as text, for comparing two models.
std::vector<std::vector<std::string>> all_answers(const wm::WorkbookModel& m, const std::vector<CellKey>& seeds) {
  FormulaGraph g = formula_graph_from_model(m);
  std::vector<std::vector<std::string>> out;
  for (auto mode : {DependencyMode::Precedents, DependencyMode::Dependents, DependencyMode::PrecedentsDeep,
                    DependencyMode::DependentsDeep, DependencyMode::Roots})
    out.push_back(keys_text(answer_dependency_query(g, seeds, mode)));
  return out;
}

}  // namespace

TEST(CalcDeps, RowsOutOfOrderAnswerLikeTheirOrderedTwin) {
  // Rows 3, 1, 2 with cells right to left, against the same cells in order.
  const std::vector<std::tuple<std::uint32_t, std::uint32_t, std::string>> cells_in = {
      {3, 3, "=SUM(A1:B3)"}, {3, 1, "=B1"}, {1, 2, "=A2"}, {1, 1, "=1"}, {2, 2, "=SUM(A:A)"}, {2, 1, "=A1+B1"},
  };
  wm::WorkbookModel shuffled = model_of({"S"}), ordered = model_of({"S"});
  for (const auto& [r, c, f] : cells_in) put(shuffled.sheets[0], r, c, f);
  // Tuples compare by row and then column, so this is the order in which a sorted sheet would list
  // its cells.
  auto sorted = cells_in;
  std::sort(sorted.begin(), sorted.end());
  for (const auto& [r, c, f] : sorted) put(ordered.sheets[0], r, c, f);
  std::vector<CellKey> seeds = {{0, 0, 0}, {0, 1, 0}, {0, 2, 2}, {0, 0, 1}};
  auto a = all_answers(shuffled, seeds);
  EXPECT_EQ(a, all_answers(ordered, seeds));
  // Spot check by hand: C3 reads A1, B1, A2, B2, A3.
  EXPECT_EQ(keys_text(answer_dependency_query(formula_graph_from_model(ordered), {{0, 2, 2}},
                                              DependencyMode::Precedents)),
            (std::vector<std::string>{"0:0:0", "0:0:1", "0:1:0", "0:1:1", "0:2:0"}));
}

TEST(CalcDeps, DuplicatedPositionUsesItsLastFormula) {
  wm::WorkbookModel m = model_of({"S"});
  put(m.sheets[0], 1, 1, "=1");     // A1
  put(m.sheets[0], 1, 2, "=2");     // B1
  put(m.sheets[0], 2, 1, "=A1");    // A2, first occurrence
  put(m.sheets[0], 2, 1, "=B1");    // A2, last occurrence wins
  FormulaGraph g = formula_graph_from_model(m);
  // Four cells were put but A2 occurs twice, so the graph holds three positions.
  ASSERT_EQ(g.cells.size(), 3u);
  EXPECT_EQ(keys_text(answer_dependency_query(g, {{0, 1, 0}}, DependencyMode::Precedents)),
            std::vector<std::string>{"0:0:1"});
  // A last occurrence that does not parse makes the position incomplete.
  put(m.sheets[0], 2, 1, "=SUM(");
  FormulaGraph broken = formula_graph_from_model(m);
  auto id = broken.find({0, 1, 0});
  ASSERT_TRUE(id);
  EXPECT_TRUE(broken.refs[*id].incomplete);
  EXPECT_TRUE(broken.refs[*id].areas.empty());
}

TEST(CalcDeps, UnparsableAndDynamicFormulasAreIncomplete) {
  wm::WorkbookModel m = model_of({"S"});
  put(m.sheets[0], 1, 1, "=1+");
  put(m.sheets[0], 1, 2, "=OFFSET(A1,1,1)");
  put(m.sheets[0], 1, 3, "=A1");
  // The refs follow the sorted cells, here A1, B1 and C1. A1 does not parse, and OFFSET picks its
  // target while it is evaluated, so what B1 reads cannot be known in full beforehand.
  FormulaGraph g = formula_graph_from_model(m);
  ASSERT_EQ(g.refs.size(), 3u);
  EXPECT_TRUE(g.refs[0].incomplete);
  EXPECT_TRUE(g.refs[1].incomplete);
  EXPECT_FALSE(g.refs[2].incomplete);
}

TEST(CalcDeps, FilterAndNumberWorksheetParts) {
  std::vector<std::string> names = {"xl/worksheets/sheet10.xml", "xl/workbook.xml", "xl/worksheets/sheet2.xml",
                                    "xl/worksheets/Sheet3.xml",  "xl/worksheets/sheet.xml",
                                    "xl/worksheets/sheetx.xml",  "xl/worksheets/_rels/sheet1.xml.rels"};
  // Without a list of related parts the match is case-sensitive and Sheet3.xml is left out. The
  // result keeps the order of the input, so sheet10 stays before sheet2.
  auto parts = movir::package::filter_worksheet_parts(names);
  EXPECT_EQ(parts, (std::vector<std::string_view>{"xl/worksheets/sheet10.xml", "xl/worksheets/sheet2.xml",
                                                  "xl/worksheets/sheet.xml", "xl/worksheets/sheetx.xml"}));
  EXPECT_EQ(movir::package::worksheet_part_number("xl/worksheets/sheet10.xml"), 10u);
  // Parts that only the workbook's relationships call worksheets: another
  // producer's capitalisation is numbered the same way; each name is kept once.
  const std::vector<std::string_view> related = {"xl/worksheets/Sheet3.xml", "xl/worksheets/sheet2.xml"};
  EXPECT_EQ(movir::package::filter_worksheet_parts(names, related),
            (std::vector<std::string_view>{"xl/worksheets/sheet10.xml", "xl/worksheets/sheet2.xml",
                                           "xl/worksheets/Sheet3.xml", "xl/worksheets/sheet.xml",
                                           "xl/worksheets/sheetx.xml"}));
  EXPECT_EQ(movir::package::worksheet_part_number("xl/worksheets/Sheet3.xml"), 3u);
  EXPECT_EQ(movir::package::worksheet_part_number("xl/worksheets/SHEET4.XML"), 4u);
  // A number needs plain digits between one prefix and one ending. A missing number, a plus sign
  // and a repeated prefix or ending are refused, and so is 4294967296, which is one more than 32
  // bits can hold.
  for (const char* bad : {"xl/worksheets/sheet.xml", "xl/worksheets/sheet+1.xml",
                          "xl/worksheets/sheetxl/worksheets/sheet1.xml", "xl/worksheets/sheet4294967296.xml",
                          "xl/worksheets/sheet1.xml.xml"})
    EXPECT_FALSE(movir::package::worksheet_part_number(bad)) << bad;
}

// ---- The compressed walks against brute-force expansion ----------------------

namespace {

// The reference for the graph tests. Its indices match those of g.cells, so its answers can be
// compared with DependencyGraph directly. Building it tests each cell against each area, which is
// affordable only for small graphs.
struct Brute {
  std::vector<CellKey> cells;
  std::vector<std::vector<std::uint32_t>> prec;  // expanded, per cell

  explicit Brute(const FormulaGraph& g) : cells(g.cells), prec(g.cells.size()) {
    for (std::size_t f = 0; f < cells.size(); ++f)
      for (const RefArea& a : g.refs[f].areas)
        for (std::uint32_t c = 0; c < cells.size(); ++c) {
          const CellKey& k = cells[c];
          // An unbounded direction drops only the upper limit. The first row or column still
          // applies, so an open area that starts at row 3 does not hold row 2.
          bool in = k.sheet >= a.first_sheet && k.sheet <= a.last_sheet && k.row >= a.first_row &&
                    (!a.rows_bounded || k.row <= a.last_row) && k.col >= a.first_col &&
                    (!a.cols_bounded || k.col <= a.last_col);
          // Overlapping areas of one formula can add the same cell twice. That does no harm,
          // because step collects into a set and the other users only look for presence.
          if (in) prec[f].push_back(c);
        }
  }
  // Reverses the edges: each cell gets the list of formulas that read it, so the same step
  // function can walk towards dependents.
  std::vector<std::vector<std::uint32_t>> dependents() const {
    std::vector<std::vector<std::uint32_t>> d(cells.size());
    for (std::uint32_t f = 0; f < cells.size(); ++f)
      for (std::uint32_t p : prec[f]) d[p].push_back(f);
    return d;
  }
  // Follows edges from the seeds, one level or to the end. A seed is not part of its own answer
  // unless an edge leads to it: with 0 and 1 reading each other, seed 0 gives {1} for one level
  // and {0, 1} for a deep walk. The set gives ascending order without repeats, the form in which
  // the graph's answers are compared.
  static std::vector<std::uint32_t> step(const std::vector<std::vector<std::uint32_t>>& edges,
                                         const std::vector<std::uint32_t>& seeds, bool deep) {
    std::set<std::uint32_t> seen;
    std::vector<std::uint32_t> stack;
    for (std::uint32_t s : seeds)
      for (std::uint32_t n : edges[s]) stack.push_back(n);
    while (!stack.empty()) {
      std::uint32_t c = stack.back();
      stack.pop_back();
      // A cell seen before is not expanded again, which ends the walk on a cycle. Without deep
      // nothing is expanded, so just the direct neighbours remain.
      if (!seen.insert(c).second || !deep) continue;
      for (std::uint32_t n : edges[c]) stack.push_back(n);
    }
    return {seen.begin(), seen.end()};
  }
};

}  // namespace

TEST(CalcDeps, CompressedWalksMatchExpandedEdges) {
  // The fixed seed lets the same build repeat a failing round, whose number is printed with the
  // failure.
  std::mt19937 rng(20261214);
  for (int round = 0; round < 60; ++round) {
    const std::uint32_t sheets = 1 + rng() % 3, rows = 1 + rng() % 40, cols = 1 + rng() % 6;
    const int n = 1 + int(rng() % 120);
    FormulaGraph g;
    g.sheet_count = sheets;
    // The set drops repeated positions and sorts the rest, so there may be fewer than n cells. At
    // least one remains, which the modulo by g.cells.size() below depends on.
    std::set<CellKey> keys;
    for (int i = 0; i < n; ++i) keys.insert({std::uint32_t(rng() % sheets), std::uint32_t(rng() % rows),
                                             std::uint16_t(rng() % cols)});
    g.cells.assign(keys.begin(), keys.end());
    g.refs.resize(g.cells.size());
    for (auto& r : g.refs) {
      int areas = int(rng() % 4);
      for (int a = 0; a < areas; ++a) {
        RefArea ar;
        ar.first_sheet = rng() % sheets;
        // About one area in five may span several sheets, and its last sheet may lie past the last
        // one that exists. Rows and columns may overrun in the same way, and such areas must
        // simply match fewer cells.
        ar.last_sheet = rng() % 5 == 0 ? std::min<std::uint32_t>(sheets + 1, ar.first_sheet + rng() % 3)
                                       : ar.first_sheet;
        ar.first_row = rng() % rows;
        ar.last_row = ar.first_row + rng() % (rng() % 2 ? 3 : rows);
        ar.first_col = std::uint16_t(rng() % cols);
        ar.last_col = std::uint16_t(ar.first_col + rng() % 3);
        // One area in six is open downwards and one in six open to the right, never both at once.
        int kind = int(rng() % 6);
        if (kind == 0) ar.rows_bounded = false;
        if (kind == 1) ar.cols_bounded = false;
        r.areas.push_back(ar);
      }
    }
    Brute brute(g);
    auto deps = brute.dependents();
    DependencyGraph dg(g);
    for (int q = 0; q < 8; ++q) {
      std::vector<std::uint32_t> seeds;
      // Draws one to three seeds, and the same cell may come up twice.
      for (int s = int(rng() % 3); s >= 0; --s) seeds.push_back(rng() % g.cells.size());
      EXPECT_EQ(dg.precedents(seeds), Brute::step(brute.prec, seeds, false)) << round;
      EXPECT_EQ(dg.precedents_deep(seeds), Brute::step(brute.prec, seeds, true)) << round;
      EXPECT_EQ(dg.dependents(seeds), Brute::step(deps, seeds, false)) << round;
      EXPECT_EQ(dg.dependents_deep(seeds), Brute::step(deps, seeds, true)) << round;
    }
    std::vector<std::uint32_t> roots;
    // A root is a cell whose areas hold no stored cell. It may still have areas, as long as they
    // cover empty positions only.
    for (std::uint32_t f = 0; f < g.cells.size(); ++f)
      if (brute.prec[f].empty()) roots.push_back(f);
    EXPECT_EQ(dg.roots(), roots) << round;
  }
}

// ---- Value reads of the store ------------------------------------------------

TEST(CalcDeps, SheetDataReadsAreasWholeFromTheirOrigin) {
  wm::WorkbookModel m = model_of({"S", "T"});
  // Fills B2:C4 with values that spell their own position, so row 3, column 2 holds 32 and a
  // misplaced read shows at once.
  for (std::uint32_t r = 2; r <= 4; ++r)
    for (std::uint32_t c = 2; c <= 3; ++c) put(m.sheets[0], r, c, std::to_string(r * 10 + c));
  put(m.sheets[0], 1, 5, "=B2");  // a formula without cached value
  m.defined_names.push_back({"Box", "C4:B3", 0u, false});
  SheetData data = build_sheet_data(m);

  auto array_of = [](const CalcResult& r) -> const ArrayValue& { return r.value().as_array(); };
  // The area is returned in full size with its empty cells, 10 by 4, not cut down to the filled
  // part.
  CalcResult a = data.area_value(0, Area::cells(CellRef{0, 0}, CellRef{9, 3}));  // A1:D10
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(array_of(a).rows, 10u);
  EXPECT_EQ(array_of(a).cols, 4u);
  EXPECT_EQ(array_of(a).at(1, 1).as_number(), 22);  // B2 keeps its place
  EXPECT_TRUE(array_of(a).has_origin);
  CalcResult col = data.area_value(0, Area::columns(1, 1));  // B:B ends at the last stored row
  EXPECT_EQ(array_of(col).rows, 4u);
  EXPECT_EQ(array_of(col).at(3, 0).as_number(), 42);
  CalcResult named = data.reference_value(0, NameRef{"box", std::nullopt});
  ASSERT_TRUE(named.ok());
  EXPECT_EQ(array_of(named).at(0, 0).as_number(), 32);  // C4:B3 reads the rectangle B3:C4
  EXPECT_EQ(array_of(named).rows, 2u);
  // Box belongs to sheet 0, so from sheet 1 it is an unknown name. A missing sheet and a span over
  // several sheets give Ref instead.
  EXPECT_EQ(data.reference_value(1, NameRef{"Box", std::nullopt}).error(), ErrorCode::Name);
  EXPECT_EQ(data.reference_value(0, SheetAreaRef{"Nowhere", Area::cell(CellRef{0, 0})}).error(), ErrorCode::Ref);
  EXPECT_EQ(data.reference_value(0, ThreeDRef{"S", "T", Area::cell(CellRef{0, 0})}).error(), ErrorCode::Ref);
  // Reversed corners are refused when an area is passed directly. They work through a name because
  // reference_value puts them in order first.
  EXPECT_EQ(data.area_value(0, Area::cells(CellRef{2, 1}, CellRef{0, 0})).error(), ErrorCode::Value);

  EXPECT_FALSE(data.uncomputable());
  // This area of 1,000,000 rows by 5 columns gives Value like the reversed one, but it also sets
  // uncomputable(), so a caller can tell the two apart.
  EXPECT_EQ(data.area_value(0, Area::cells(CellRef{0, 0}, CellRef{999999, 4})).error(), ErrorCode::Value);
  EXPECT_TRUE(data.uncomputable());

  EXPECT_FALSE(data.cell_value(0, 0, 4));                          // no value yet
  EXPECT_TRUE(data.store_cell_value(0, 0, 4, Value::number(7)));   // a formula takes one
  EXPECT_EQ(data.cell_value(0, 0, 4)->as_number(), 7);
  EXPECT_FALSE(data.store_cell_value(0, 1, 1, Value::number(7)));  // a constant does not
  EXPECT_FALSE(data.store_cell_value(0, 0, 0, Value::number(7)));  // nor an empty position
  // The model has two sheets, so index 2 is out of range and the store reports failure.
  EXPECT_FALSE(data.store_cell_value(2, 0, 0, Value::number(7)));
}

// ---- The evaluation order against brute force --------------------------------

TEST(CalcDeps, EvaluationOrderSkipsCyclesAndTheirReaders) {
  std::mt19937 rng(7);
  for (int round = 0; round < 80; ++round) {
    const std::uint32_t rows = 1 + rng() % 12, cols = 1 + rng() % 4;
    FormulaGraph g;
    g.sheet_count = 1;
    std::set<CellKey> keys;
    // Draws between 1 and 30 positions, so the graph is never empty. The small grid makes cycles
    // and shared precedents likely.
    for (int i = int(rng() % 30); i >= 0; --i) keys.insert({0, std::uint32_t(rng() % rows), std::uint16_t(rng() % cols)});
    g.cells.assign(keys.begin(), keys.end());
    g.refs.resize(g.cells.size());
    for (auto& r : g.refs)
      for (int a = int(rng() % 3); a > 0; --a) {
        RefArea ar;
        ar.first_row = rng() % rows;
        ar.last_row = ar.first_row + rng() % 3;
        ar.first_col = std::uint16_t(rng() % cols);
        ar.last_col = ar.first_col;
        ar.rows_bounded = rng() % 5 != 0;
        r.areas.push_back(ar);
      }
    std::vector<std::uint8_t> blocked(g.cells.size(), 0);
    // Roughly one cell in ten is blocked from the start, whatever it reads.
    for (auto& b : blocked) b = rng() % 10 == 0;
    Brute brute(g);
    // A cell is evaluated exactly when nothing it reaches (itself included)
    // is blocked or lies on a cycle.
    std::vector<std::uint8_t> want(g.cells.size(), 1);
    for (std::uint32_t c = 0; c < g.cells.size(); ++c) {
      // The deep walk holds c itself only if c can be reached from its own precedents, which is
      // what lying on a cycle means.
      auto reach = Brute::step(brute.prec, {c}, true);
      bool cyclic = std::count(reach.begin(), reach.end(), c) > 0;
      bool bad = blocked[c] || cyclic;
      // Each precedent is checked for a cycle of its own, since a cell may read a cycle without
      // being on it. If A reads B while B and C read each other, all three are left out.
      for (std::uint32_t p : reach) {
        auto again = Brute::step(brute.prec, {p}, true);
        if (blocked[p] || std::count(again.begin(), again.end(), p)) bad = true;
      }
      want[c] = !bad;
    }
    DependencyGraph dg(g);
    auto order = dg.evaluation_order(blocked);
    std::vector<std::uint8_t> got(g.cells.size(), 0);
    std::vector<std::uint32_t> position(g.cells.size(), 0);
    for (std::uint32_t i = 0; i < order.size(); ++i) {
      got[order[i]] = 1;
      position[order[i]] = i;
    }
    // This settles which cells are in the order, and the loop below settles their sequence. The
    // positions can be trusted there because an evaluated cell's precedents must have been
    // evaluated too.
    EXPECT_EQ(got, want) << round;
    for (std::uint32_t c : order)
      for (std::uint32_t p : brute.prec[c]) EXPECT_LT(position[p], position[c]) << round;
    // A cell marked uncomputed is seen by exactly its readers.
    if (!order.empty()) {
      std::uint32_t x = order[rng() % order.size()];
      // One cell is marked in a graph built fresh for this round, so no earlier marks interfere.
      // Only direct readers see it: a cell that reads a reader of x must still answer no.
      dg.mark_uncomputed(x);
      for (std::uint32_t c = 0; c < g.cells.size(); ++c) {
        bool reads = std::count(brute.prec[c].begin(), brute.prec[c].end(), x) > 0;
        EXPECT_EQ(dg.reads_uncomputed(c), reads) << round;
      }
    }
  }
}

TEST(CalcDeps, SheetDataKeepsALaterCellAtTheSamePosition) {
  wm::WorkbookModel m = model_of({"S"});
  put(m.sheets[0], 1, 1, "5");
  put(m.sheets[0], 2, 1, "7");
  // The third call reuses row 1 and appends a second A1 there, so both values reach
  // build_sheet_data and it has to choose.
  put(m.sheets[0], 1, 1, "6");  // the writer writes this one
  SheetData data = build_sheet_data(m);
  EXPECT_EQ(data.sheets[0].cells.size(), 2u);
  EXPECT_EQ(data.cell_value(0, 0, 0)->as_number(), 6);
}

TEST(CalcDeps, SheetDataReadsSparseAndDenseSheetsAlike) {
  // Far-apart rows are searched without a row table, close ones through it.
  for (std::uint32_t far : {5u, 900000u}) {
    wm::WorkbookModel m = model_of({"S"});
    put(m.sheets[0], 1, 1, "1");
    put(m.sheets[0], far, 2, "2");
    put(m.sheets[0], far, 4, "=A1");
    SheetData data = build_sheet_data(m);
    // An empty row_start shows that the sheet has no row table, which is expected for row 900000
    // and not for row 5.
    EXPECT_EQ(data.sheets[0].row_start.empty(), far > 1000) << far;
    EXPECT_EQ(data.cell_value(0, 0, 0)->as_number(), 1) << far;
    EXPECT_EQ(data.cell_value(0, far - 1, 1)->as_number(), 2) << far;
    // Two kinds of miss are tried: a gap between stored cells in the last row, and a row past the
    // end of the data.
    EXPECT_FALSE(data.cell_value(0, far - 1, 2)) << far;
    EXPECT_FALSE(data.cell_value(0, far, 0)) << far;
    EXPECT_TRUE(data.store_cell_value(0, far - 1, 3, Value::number(9))) << far;
    // The value just stored in D must show up here. Columns B to D become 0 to 2, and the last row
    // has index far - 1, so D is read at (far - 1, 2).
    CalcResult col = data.area_value(0, Area::columns(1, 3));  // B:D down to the last stored row
    ASSERT_TRUE(col.ok()) << far;
    const ArrayValue& a = col.value().as_array();
    EXPECT_EQ(a.rows, far);
    EXPECT_EQ(a.at(far - 1, 0).as_number(), 2) << far;
    EXPECT_EQ(a.at(far - 1, 2).as_number(), 9) << far;
  }
}
