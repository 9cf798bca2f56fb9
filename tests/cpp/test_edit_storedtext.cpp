// An element's text read from its content as a parser reads it, and
// written back escaped once with the markup that stood beside it.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "edit/storedtext.h"

namespace ov = movir::edit;

struct StoredCase {
  const char* content;
  std::optional<const char*> text;  // none: no formula to rewrite
};

class Stored : public ::testing::TestWithParam<StoredCase> {};

TEST_P(Stored, ReadsAsAParser) {
  const auto& c = GetParam();
  const auto f = ov::StoredText::read(c.content);
  ASSERT_EQ(f.has_value(), c.text.has_value()) << c.content;
  if (f) EXPECT_EQ(f->text(), *c.text) << c.content;
}

INSTANTIATE_TEST_SUITE_P(
    Contents, Stored,
    ::testing::Values(StoredCase{"SUM(A1:A3)", "SUM(A1:A3)"}, StoredCase{"'P&amp;L'!A5", "'P&L'!A5"},
                      StoredCase{"'A&lt;B'!A1&gt;3", "'A<B'!A1>3"}, StoredCase{"&apos;it&apos;&apos;s&apos;!A1", "'it''s'!A1"},
                      StoredCase{"S!$B$2:&#x24;B$7", "S!$B$2:$B$7"}, StoredCase{"&quot;a&quot;&amp;A1", "\"a\"&A1"},
                      StoredCase{"S!$B$2:$B$7<!-- x -->", "S!$B$2:$B$7"},
                      StoredCase{"S!$B$2<?pi x?>:$B$7", "S!$B$2:$B$7"},
                      StoredCase{"<![CDATA[S!A1&B1<2]]>", "S!A1&B1<2"}, StoredCase{"A1\r\n+B1\r+C1", "A1\n+B1\n+C1"},
                      StoredCase{"A1<x:b/>", std::nullopt}, StoredCase{"A1<!-- x", std::nullopt},
                      StoredCase{"<![CDATA[A1", std::nullopt}));

TEST(Stored, WritesTheNewFormulaEscapedOnceWithTheMarkupKept) {
  const auto comment = ov::StoredText::read("S!$B$2:$B$7<!-- x --><?pi?>");
  ASSERT_TRUE(comment);
  EXPECT_EQ(comment->write("S!$B$4:$B$9"), "S!$B$4:$B$9<!-- x --><?pi?>");
  const auto section = ov::StoredText::read("<![CDATA['P&L'!A1]]>");
  ASSERT_TRUE(section);
  EXPECT_EQ(section->write("'P&L'!A3<>\"x\""), "'P&amp;L'!A3&lt;&gt;\"x\"");
}

TEST(Stored, RewriteKeepsWhatItCannotOrNeedNotChange) {
  const auto shift = [](std::string_view f) -> std::optional<std::string> {
    std::string out(f);
    if (const auto at = out.find("A5"); at != std::string::npos) out.replace(at, 2, "A7");
    return out;
  };
  EXPECT_EQ(ov::rewrite_stored_formula("'P&amp;L'!A5", shift), std::optional<std::string>("'P&amp;L'!A7"));
  // Given back as it was, or refused by the rewrite: the stored bytes stand.
  EXPECT_FALSE(ov::rewrite_stored_formula("'P&amp;L'!B5", shift));
  EXPECT_FALSE(ov::rewrite_stored_formula("A5", [](std::string_view) { return std::optional<std::string>(); }));
  // Not UTF-8, holding an element, or empty: no formula to rewrite.
  EXPECT_FALSE(ov::rewrite_stored_formula("A5\xff", shift));
  EXPECT_FALSE(ov::rewrite_stored_formula("A5<b/>", shift));
  EXPECT_FALSE(ov::rewrite_stored_formula("", shift));
}
