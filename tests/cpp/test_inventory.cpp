// Damaged feature parts (every truncation, bytes flipped to markup) give a
// result or an error, never a crash or a read outside the buffer; run under
// the sanitizer build to see the latter.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "inventory/external_links.h"
#include "inventory/sparklines.h"
#include "inventory/threaded_comments.h"
#include "damage_helpers.h"
#include "write/zip.h"

using namespace movir::inventory;
using movir::turbo::test_support::damage;
using movir::turbo::test_support::zip_of;

namespace {

// The sparkline groups sit in the second ext element. The first has another uri, so a reader has
// to pass over an unrelated extension to reach them.
constexpr std::string_view kSheet =
    "<?xml version=\"1.0\"?><worksheet xmlns=\"m\"><sheetData/><extLst><ext uri=\"{A}\"><a/></ext>"
    "<ext uri=\"{05C60535-1F16-4fd2-B633-F4F36F0B64E0}\" xmlns:x14=\"x\"><x14:sparklineGroups>"
    "<x14:sparklineGroup type=\"column\" markers=\"1\" displayEmptyCellsAs=\"a&amp;b\"><x14:colorSeries rgb=\"FF\"/>"
    "<x14:sparklines><x14:sparkline><xm:f>S!A1:B1</xm:f><xm:sqref>C1</xm:sqref></x14:sparkline>"
    "</x14:sparklines></x14:sparklineGroup></x14:sparklineGroups></ext></extLst></worksheet>";

// The first comment's text mixes a numeric and a named character reference. The second is
// self-closing, has no text, and points back to the first through parentId.
constexpr std::string_view kComments =
    "<ThreadedComments xmlns=\"t\"><threadedComment ref=\"A1\" dT=\"d\" personId=\"p\" id=\"i\">"
    "<text>a &#x41; &amp;</text></threadedComment><threadedComment ref=\"B2\" id=\"j\" parentId=\"i\"/>"
    "</ThreadedComments>";

// Holds a sheet name, a defined name and one cached cell, but not the path of the linked workbook,
// which is in kRels.
constexpr std::string_view kLink =
    "<externalLink><externalBook><sheetNames><sheetName val=\"S\"/></sheetNames><definedNames>"
    "<definedName name=\"N\">=S!A1</definedName></definedNames><sheetDataSet><sheetData sheetId=\"2\">"
    "<row r=\"1\"><cell r=\"A1\" t=\"n\"><v>1</v></cell></row></sheetData></sheetDataSet></externalBook>"
    "</externalLink>";

constexpr std::string_view kRels =
    "<Relationships><Relationship Id=\"r\" Type=\"t/externalLinkPath\" Target=\"a.xlsx\"/></Relationships>";


// Occurrences of `needle`: no reader finds more elements than names.
std::size_t count(std::string_view s, std::string_view needle) {
  // The search resumes one byte after each hit, and a name also matches inside longer names and
  // closing tags. The intact kSheet gives 4 for sparklineGroup though it holds one group, so the
  // count is a loose upper bound.
  std::size_t n = 0;
  for (std::size_t at = s.find(needle); at != std::string_view::npos; at = s.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(FeatureInventory, DamagedSparklinePartsNeverCrash) {
  const std::vector<SparklineGroup> groups(1);
  damage(kSheet, [&](const std::string& part) {
    EXPECT_LE(read_sparkline_groups(part).size(), count(part, "sparklineGroup"));
    // Splicing may give nothing for a damaged sheet. When it does give text, that text has to
    // contain the block exactly as sparkline_block renders it for the same groups.
    auto out = splice_sparkline_groups(part, groups);
    if (out) {
      EXPECT_NE(out->find(sparkline_block(groups)), std::string::npos);
    }
  });
}

TEST(FeatureInventory, DamagedThreadedCommentsNeverCrash) {
  damage(kComments, [](const std::string& part) {
    auto records = parse_threaded_comments(part);
    if (records) {
      EXPECT_LE(records->size(), count(part, "threadedComment"));
    }
    const std::string zip = zip_of({{"xl/threadedComments/threadedComment1.xml", part}});
    auto all = read_threaded_comment_parts(zip);
    // Reading through the archive must succeed or fail exactly as parsing the bare text does, so
    // the archive path neither hides nor adds a parse error.
    EXPECT_EQ(bool(all), bool(records));
  });
}

TEST(FeatureInventory, DamagedExternalLinksNeverCrash) {
  damage(kLink, [](const std::string& part) {
    const std::string zip = zip_of({{"xl/externalLinks/externalLink1.xml", part},
                                    {"xl/externalLinks/_rels/externalLink1.xml.rels", kRels}});
    auto books = load_external_books(zip);
    if (books) {
      // A failed ASSERT returns from this callback alone, which is why the callback returns void;
      // it still protects the index on the next line.
      ASSERT_EQ(books->size(), 1u);
      // Just the link part is damaged here, so whenever a book comes back its target must be
      // intact, as it comes from the separate relationships part.
      EXPECT_EQ((*books)[0].target, std::optional<std::string>("a.xlsx"));
    }
  });
  // The reverse case: damaged relationships must not fail the load. The book still arrives with
  // its one cached sheet, and its target is not checked.
  damage(kRels, [](const std::string& rels) {
    const std::string zip = zip_of({{"xl/externalLinks/externalLink1.xml", kLink},
                                    {"xl/externalLinks/_rels/externalLink1.xml.rels", rels}});
    auto books = load_external_books(zip);
    ASSERT_TRUE(books);
    EXPECT_EQ((*books)[0].cached.size(), 1u);
  });
}

TEST(FeatureInventory, DamagedZipsFailCleanly) {
  const std::string zip = zip_of({{"xl/externalLinks/externalLink1.xml", kLink},
                                  {"xl/threadedComments/threadedComment1.xml", kComments},
                                  {"xl/worksheets/sheet1.xml", kSheet}});
  // Cuts the archive at every seventh length, starting from empty. A value and an error are both
  // acceptable, so results are dropped and what counts is that the calls return.
  for (std::size_t n = 0; n < zip.size(); n += 7) {
    const std::string cut = zip.substr(0, n);
    (void)load_external_books(cut);
    (void)read_threaded_comment_parts(cut);
    (void)read_sheet_sparklines(cut, 0);
  }
  // Shows that the uncut archive loads; otherwise the cuts above might have been failing for some
  // other reason.
  EXPECT_TRUE(load_external_books(zip));
}
