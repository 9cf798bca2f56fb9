// Merges, tables, hyperlinks, legacy and threaded comments, persons.
#include <gtest/gtest.h>

#include <string>

#include "turbo/structural/comments.h"
#include "package/rels.h"
#include "turbo/structural/tables.h"

using namespace movir::turbo;
using namespace movir::package;
using namespace movir::ooxml;

namespace {

// Arguments follow CellRange's field order, row before column and zero-based, while a cell
// reference names the column first: "D5" is range(4, 3, 4, 3).
CellRange range(std::uint32_t r0, std::uint32_t c0, std::uint32_t r1, std::uint32_t c1) { return {r0, c0, r1, c1}; }

}  // namespace

TEST(Merges, DocumentOrderSkipsRefless) {
  const std::string tail =
      R"(<mergeCells count="3"><mergeCell ref="A1:B2"/><mergeCell/><mergeCell foo="1"/>)"
      R"(<mergeCell ref="B2:A1"/><x:mergeCell ref="C3:D4"/><mergeCell ref="D5"/></mergeCells>)";
  const auto merges = extract_merge_refs(tail);
  // Six elements go in and three ranges come out. The two without a ref and the one under the x:
  // prefix are skipped, and the others keep their document order.
  ASSERT_EQ(merges.size(), 3u);
  EXPECT_EQ(merges[0], range(0, 0, 1, 1));
  EXPECT_EQ(merges[1], range(1, 1, 0, 0));  // corners stay unordered
  // A reference to a single cell fills both corners. Column D is 3 and row 5 is 4, so the start
  // and the end are both (4, 3).
  EXPECT_EQ(merges[2], range(4, 3, 4, 3));
}

TEST(Merges, TagWithoutCloseIsReadAndEndsScan) {
  // The text stops right after the closing quote, with no '>' at all. The complete ref is still
  // used, so a truncated tail does not lose its last merge.
  const auto merges = extract_merge_refs(R"(<mergeCell ref="A1:C3")");
  ASSERT_EQ(merges.size(), 1u);
  EXPECT_EQ(merges[0], range(0, 0, 2, 2));
}

TEST(TablePartIds, RawIdsInOrder) {
  const auto ids = table_part_ids(
      R"(<tableParts count="3"><tablePart r:id="rId2"/><tablePart id="x"/><x:tablePart r:id="rId9"/>)"
      R"(<tablePart r:id="rId&amp;1"/></tableParts>)");
  // The ids come back exactly as written, so "&amp;" is not decoded here, unlike the names that
  // parse_table_part returns. The element without r:id and the prefixed one add nothing, not even
  // an empty entry.
  EXPECT_EQ(ids, (std::vector<std::string>{"rId2", "rId&amp;1"}));
}

TEST(TablePart, FullTable) {
  const std::string part =
      R"(<?xml version="1.0"?><table xmlns="x" id="1" name="Sales" displayName="Sales&amp;Co" ref="A1:C5")"
      R"( totalsRowCount="1"><autoFilter ref="A1:C4"/><tableColumns count="3">)"
      R"(<tableColumn id="1" name="Region" totalsRowLabel="Total"/>)"
      R"(<tableColumn id="2" totalsRowFunction="sum"/>)"
      R"(<tableColumn id="3" name="Q&lt;2"></tableColumn></tableColumns>)"
      R"(<tableStyleInfo name="TableStyleMedium9" showRowStripes="1"/></table>)";
  // The second argument is not looked up in the part. It comes back unchanged as t->sheet and ties
  // the table to its sheet.
  const auto t = parse_table_part(part, 4);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->name, "Sales");
  EXPECT_EQ(t->display_name, "Sales&Co");
  // A1:C5 becomes rows 0 to 4 and columns 0 to 2, both ends included. The ref of the nested
  // autoFilter, A1:C4, must not replace it.
  EXPECT_EQ(t->ref, range(0, 0, 4, 2));
  // The part has no headerRowCount, so this is the default of one header row. The totals count
  // below is read from its attribute.
  EXPECT_EQ(t->header_row_count, 1u);
  EXPECT_EQ(t->totals_row_count, 1u);
  EXPECT_EQ(t->style_name, "TableStyleMedium9");
  EXPECT_EQ(t->sheet, 4u);
  ASSERT_EQ(t->columns.size(), 3u);
  EXPECT_EQ(t->columns[0].name, "Region");
  EXPECT_EQ(t->columns[0].totals_row_label, "Total");
  EXPECT_FALSE(t->columns[0].totals_row_function);
  // A column without a name keeps its place with an empty name, so positions in columns still
  // match the part. The totals fields are optional instead and stay unset when their attribute is
  // missing.
  EXPECT_EQ(t->columns[1].name, "");
  EXPECT_EQ(t->columns[1].totals_row_function, "sum");
  EXPECT_EQ(t->columns[2].name, "Q<2");
}

TEST(TablePart, Defaults) {
  struct Case {
    const char* part;
    bool present;
    const char* name;
    std::uint32_t header_rows;
    std::uint32_t totals_rows;
    std::optional<std::string> style;
  };
  // These rows pin the fallbacks. Without a name, displayName supplies it, as in "T1". A
  // headerRowCount of "0" is respected, but "-1" falls back to 1, and a totalsRowCount of "x"
  // falls back to 0.
  const Case cases[] = {
      {R"(<table>)", false, "", 0, 0, {}},  // no attribute: "<table " does not match
      {R"(<table displayName="T")", false, "", 0, 0, {}},  // no '>'
      {R"(<table displayName="T1">)", true, "T1", 1, 0, {}},
      {R"(<table name="N" headerRowCount="0" totalsRowCount="x">)", true, "N", 0, 0, {}},
      {R"(<table name="N" headerRowCount="-1"><tableStyleInfo showRowStripes="1"/>)", true, "N", 1, 0, ""},
      {R"(<table name="N"><tableStyleInfo name="S")", true, "N", 1, 0, ""},  // style tag cut off: empty span
  };
  for (const auto& c : cases) {
    const auto t = parse_table_part(c.part, 0);
    ASSERT_EQ(t.has_value(), c.present) << c.part;
    // Rows that expect no table end here, because the checks below dereference t. Their remaining
    // expected values are placeholders that are not compared.
    if (!t) continue;
    EXPECT_EQ(t->name, c.name) << c.part;
    EXPECT_EQ(t->header_row_count, c.header_rows) << c.part;
    EXPECT_EQ(t->totals_row_count, c.totals_rows) << c.part;
    // An unset style means that the part has no tableStyleInfo. A tag that is there but yields no
    // name gives an empty string, so callers can tell the two apart.
    EXPECT_EQ(t->style_name, c.style) << c.part;
    // None of the rows has a ref, and a table without one is reported as the single cell A1
    // instead of being rejected.
    EXPECT_EQ(t->ref, range(0, 0, 0, 0)) << c.part;
  }
}

TEST(Hyperlinks, TargetsFromRelationships) {
  const auto rels = parse_relationships(
      R"(<Relationships><Relationship Id="rId1" Type="http://x/hyperlink" Target="https://a.example/?q=1&amp;r=2")"
      R"( TargetMode="External"/><Relationship Id="rId2" Type="http://x/table" Target="../tables/table1.xml"/>)"
      R"(</Relationships>)");
  const std::string tail =
      R"(<hyperlinks><hyperlink ref="A1" r:id="rId1" tooltip="Go &quot;there&quot;" display="Site"/>)"
      R"(<hyperlink ref="B2:C3" location="'Sheet 2'!A1"/>)"
      R"(<hyperlink ref="C1" r:id="rId7"/>)"
      R"(<hyperlink ref="D1" r:id="rId2"/>)"
      R"(<hyperlink r:id="rId1"/><x:hyperlink ref="E1" r:id="rId1"/></hyperlinks>)";
  const auto links = extract_hyperlinks(tail, rels);
  // Of six elements, the one without a ref and the prefixed one are dropped. A link whose
  // relationship id is unknown is kept, with no target.
  ASSERT_EQ(links.size(), 4u);
  // The relationship wrote "&amp;" and the link carries a plain "&", so the target is already
  // decoded.
  EXPECT_EQ(links[0].target, "https://a.example/?q=1&r=2");
  EXPECT_EQ(links[0].tooltip, "Go \"there\"");
  EXPECT_EQ(links[0].display, "Site");
  EXPECT_FALSE(links[0].location);
  EXPECT_EQ(links[1].ref, range(1, 1, 2, 2));
  // A link inside the workbook has a location and no r:id, which leaves the target unset instead
  // of empty.
  EXPECT_FALSE(links[1].target);
  EXPECT_EQ(links[1].location, "'Sheet 2'!A1");
  EXPECT_FALSE(links[2].target);  // id missing from the relationships
  EXPECT_EQ(links[3].target, "../tables/table1.xml");  // kind not consulted
}

TEST(Hyperlinks, LinksNamingOneRelationshipShareItsTarget) {
  // The target is 1 MiB long. A separate copy for each of the 1000 links would take about 1 GB.
  const std::string long_target(1 << 20, 'u');
  const auto rels = parse_relationships(R"(<Relationships><Relationship Id="r" Target=")" + long_target +
                                        R"("/></Relationships>)");
  std::string tail = "<hyperlinks>";
  for (int i = 0; i < 1000; ++i) tail += R"(<hyperlink ref="A1" r:id="r"/>)";
  tail += "</hyperlinks>";
  const auto links = extract_hyperlinks(tail, rels);
  ASSERT_EQ(links.size(), 1000u);
  for (const auto& link : links) {
    ASSERT_TRUE(link.target);
    // Comparing the text would also pass for separate copies. Equal identities show that the links
    // refer to one stored string.
    EXPECT_EQ(link.target->identity(), links[0].target->identity());
  }
  EXPECT_EQ(links[999].target->size(), long_target.size());
}

TEST(LegacyComments, AuthorsAndComments) {
  const std::string part =
      R"(<comments xmlns="x"><authors><author>Ann &amp; Bo</author><author/><author id="7">Cy</author>)"
      R"(</authors><commentList>)"
      R"(<comment ref="B3" authorId="2"><text><r><t xml:space="preserve">Hello </t></r><r><t>World</t></r></text></comment>)"
      R"(<comment authorId="x"><text><t>&lt;b&gt;</t></text></comment>)"
      R"(<comment ref="C4:D9" authorId="1"><text><t/><t>a</t><rPh><t>ph</t></rPh></text></comment>)"
      R"(</commentList></comments>)";
  const auto c = parse_comments_part(part);
  // The self-closed author keeps its slot as an empty string. Dropping it would move "Cy" from
  // index 2 to 1, and the authorId of the first comment would point past the list. The id
  // attribute on an author has no influence on its position.
  EXPECT_EQ(c.authors, (std::vector<std::string>{"Ann & Bo", "", "Cy"}));
  ASSERT_EQ(c.comments.size(), 3u);
  // The text runs are joined without a separator, so the space between the words is the one kept
  // at the end of "Hello ".
  EXPECT_EQ(c.comments[0].text, "Hello World");
  EXPECT_EQ(c.comments[0].row, 2u);
  EXPECT_EQ(c.comments[0].col, 1u);
  EXPECT_EQ(c.comments[0].author_id, 2u);
  EXPECT_EQ(c.comments[1].text, "<b>");
  // A comment without a ref is not dropped but placed at A1, and its unreadable authorId "x"
  // becomes 0.
  EXPECT_EQ(c.comments[1].row, 0u);
  EXPECT_EQ(c.comments[1].col, 0u);
  EXPECT_EQ(c.comments[1].author_id, 0u);
  // Text inside rPh counts as well: the empty run adds nothing, "a" follows, and "ph" is appended.
  EXPECT_EQ(c.comments[2].text, "aph");
  // For a range such as C4:D9 the first corner is used, giving row 3 and column 2.
  EXPECT_EQ(c.comments[2].row, 3u);
  EXPECT_EQ(c.comments[2].col, 2u);
}

TEST(LegacyComments, AuthorSpellings) {
  struct Case {
    const char* authors;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"<author>A</author><author />   <author>C</author>", {"A", "", "C"}},
      {"<author>A</author><author\n>B</author>", {"A", "B"}},
      {"<author>A</author><x:author>B</x:author>", {"A"}},
      {"<author>A</author><authorship>B</authorship>", {"A"}},
      {"<author>A</author><author>B", {"A", "B"}},  // no close tag: rest of the block
      {"<author>A", {"A"}},
      {"<author", {}},
  };
  for (const auto& c : cases) {
    // The wrapper closes the authors block, so an author without its own end tag takes the text up
    // to "</authors>" and not the comment list after it.
    const std::string part = std::string("<authors>") + c.authors + "</authors><commentList/>";
    EXPECT_EQ(parse_comments_part(part).authors, c.expected) << c.authors;
  }
}

TEST(LegacyComments, RunRules) {
  struct Case {
    const char* body;
    const char* text;
  };
  // The last row checks that entities are decoded in a single pass: "&#65;" gives "A", while
  // "&amp;lt;" gives "&lt;" and is not decoded again to "<".
  const Case cases[] = {
      {"<text>plain</text>", ""},                         // "text" is not a run
      {"<t\tx>tab</t><t>ok</t>", "ok"},                   // a tab after "<t" does not count
      {"<t>a</t><t>b", "ab"},                             // last run takes the rest of the body
      {"<t>a</t><t", "a"},                                // run start without '>'
      {"<t>x&#65;&amp;lt;</t>", "xA&lt;"},
  };
  for (const auto& c : cases) {
    // Since the body is closed here, a run without an end tag stops at "</comment>".
    const std::string part = std::string(R"(<comment ref="A1">)") + c.body + "</comment>";
    const auto parsed = parse_comments_part(part);
    ASSERT_EQ(parsed.comments.size(), 1u) << c.body;
    EXPECT_EQ(parsed.comments[0].text, c.text) << c.body;
  }
}

TEST(LegacyComments, BodyRunsToFirstCloseTag) {
  const auto nested = parse_comments_part(R"(<comment ref="A2"><t>one</t><comment ref="A3"><t>two</t></comment>)");
  ASSERT_EQ(nested.comments.size(), 1u);  // the second start tag lies inside the first body
  EXPECT_EQ(nested.comments[0].text, "onetwo");

  // With neither "</t>" nor "</comment>", both the body and its last run extend to the end of the
  // part, so "tw" is kept.
  const auto cut = parse_comments_part(R"(<comment ref="A2"><t>one</t><t>tw)");
  ASSERT_EQ(cut.comments.size(), 1u);
  EXPECT_EQ(cut.comments[0].text, "onetw");
}

TEST(ThreadedComments, FieldsAndText) {
  const std::string part =
      R"(<ThreadedComments xmlns="x"><threadedComment ref="B2" dT="2024-01-02T03:04:05.00" personId="{P1}")"
      R"( id="{C1}" done="1"><text>Hi &amp; bye<t>ignored</t></text></threadedComment>)"
      R"(<tc:threadedComment ref="B2" personId="{P2}" id="{C2}" parentId="{C1}" done="True">)"
      R"(<r><t>A</t></r><r><t>B</t></r></tc:threadedComment>)"
      R"(<threadedComment id="{C3}" done="true"/><ThreadedComment id="no"/></ThreadedComments>)";
  // Not const, because attach_person_names later writes the names into these same objects.
  auto comments = extract_threaded_comments(part);
  // The tc: prefix is accepted here, unlike in the merge and hyperlink scans. Letter case matters:
  // neither the ThreadedComments root nor the ThreadedComment element counts.
  ASSERT_EQ(comments.size(), 3u);
  EXPECT_EQ(comments[0].ref, "B2");
  EXPECT_EQ(comments[0].row, 1u);
  EXPECT_EQ(comments[0].col, 1u);
  // The content of the text element is taken whole up to its end tag. Entities are decoded, but
  // the inner t markup stays as literal characters.
  EXPECT_EQ(comments[0].text, "Hi & bye<t>ignored</t>");
  EXPECT_EQ(comments[0].datetime, "2024-01-02T03:04:05.00");
  EXPECT_TRUE(comments[0].done);
  EXPECT_FALSE(comments[0].parent_id);
  // Without a text element, the t runs are joined instead, as in legacy comments.
  EXPECT_EQ(comments[1].text, "AB");
  EXPECT_EQ(comments[1].parent_id, "{C1}");
  EXPECT_FALSE(comments[1].done);  // "True" is not a flag here
  EXPECT_EQ(comments[2].ref, "A1");
  EXPECT_EQ(comments[2].row, 0u);
  EXPECT_EQ(comments[2].person_id, "");
  EXPECT_EQ(comments[2].text, "");
  EXPECT_TRUE(comments[2].done);

  const auto persons = parse_persons_part(
      R"(<personList><person displayName="Dup" id="{P1}"/><person displayName="First" id="{P1}")"
      R"( userId="u@x" providerId="AD"/><person displayName="Nobody"/></personList>)");
  ASSERT_EQ(persons.size(), 3u);
  EXPECT_EQ(persons[1].user_id, "u@x");
  EXPECT_EQ(persons[1].provider_id, "AD");
  EXPECT_FALSE(persons[0].user_id);
  attach_person_names(comments, persons);
  EXPECT_EQ(comments[0].person_display_name, "Dup");  // first person with the id
  EXPECT_EQ(comments[1].person_display_name, "");     // no such person
  EXPECT_EQ(comments[2].person_display_name, "Nobody");  // empty id meets empty id
}

TEST(ThreadedComments, NoPersonsLeavesNamesEmpty) {
  auto comments = extract_threaded_comments(R"(<threadedComment personId=""/>)");
  const auto persons = parse_persons_part("<personList/>");
  EXPECT_TRUE(persons.empty());
  attach_person_names(comments, persons);
  ASSERT_EQ(comments.size(), 1u);
  // The comment has an empty person id, but there is no person to match it, so the name stays
  // empty.
  EXPECT_EQ(comments[0].person_display_name, "");
}

// Start tags that never close must not each take a copy of everything after
// them: a small repetitive part would otherwise grow quadratically in memory.
TEST(ThreadedComments, UnclosedCommentsEndAtTheNextComment) {
  std::string part = "<ThreadedComments>";
  for (int i = 0; i < 2000; ++i) part += R"(<threadedComment ref="A1" id="x">)";
  part += "<text>" + std::string(10000, 'x') + "</text></threadedComment>";
  part += R"(<threadedComment ref="B2"><r><t>after</t></r></threadedComment></ThreadedComments>)";
  const auto comments = extract_threaded_comments(part);
  // The 2000 unclosed start tags yield one comment each, and the complete one at the end makes
  // 2001.
  ASSERT_EQ(comments.size(), 2001u);
  std::size_t total = 0;
  for (const auto& c : comments) total += c.text.size();
  // If each unclosed comment ran on to the first end tag, the 10000 characters would be stored
  // 2000 times, about 20 million in all. The total must stay within the size of the part.
  EXPECT_LE(total, part.size());
  EXPECT_TRUE(comments[0].text.empty());
  // Index 1999 is the last unclosed start tag, the one directly before the long text and its end
  // tag. The earlier ones end at the next start tag and stay empty.
  EXPECT_TRUE(comments[1999].text == std::string(10000, 'x'));
  EXPECT_EQ(comments[2000].text, "after");
}
