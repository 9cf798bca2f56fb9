/*
 * Checks how the package writer sizes its work and produces its output: the memory budget read
 * from text, the grouping of sheets into batches under that budget, the order of parts in the
 * finished package, sheet rendering for an overlay, and the release of scratch memory after a
 * failed write. Budget and batches are tested as plain functions on numbers, the rest by building
 * or streaming whole models.
 */
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <limits>

#include "write/writer.h"

using namespace movir::write;
using namespace movir::model;

// The text is a whole number of MiB, returned in bytes. Missing, zero or malformed text gives the
// default of 256 MiB, and a leading plus sign is accepted while spaces are not. The largest count
// that shifts without loss is 2^44 - 1. Larger ones that still parse become unlimited, and text
// beyond 64 bits falls back to the default.
TEST(WriteBudget, ParsesTheEnvironmentText) {
  const std::uint64_t def = std::uint64_t{256} << 20;
  const std::uint64_t unlimited = std::numeric_limits<std::uint64_t>::max();
  const std::pair<std::optional<std::string_view>, std::uint64_t> cases[] = {
      {std::nullopt, def},
      {"", def},
      {"0", def},
      {"-5", def},
      {" 5", def},
      {"5 ", def},
      {"5x", def},
      {"+", def},
      {"+5", std::uint64_t{5} << 20},
      {"1", std::uint64_t{1} << 20},
      {"17592186044415", std::uint64_t{17592186044415} << 20},
      {"17592186044416", unlimited},                // 2^44
      {"18446744073709551616", def},                // 2^64 overflows
      {"18446744073709551615", unlimited},
  };
  for (auto [text, expected] : cases) EXPECT_EQ(parse_write_budget(text), expected) << (text ? *text : "<unset>");
}

TEST(WriteBudget, Batches) {
  const std::uint64_t mib = 1 << 20;
  // Three sheets of 50,000 cells under 1 MiB: one batch each.
  SheetModel s = new_sheet_model("S");
  for (std::uint32_t r = 1; r <= 5000; ++r)
    for (std::uint32_t c = 1; c <= 10; ++c) place_cell_value(s, r, c, CellValue::num(1));
  // The estimate is larger than 1 MiB, which is 1048576, so a single sheet already exceeds the
  // small budget used next.
  EXPECT_EQ(sheet_estimate(s), 1204096u);
  const std::vector<std::uint64_t> three(3, sheet_estimate(s));
  // Batches are half-open index ranges. A sheet over the budget still gets a batch of its own,
  // since otherwise it could never be written.
  EXPECT_EQ(plan_batches(three, mib), (std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}, {1, 2}, {2, 3}}));
  EXPECT_EQ(plan_batches(three, 256 * mib), (std::vector<std::pair<std::size_t, std::size_t>>{{0, 3}}));
  // The limit is inclusive: 5000 + 10 + 10 is exactly 5020 and stays together, while 9000 exceeds
  // the budget and stands alone.
  EXPECT_EQ(plan_batches({5000, 10, 10, 9000}, 5020),
            (std::vector<std::pair<std::size_t, std::size_t>>{{0, 3}, {3, 4}}));
  const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
  // The two estimates add up to more than 64 bits can hold, yet an unlimited budget must keep them
  // in one batch.
  EXPECT_EQ(plan_batches({huge, huge}, huge), (std::vector<std::pair<std::size_t, std::size_t>>{{0, 2}}));
  EXPECT_TRUE(plan_batches({}, mib).empty());
}

TEST(PackageWriter, ModelIsNotChangedAndPartsFollowTheFixedOrder) {
  WorkbookModel m = default_workbook_model();
  // A date needs a number format, so this cell gives the style pass something to assign, and the
  // check after the build can tell whether it touched the caller's model.
  place_cell_value(m.sheets[0], 1, 1, CellValue::date_time(45000));
  m.sheets.push_back(new_sheet_model("Two"));
  place_cell_value(m.sheets[1], 1, 1, CellValue::str("x"));
  m.external_links.push_back({"a&b.xlsx"});
  m.props.custom.push_back({"k", "v"});
  // Together with the external link and the custom property above, this string mode brings in the
  // optional parts listed in the expected order.
  m.string_mode = StringMode::Sst;
  auto bytes = build_workbook_in_memory(m);
  ASSERT_TRUE(bytes.ok());
  // The style pass and feature completion ran on a copy.
  EXPECT_FALSE(m.sheets[0].rows[0].cells[0].style.has_value());
  EXPECT_EQ(m.features, 0x7u);
  const char* order[] = {"docProps/core.xml",  "docProps/app.xml", "docProps/custom.xml", "xl/theme/theme1.xml",
                         "xl/styles.xml",      "xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml",
                         "xl/externalLinks/externalLink1.xml", "xl/externalLinks/_rels/externalLink1.xml.rels",
                         "xl/sharedStrings.xml", "xl/workbook.xml", "xl/_rels/workbook.xml.rels", "_rels/.rels",
                         "[Content_Types].xml"};
  std::size_t at = 0;
  for (const char* name : order) {
    // Part names stand uncompressed in ZIP headers, so they can be searched for in the raw bytes.
    // Each search starts at the previous hit, which makes the test one of order and not only of
    // presence.
    auto i = bytes->find(std::string(name) + "", at);
    ASSERT_NE(i, std::string::npos) << name;
    at = i;
  }
  EXPECT_EQ(theme_xml().substr(0, 21), "<?xml version=\"1.0\"?>");
}

TEST(PackageWriter, OverlayRenderingKeepsOnlyTheSheet) {
  SheetModel s = new_sheet_model("S");
  place_cell_value(s, 1, 1, CellValue::str("a"));
  s.tables.push_back(TableSpec{"T", "A1:A2", {"a"}, std::nullopt, false});
  SharedStringTable sst;
  // The shared string table starts empty, so "a" gets index 0, which is the value the cell holds.
  // The caller owns the table and reads the collected strings from it afterwards.
  std::string xml = emit_sheet_for_overlay(s, true, false, sst);
  EXPECT_NE(xml.find("<c r=\"A1\" t=\"s\"><v>0</v></c>"), std::string::npos);
  EXPECT_EQ(sst.strings.size(), 1u);
}

TEST(PackageWriter, FailedStreamedWriteStillShrinksTheScratch) {
  // The thread's scratch grew past the keep limit on an earlier entry; the
  // write then fails at once (a full device), and the scratch goes anyway.
  std::string big(100 << 20, 'a');
  // Called only for its effect on the scratch, which grows to hold the entry. The assertion below
  // confirms that the limit was really passed, as the final check would otherwise prove nothing.
  deflate_entry(std::string_view(big), kDeflateLevel);
  ASSERT_GT(deflate_scratch_capacity(), kBufferKeepLimit);
  // On Linux this device opens normally and then fails each write with ENOSPC, so the error arises
  // during streaming and not at the open.
  const int full = ::open("/dev/full", O_WRONLY);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  auto r = stream_workbook(default_workbook_model(), full);  // closes the file on failure
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, ENOSPC);
  EXPECT_EQ(deflate_scratch_capacity(), 0u);
}
