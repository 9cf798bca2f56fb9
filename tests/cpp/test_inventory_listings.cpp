// The diffs and the pass-through inventories over damaged input: damaged
// parts (every truncation, bytes flipped to markup) and damaged archives
// give a result or an error, never a crash or a read outside the buffer; run
// under the sanitizer build to see the latter.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "inventory/diff.h"
#include "inventory/listings.h"
#include "inventory/power_query.h"
#include "inventory/signatures.h"
#include "inventory/slicers.h"
#include "damage_helpers.h"
#include "write/zip.h"

using namespace movir::inventory;
using movir::turbo::test_support::damage;
using movir::turbo::test_support::zip_of;

namespace {

// The cell in row 3 has no r attribute, so its column has to come from its order in the row.
// kSheetB does the same, which lets the two cells be compared.
constexpr std::string_view kSheetA =
    "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\"><f>A1+1</f><v>2</v></c></row>"
    "<row r=\"3\"><c t=\"inlineStr\"><is><t>x&amp;y</t></is></c></row></sheetData></worksheet>";
constexpr std::string_view kSheetB =
    "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>1</v></c><c r=\"C1\"><f t=\"shared\" si=\"0\"/></c>"
    "</row><row r=\"2\"/><row r=\"3\"><c t=\"str\"><v>x</v></c></row></sheetData></worksheet>";
constexpr std::string_view kWorkbook =
    "<workbook><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
constexpr std::string_view kWorkbookRels =
    "<Relationships><Relationship Id=\"rId1\" Type=\"t/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>";
// The entries grow less complete: the second has neither name nor child, and the third has no id
// and a dbPr that is never closed. Intact, the part still yields three connections, as the archive
// test below asserts.
constexpr std::string_view kConnections =
    "<connections><connection id=\"1\" name=\"Q&amp;\" type=\"5\"><dbPr connection=\"Microsoft.Mashup\" "
    "command=\"c\"/></connection><connection id=\"2\"/><connection name=\"3\"><dbPr command=\"x\"></connection>"
    "</connections>";
// The column count has a plus sign, so the reader meets a number that is not bare digits.
constexpr std::string_view kSlicers =
    "<slicers><x14:slicer name=\"a\" cache=\"b\" caption=\"c\" columnCount=\"+2\"/></slicers>";
constexpr std::string_view kSlicerCache =
    "<slicerCacheDefinition name=\"n\" sourceName=\"s\"><pivotTables><pivotTable name=\"p\"/></pivotTables>"
    "</slicerCacheDefinition>";
// The id r1 matches the slicer reference in kSlicerSheet; the two parts are of use just together.
constexpr std::string_view kSheetRels =
    "<Relationships><Relationship Id=\"r1\" Type=\"u/slicer\" Target=\"x\"/></Relationships>";
constexpr std::string_view kSlicerSheet = "<worksheet><x14:slicerList><x14:slicer r:id=\"r1\"/></x14:slicerList></worksheet>";
constexpr std::string_view kSignature =
    "<Signature><SignatureTime><Value> t </Value></SignatureTime><X509SubjectName>s</X509SubjectName></Signature>";


// Builds the smallest archive in which the sheet can be reached: the workbook names rId1, and its
// relationships lead from there to sheet1.xml. Two such books differ in nothing but the sheet
// text.
std::string book(std::string_view sheet) {
  return zip_of({{"xl/workbook.xml", kWorkbook}, {"xl/_rels/workbook.xml.rels", kWorkbookRels},
                 {"xl/worksheets/sheet1.xml", sheet}});
}

// Has an entry for each kind of part that run_all's readers look for, so damage to the archive can
// reach all of them.
std::string inventory_zip() {
  return zip_of({{"xl/connections.xml", kConnections}, {"customXml/item1.xml", "<DataMashup/>"},
                 {"xl/slicers/slicer1.xml", kSlicers}, {"xl/slicerCaches/c1.xml", kSlicerCache},
                 {"xl/worksheets/sheet1.xml", kSlicerSheet}, {"xl/worksheets/_rels/sheet1.xml.rels", kSheetRels},
                 {"_xmlsignatures/sig1.xml", kSignature}, {"xl/ctrlProps/c.xml", "<c/>"}});
}

// Results are dropped because a damaged archive may rightly give a value or an error; the calls
// just have to return.
void run_all(std::string_view zip) {
  (void)collect_feature_parts(zip);
  (void)build_power_query_inventory(zip);
  (void)scan_slicer_caches(zip);
  (void)read_signature_parts(zip);
  (void)has_signature_parts(zip);
  (void)control_part_names(zip);
}

}  // namespace

TEST(FeatureListings, DamagedSheetsDiffCleanly) {
  const std::string a = book(kSheetA);
  auto whole = diff_workbook_files(a, book(kSheetB));
  ASSERT_TRUE(whole);
  // The four are A1 (string index 0 against 1), B1 (in the first sheet alone), C1 (in the second
  // alone) and the cell of row 3 (x&y against x). The empty row 2 adds nothing.
  EXPECT_EQ(whole->cells.size(), 4u);
  damage(kSheetA, [&](const std::string& sheet) {
    auto d = diff_workbook_files(book(sheet), book(kSheetB));
    if (d) {
      // No single cut or changed byte turns kSheetA into kSheetB, so a diff that succeeds must
      // still report a difference.
      EXPECT_FALSE(d->identical);
    }
  });
}

TEST(FeatureListings, DamagedInventoryPartsNeverCrash) {
  damage(kConnections, [](const std::string& part) {
    // The bound is four although there are three connections: the <connections> tag starts with
    // the same name, so a changed byte after it could make it look like one more.
    EXPECT_LE(read_connections(part).size(), 4u);
  });
  damage(kSlicers, [](const std::string& part) {
    (void)scan_slicer_caches(zip_of({{"xl/slicers/slicer1.xml", part}}));
  });
  damage(kSlicerCache, [](const std::string& part) {
    (void)scan_slicer_caches(zip_of({{"xl/slicerCaches/c1.xml", part}}));
  });
  damage(kSheetRels, [](const std::string& rels) {
    auto inv = scan_slicer_caches(zip_of({{"xl/slicers/slicer1.xml", kSlicers},
                                          {"xl/worksheets/sheet1.xml", kSlicerSheet},
                                          {"xl/worksheets/_rels/sheet1.xml.rels", rels}}));
    // Damaged relationships must not fail the scan. The sheet holds one slicer reference, so at
    // most one can be resolved.
    ASSERT_TRUE(inv);
    EXPECT_LE(inv->sheet_slicer_refs.size(), 1u);
  });
  damage(kSignature, [](const std::string& part) {
    auto sigs = read_signature_parts(zip_of({{"_xmlsignatures/sig1.xml", part}}));
    ASSERT_TRUE(sigs);
    // The record follows from the entry being in the archive: a signature part with damaged text
    // still counts as one signature.
    EXPECT_EQ(sigs->size(), 1u);
  });
}

TEST(FeatureListings, DamagedArchivesFailCleanly) {
  const std::string zip = inventory_zip();
  {
    // Checks the intact archive first, so that the loops below start from one the readers can use.
    auto inv = build_power_query_inventory(zip);
    ASSERT_TRUE(inv);
    EXPECT_TRUE(inv->has_data_mashup);
    EXPECT_EQ(inv->connections.size(), 3u);
  }
  // Tries every shorter length, including 0. The diff runs both ways round because either side can
  // be the damaged one.
  for (std::size_t n = 0; n < zip.size(); ++n) {
    const std::string cut = zip.substr(0, n);
    run_all(cut);
    (void)diff_workbook_files(cut, zip);
    (void)diff_workbook_files(zip, cut);
  }
  for (std::size_t i = 0; i < zip.size(); ++i)
    for (unsigned char c : {0x00, 0xFF, 0x7F, 0x50}) {
      // A fresh copy for each change keeps the damage to a single byte.
      std::string copy = zip;
      copy[i] = static_cast<char>(c);
      run_all(copy);
      (void)diff_workbook_files(copy, zip);
    }
}

// Row 1048576 is the last valid one and comes back as zero-based index 1048575. The second number
// is 2^32 + 1, which would shrink to row 1 in 32 bits, so the limit has to be checked on the full
// value. The first element is 23 bytes long, hence an error at byte 23, where the second starts.
TEST(FeatureListings, ARowPastTheSheetIsRefusedAtItsStart) {
  DiffRows rows("<row r=\"1048576\"></row><row r=\"4294967297\"/>", "s.xml");
  DiffRow row;
  ASSERT_TRUE(rows.next(row).value());
  EXPECT_EQ(row.index, 1048575u);
  const auto next = rows.next(row);
  ASSERT_FALSE(next.ok());
  EXPECT_EQ(next.error().text(),
            "format error: s.xml is broken at byte 23 (row number 4294967297 exceeds the sheet limit of 1048576)");
}
