// The sheets a workbook part names, with the parts its relationships lead
// them to: names as the workbook means them, targets resolved as the readers
// resolve them, and only worksheet relationships marked as worksheets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "package/archive.h"

namespace {

using movir::package::workbook_sheet_parts;
using movir::package::WorkbookSheetPart;

// The second sheet has a tab after its tag name, and rId9 has no entry in kRels.
constexpr const char* kWorkbook =
    "<workbook><sheets>"
    "<sheet name=\"5&amp;4\" sheetId=\"1\" r:id=\"rId1\"/>"
    "<sheet\tname=\"Sheet&lt;1\" r:id=\"rId2\"/>"
    "<sheet name=\"Chart\" r:id=\"rId3\"/>"
    "<sheet name=\"Far\" r:id=\"rId4\"/>"
    "<sheet name=\"Rooted\" r:id=\"rId5\"/>"
    "<sheet name=\"Nowhere\" r:id=\"rId9\"/>"
    "<sheet name=\"Gone\" r:id=\"rId6\"/>"
    "</sheets></workbook>";

// The targets cover each way a path is resolved: relative to xl/, from the package root with a
// leading slash, up out of xl/ with "..", and already starting with xl/, which must not become
// xl/xl/.
constexpr const char* kRels =
    "<Relationships>"
    "<Relationship Id=\"rId1\" Type=\"http://x/worksheet\" Target=\"worksheets/Sheet1.xml\"/>"
    "<Relationship Id=\"rId2\" Type=\"http://x/worksheet\" Target=\"/xl/worksheets/data.xml\"/>"
    "<Relationship Id=\"rId3\" Type=\"http://x/chartsheet\" Target=\"chartsheets/sheet1.xml\"/>"
    "<Relationship Id=\"rId4\" Type=\"http://x/worksheet\" Target=\"../elsewhere/s.xml\"/>"
    "<Relationship Id=\"rId5\" Type=\"http://x/worksheet\" Target=\"xl/worksheets/sheet3.xml\"/>"
    "<Relationship Id=\"rId6\" Type=\"http://x/worksheet\" Target=\"http://example.com/s.xml\" "
    "TargetMode=\"External\"/>"
    "</Relationships>";

TEST(PackageArchive, WorkbookSheetPartsFollowTheRelationships) {
  const std::vector<WorkbookSheetPart> got = workbook_sheet_parts(kWorkbook, kRels);
  struct Want {
    const char* name;
    const char* part;
    bool worksheet;
  };
  // Seven sheets go in and five come out, in workbook order: Nowhere has no relationship and Gone
  // points outside the package, so both are dropped. The chartsheet stays, with its flag false.
  const std::vector<Want> want = {
      {"5&4", "xl/worksheets/Sheet1.xml", true},    {"Sheet<1", "xl/worksheets/data.xml", true},
      {"Chart", "xl/chartsheets/sheet1.xml", false}, {"Far", "elsewhere/s.xml", true},
      {"Rooted", "xl/worksheets/sheet3.xml", true},
  };
  // Must be an ASSERT, since the loop indexes got by the size of want.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].name, want[i].name) << i;
    EXPECT_EQ(got[i].part, want[i].part) << i;
    EXPECT_EQ(got[i].worksheet, want[i].worksheet) << i;
  }
  // Without relationships no r:id can be resolved, so every sheet is dropped, and without a
  // workbook there are no sheets to look up.
  EXPECT_TRUE(workbook_sheet_parts(kWorkbook, "").empty());
  EXPECT_TRUE(workbook_sheet_parts("", kRels).empty());
}

}  // namespace
