// The needle rules of the sheet structure and metadata readers, driven from
// their needle tables: which byte may follow a name, and that prefixed
// elements are never found.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "turbo/structural/comments.h"
#include "turbo/meta/layout.h"
#include "turbo/meta/protection.h"
#include "package/rels.h"
#include "turbo/meta/sheethead.h"
#include "turbo/structural/tables.h"
#include "turbo/meta/validations.h"

using namespace movir::turbo;
using namespace movir::package;

namespace {

using Finds = std::function<std::size_t(std::string_view)>;

// "<name" written with a namespace prefix: "<x:name".
std::string prefixed(std::string_view needle) { return "<x:" + std::string(needle.substr(1)); }

std::string with_follower(std::string_view needle_without_space, char follower, std::string_view rest) {
  return std::string(needle_without_space) + follower + std::string(rest);
}

}  // namespace

// Needles that carry their trailing space: the element is found only when a
// space follows its name (in a whole part read as a parser reads it, any
// blank), and under a prefix bound to no namespace of the part never.
TEST(Needles, TrailingSpaceNeedles) {
  const RelationshipMap rels = parse_relationships(R"(<Relationship Id="rId1" Target="t"/>)");
  struct Case {
    std::string_view needle;
    std::string_view before, after;  // context the element needs
    Finds count;
    // The reader reads a whole part as a parser reads it, where a tab or a
    // line break after the name is a blank like a space.
    bool whole_part = false;
  };
  const Case cases[] = {
      {table_needles::merge_cell, "", "", [](auto t) { return extract_merge_refs(t).size(); }},
      {table_needles::table_part, "", "", [](auto t) { return table_part_ids(t).size(); }},
      {table_needles::hyperlink, "", "", [&](auto t) { return extract_hyperlinks(t, rels).size(); }},
      {table_needles::table_column, "<table xmlns:r=\"urn:r\" ref=\"A1\"><tableColumns>", "</tableColumns></table>",
       [](auto t) { return parse_table_part(t, 0)->columns.size(); }, true},
      {comment_needles::comment, "<comments xmlns:r=\"urn:r\"><commentList>", "</commentList></comments>",
       [](auto t) { return parse_comments_part(t).comments.size(); }, true},
      {validation_needles::validation, "<dataValidations>", "</dataValidations>",
       [](auto t) { return parse_data_validations(t).size(); }},
      {protection_needles::filter_column, "<autoFilter ref=\"A1:B9\">", "</autoFilter>",
       [](auto t) { return parse_auto_filter(t)->columns.size(); }},
  };
  const std::string attrs = R"(ref="A1" r:id="rId1" sqref="A1" colId="0"/>)";
  for (const auto& c : cases) {
    ASSERT_EQ(c.needle.back(), ' ');
    const std::string_view name = c.needle.substr(0, c.needle.size() - 1);
    auto wrap = [&](const std::string& element) { return std::string(c.before) + element + std::string(c.after); };
    EXPECT_EQ(c.count(wrap(std::string(c.needle) + attrs)), 1u) << c.needle;
    for (char follower : {'\t', '\n', 's', 'X'}) {
      const bool blank = c.whole_part && (follower == '\t' || follower == '\n');
      EXPECT_EQ(c.count(wrap(with_follower(name, follower, attrs))), blank ? 1u : 0u)
          << c.needle << " + " << int(follower);
    }
    EXPECT_EQ(c.count(wrap(prefixed(c.needle) + attrs)), 0u) << c.needle;
  }
}

// Elements read at the first occurrence of their name only: the name must end
// there (a space, '/' or '>' follows) and the start tag must have its '>'.
TEST(Needles, FirstOccurrenceElements) {
  struct Case {
    std::string_view name;
    std::string_view attrs;  // what the element needs to count
    std::string_view body;
    Finds found;
  };
  const Case cases[] = {
      {layout_needles::page_setup, R"(orientation="landscape")", "", [](auto t) { return parse_page_setup(t) ? 1 : 0; }},
      {layout_needles::page_margins, R"(left="1")", "", [](auto t) { return parse_page_margins(t) ? 1 : 0; }},
      {layout_needles::print_options, R"(gridLines="1")", "", [](auto t) { return parse_print_options(t) ? 1 : 0; }},
      {layout_needles::header_footer, R"(differentFirst="1")", "<oddHeader>h</oddHeader></headerFooter>",
       [](auto t) { return parse_header_footer(t) ? 1 : 0; }},
      {protection_needles::sheet_protection, R"(sheet="1")", "",
       [](auto t) { return parse_sheet_protection(t) ? 1 : 0; }},
      {protection_needles::auto_filter, R"(ref="A1:B2")", "</autoFilter>",
       [](auto t) { return parse_auto_filter(t) ? 1 : 0; }},
      {validation_needles::list, R"(count="1")", R"(<dataValidation sqref="A1"/></dataValidations>)",
       [](auto t) { return parse_data_validations(t).size(); }},
  };
  for (const auto& c : cases) {
    const std::string good = std::string(c.name) + " " + std::string(c.attrs) + ">" + std::string(c.body);
    EXPECT_EQ(c.found(good), 1u) << c.name;
    EXPECT_EQ(c.found("<other/>" + good), 1u) << c.name;
    for (char follower : {'\t', '\n', 's', 'X'}) {
      const std::string bad = with_follower(c.name, follower, std::string(c.attrs) + ">" + std::string(c.body));
      EXPECT_EQ(c.found(bad), 0u) << c.name << " + " << int(follower);
      EXPECT_EQ(c.found(bad + good), 0u) << c.name << ": a later element is not tried";
    }
    EXPECT_EQ(c.found(prefixed(c.name) + " " + std::string(c.attrs) + ">" + std::string(c.body)), 0u) << c.name;
    EXPECT_EQ(c.found(std::string(c.name) + " " + std::string(c.attrs)), 0u) << c.name << ": no '>'";
  }
}

// The sheet head: some needles are plain prefixes, others must end the name.
TEST(Needles, SheetHeadPrefixRules) {
  struct Case {
    std::string head;
    bool found;
    std::function<bool(const SheetMeta&)> probe;
  };
  const auto code = [](const SheetMeta& m) { return m.code_name.has_value(); };
  const auto format = [](const SheetMeta& m) { return m.sheet_format.has_value(); };
  const auto cols = [](const SheetMeta& m) { return !m.column_dimensions.empty(); };
  const auto view = [](const SheetMeta& m) { return m.sheet_view && m.sheet_view->zoom_scale; };
  const auto pane = [](const SheetMeta& m) { return m.sheet_view && m.sheet_view->pane; };
  const Case cases[] = {
      {std::string(head_needles::sheet_pr) + R"( codeName="S"/>)", true, code},
      {std::string(head_needles::sheet_pr) + R"(X codeName="S"/>)", true, code},  // plain prefix
      {prefixed(head_needles::sheet_pr) + R"( codeName="S"/>)", false, code},
      {std::string(head_needles::sheet_format_pr) + R"(X defaultRowHeight="15"/>)", true, format},
      {std::string(head_needles::cols) + R"(><col min="1"/></cols>)", true, cols},
      {std::string(head_needles::cols) + R"(X><col min="1"/></cols>)", false, cols},
      {std::string(head_needles::cols) + R"(><col	min="1"/></cols>)", false, cols},  // "<col" + tab
      {std::string(head_needles::sheet_view) + R"(zoomScale="50"/>)", true, view},
      {R"(<sheetView	zoomScale="50"/>)", false, view},
      {R"(<sheetView workbookViewId="0"><pane xSplit="1"/></sheetView>)", true, pane},
      {R"(<sheetView workbookViewId="0"><pane/></sheetView>)", false, pane},
  };
  for (const auto& c : cases) EXPECT_EQ(c.probe(parse_sheet_meta(c.head)), c.found) << c.head;
}
