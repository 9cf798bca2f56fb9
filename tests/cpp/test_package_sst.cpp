// The shared-strings scan reads the common spelling in its one pass over the
// part's own buffer and reads the part again, respelled, only for another
// spelling; both give the strings an XML parser reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "package/sst.h"

using namespace movir::package;
using movir::ooxml::TurboError;

namespace {

#define MAIN_NS "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
constexpr const char* kHead = "<?xml version=\"1.0\"?><sst xmlns=\"" MAIN_NS "\">";

struct Scanned {
  std::vector<std::string> strings;
  int reads_again = 0;
  std::string error;
};

Scanned scan(const std::string& part) {
  Scanned out;
  auto table = scan_shared_strings_in_place(part, [&]() -> movir::Result<std::string, TurboError> {
    ++out.reads_again;
    return part;
  });
  if (!table) {
    out.error = table.error().text();
    return out;
  }
  for (std::size_t i = 0; i < table->size(); ++i) out.strings.emplace_back(table->get(i));
  auto counted = count_shared_strings(part);
  EXPECT_TRUE(counted.ok());
  if (counted) EXPECT_EQ(*counted, table->size()) << part;
  return out;
}

struct Case {
  const char* items;
  std::vector<std::string> strings;
};

}  // namespace

// Rich runs, phonetic readings, entities and empty items, as most producers
// write them: one pass, nothing read again.
TEST(SharedStringsScan, ReadsTheCommonSpellingInOnePass) {
  const Case cases[] = {
      {"<si><t>a&amp;b</t></si><si/><si><t/></si>", {"a&b", "", ""}},
      {"<si><r><rPr><b/><sz val=\"11\"/></rPr><t>x</t></r><r><t xml:space=\"preserve\"> y</t></r></si>", {"x y"}},
      {"<si><t>base</t><rPh sb=\"0\" eb=\"1\"><t>reading</t></rPh><phoneticPr fontId=\"1\"/></si>", {"base"}},
      {"<si><t>a>b</t></si><si><t>line&#10;</t></si>", {"a>b", "line\n"}},
      // A text element its item's end tag closes reads to there.
      {"<si><t>abc</si><si><t>d</t></si>", {"abc", "d"}},
  };
  for (const Case& c : cases) {
    const Scanned s = scan(std::string(kHead) + c.items + "</sst>");
    EXPECT_EQ(s.error, "") << c.items;
    EXPECT_EQ(s.strings, c.strings) << c.items;
    EXPECT_EQ(s.reads_again, 0) << c.items;
  }
}

// Another spelling of the same items is found on the way and read again,
// respelled: the texts are the parser's.
TEST(SharedStringsScan, ReadsAnotherSpellingAgainRespelled) {
  const char* spellings[] = {
      "<si><t>one</t ></si><si><t>two</t></si>",
      "<si><t>one</t></si\n><si><t>two</t></si>",
      "<si><t>o<!-- x -->ne</t></si><!-- <si><t>no</t></si> --><si><?pi?><t>two</t></si>",
      "<si><t><![CDATA[one]]></t></si><si><t>t<![CDATA[wo]]></t></si>",
      "<si><x:t xmlns:x=\"" MAIN_NS "\">one</x:t></si><si><t>two</t></si>",
      "<si><t foo='a>b'>one</t></si><si a=\"/>\"><t>two</t></si>",
      "<si><t foo=\"&#62;\">one</t></si><si><t>two</t></si>",
  };
  for (const char* items : spellings) {
    const Scanned s = scan(std::string(kHead) + items + "</sst>");
    EXPECT_EQ(s.error, "") << items;
    EXPECT_EQ(s.strings, (std::vector<std::string>{"one", "two"})) << items;
    EXPECT_EQ(s.reads_again, 1) << items;
  }
}

// Damage is refused where an XML parser stops, in either walk: at the
// marker, or at the end of a text cut short.
TEST(SharedStringsScan, RefusesDamageInEitherWalk) {
  const std::string head(kHead);
  const struct {
    std::string part;
    std::string marker;  // where the fault stands; empty: the end
    std::string cause;
  } cases[] = {
      {head + "<si><t>a</t></si><si><t>b</t></sst>", "</sst>", "<si> is not closed"},
      {head + "<si><t>a</t ></si><si><t>b</t></sst>", "</sst>", "<si> is not closed"},
      {head + "<si><t>a</x></si></sst>", "</x>", "<t> is not closed"},
      {head + "<si><t foo=\"&bogus;\">a</t></si></sst>", "&bogus;", "&bogus; is undefined"},
      {head + "<si><t>a</t></si><si><t>b", "", "<si> is not closed"},
  };
  for (const auto& c : cases) {
    const std::string where = c.marker.empty() ? "cut at byte " + std::to_string(c.part.size())
                                               : "broken at byte " + std::to_string(c.part.find(c.marker));
    const std::string error = "format error: xl/sharedStrings.xml is " + where + " (" + c.cause + ")";
    EXPECT_EQ(scan(c.part).error, error) << c.part;
    const auto checked = check_shared_strings(c.part);
    ASSERT_TRUE(checked.has_value()) << c.part;
    EXPECT_EQ(checked->text(), error);
  }
}
