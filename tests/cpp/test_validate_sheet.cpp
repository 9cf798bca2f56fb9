// The worksheet checks with the repair edits they record, and the reference
// helpers the checks and the repair share.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "validate/elements.h"
#include "validate/sheet.h"
#include "validate/xml.h"

using namespace movir::validate;

namespace {

// Several pieces miss a limit by one: style 5 with 5 cell formats, string 12 with 12 shared
// strings, column XFE just after XFD, and row 0 in A0. The rows run 3, 2, 2 and give a single
// out-of-order finding. The two data validations without a sqref likewise share one finding and
// one edit.
constexpr std::string_view kCrafted =
    "<worksheet xmlns=\"m\"><dimension ref=\"A1\"/><cols><col min=\"5\" max=\"3\"/><col min=\"3\" max=\"3\"/></cols>"
    "<sheetData><row r=\"1\"><c r=\"A1\" s=\"5\"><v>1</v></c><c r=\"A1\"><v>2</v></c><c r=\"A1\" t=\"s\"><v>12</v></c>"
    "</row><row r=\"3\"><c r=\"A0\"/><c r=\"XFE1\"/></row><row r=\"2\"><c r=\"$b$2\"><f>Sheet9!A1</f></c></row>"
    "<row r=\"2\"/></sheetData><mergeCells><mergeCell ref=\"A1:A5\"/><mergeCell ref=\"C1:C5\"/>"
    "<mergeCell ref=\"A3:C3\"/></mergeCells><dataValidations><dataValidation type=\"whole\"/>"
    "<dataValidation type=\"list\"></dataValidation></dataValidations></worksheet>";

using EditRow = std::tuple<RepairEditKind, std::string, std::string, std::string, std::string, Severity, FindingCode>;

// One edit per repairable finding, except that a merge overlapping two
// earlier ones (two findings) is removed once.
TEST(ValidateSheet, CraftedSheetRecordsTheEditsOfItsRepairableFindings) {
  ValidationReport report;
  std::vector<RepairEdit> edits;
  // Counts are exclusive upper bounds for the indexes in the cells: with 5 cell formats, 0 to 4
  // are valid.
  const TableCounts counts{.shared_strings = 12, .cell_formats = 5, .dxfs = 0};
  // Sheet1 is the only known sheet name, which is what makes the reference to Sheet9 a finding.
  check_worksheet_xml("xl/worksheets/sheet1.xml", kCrafted, true, counts, {"Sheet1"}, report, &edits);

  std::vector<std::string> codes;
  for (const Finding& f : report.findings) codes.emplace_back(finding_code_text(f.code));
  // The order is part of the expectation. The dimension finding follows the cell findings although
  // its element stands first in the part, because the real range is known only after the cells are
  // read. XFE1 is reported but does not widen that range, which stays A1:B2.
  EXPECT_EQ(codes, (std::vector<std::string>{"style_index_oor", "duplicate_cell", "duplicate_cell",
                                             "shared_string_index_oor", "invalid_cell_ref", "cell_out_of_grid",
                                             "formula_missing_sheet", "dimension_mismatch", "row_out_of_order",
                                             "inverted_col_range", "empty_validation_sqref", "overlapping_merge",
                                             "overlapping_merge"}));

  std::vector<EditRow> got;
  for (const RepairEdit& e : edits) {
    EXPECT_EQ(e.part, "xl/worksheets/sheet1.xml");
    got.emplace_back(e.kind, e.element, e.attribute, e.value, e.description, e.severity, e.code);
  }
  using K = RepairEditKind;
  // The two equal edits are both needed: three cells have r="A1", and each edit takes away the
  // last match, so the first cell is the one left after both.
  const std::vector<EditRow> want{
      {K::DropLastMatch, "c", "r", "A1", "dropped duplicate cell A1 (kept first)", Severity::Error,
       FindingCode::DuplicateCell},
      {K::DropLastMatch, "c", "r", "A1", "dropped duplicate cell A1 (kept first)", Severity::Error,
       FindingCode::DuplicateCell},
      {K::SetAttribute, "dimension", "ref", "A1:B2", "rewrote <dimension> from A1 to A1:B2", Severity::Warning,
       FindingCode::DimensionMismatch},
      {K::DropFirstMatch, "col", "min", "5", "dropped inverted <col min=5 max=3>", Severity::Warning,
       FindingCode::InvertedColRange},
      {K::DropEmptyAttribute, "dataValidation", "sqref", "", "dropped data validation(s) with an empty sqref",
       Severity::Warning, FindingCode::EmptyValidationSqref},
      {K::DropFirstMatch, "mergeCell", "ref", "A3:C3", "dropped overlapping merge A3:C3", Severity::Error,
       FindingCode::OverlappingMerge},
  };
  EXPECT_EQ(got, want);
  // Of the 13 findings 7 are repairable, yet there are 6 edits, because both overlap findings
  // belong to the one merge A3:C3. Bad indexes, bad references and row order are reported without
  // an edit.
  for (const Finding& f : report.findings) {
    const bool has_edit = f.code == FindingCode::DuplicateCell || f.code == FindingCode::DimensionMismatch ||
                          f.code == FindingCode::InvertedColRange || f.code == FindingCode::EmptyValidationSqref ||
                          f.code == FindingCode::OverlappingMerge;
    EXPECT_EQ(f.repairable, has_edit) << finding_code_text(f.code);
  }
}

TEST(ValidateSheet, CellReferences) {
  struct Case {
    std::string_view text;
    bool ok;
    std::uint32_t row, col;
  };
  // Parsing checks the form and that both numbers fit 32 bits, not the sheet's grid, so XFE1
  // passes as column 16385. AA is 1*26+1 = 27. Six Zs still fit at 321272406, while a seventh
  // would give 321272406*26+26, beyond 32 bits, as is row 4294967296. Row 0 is refused, and one
  // plus sign before the row is accepted.
  const Case cases[] = {
      {"A1", true, 1, 1},         {"$b$2", true, 2, 2},     {"$$AA$$10", true, 10, 27}, {"XFD1048576", true, 1048576, 16384},
      {"XFE1", true, 1, 16385},   {"A+7", true, 7, 1},      {"A0", false, 0, 0},        {"1A", false, 0, 0},
      {"A", false, 0, 0},         {"A1B", false, 0, 0},     {"A 1", false, 0, 0},       {"A4294967296", false, 0, 0},
      {"A++1", false, 0, 0},      {"ZZZZZZ1", true, 1, 321272406}, {"ZZZZZZZ1", false, 0, 0},
  };
  for (const Case& c : cases) {
    const auto got = parse_ref_cell(c.text);
    ASSERT_EQ(got.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(std::pair(got->row, got->col), std::pair(c.row, c.col)) << c.text;
    }
  }
  // Corners are put in order and lose their dollar signs and lower case; a range of one cell is
  // written as that cell alone.
  EXPECT_EQ(format_ref_range(*parse_ref_range("$C$3:a1")), "A1:C3");
  EXPECT_EQ(format_ref_range(*parse_ref_range("B2:B2")), "B2");
  // The row comes first in the braces. XFD is 24*676 + 6*26 + 4 = 16384.
  EXPECT_EQ(format_ref_cell({7, 16384}), "XFD7");
  for (std::string_view bad : {"", ":A1", "A1:", "A1:B", "A1:B2:C3", "$"}) EXPECT_FALSE(parse_ref_range(bad)) << bad;
}

TEST(ValidateSheet, LocalElementSearchSkipsLongerNamesAndCloseTags) {
  constexpr std::string_view t = "</c><cols/><x:col min=\"1\"/><col>";
  EXPECT_EQ(find_local_element(t, 0, "col"), t.find("<x:col"));
  // The search starts one byte after the previous match, or it would find the same tag again.
  EXPECT_EQ(find_local_element(t, t.find("<x:col") + 1, "col"), t.rfind("<col>"));
  // The text holds "</c>" and names that merely begin with c, and neither counts as a start tag
  // named c.
  EXPECT_EQ(find_local_element(t, 0, "c"), std::string_view::npos);
  // The end of the text also ends a name, so a tag cut off right after it is still found.
  EXPECT_EQ(find_local_element("<c", 0, "c"), 0u);
}

// Each start tag in the namespace its prefix is bound to where it stands;
// nothing inside a comment, an instruction or a section is a tag.
TEST(ValidateElements, EachStartTagStandsInTheNamespaceItsPrefixIsBoundTo) {
  constexpr std::string_view t =
      "<w xmlns=\"m\" xmlns:o=\"urn:o\"><!-- <c/> --><?pi <c/>?><a><![CDATA[<c/>]]></a>"
      "<o:b xmlns:o='urn:p'><o:c/></o:b><o:c/><d xmlns=\"urn:q\"><e/></d><f xmlns=\"\"/><x:g/></w>";
  using Row = std::pair<std::string, std::string>;
  std::vector<Row> got;
  ElementWalk walk(t);
  while (const auto e = walk.next()) got.emplace_back(e->name, e->ns);
  // A declaration already counts for the tag that carries it, so o:b is in urn:p, and it ends with
  // that element, so the next o:c is back in urn:o. An empty xmlns takes the default away, and a
  // prefix bound nowhere gives an empty namespace.
  EXPECT_EQ(got, (std::vector<Row>{{"w", "m"}, {"a", "m"}, {"o:b", "urn:p"}, {"o:c", "urn:p"}, {"o:c", "urn:o"},
                                   {"d", "urn:q"}, {"e", "urn:q"}, {"f", ""}, {"x:g", ""}}));
  // Read in two stretches, the second with the first's declarations; the end
  // tag of an element left out between them closes nothing.
  ElementWalk split("<w xmlns:x=\"X\"><h/>");
  // Reads the first stretch to its end, which leaves w open and its binding of x in force.
  while (split.next()) {
  }
  // The stray sheetData end tag matches no open element and must not pop w, or x:m would lose its
  // namespace. The real end of w then drops the binding, so x:n has none.
  split.go_on_in("</sheetData><x:m/></w><x:n/>");
  const auto m = split.next();
  ASSERT_TRUE(m);
  EXPECT_EQ(std::pair(m->local, m->ns), std::pair(std::string_view("m"), std::string_view("X")));
  EXPECT_EQ(split.next()->ns, "");
}

}  // namespace
