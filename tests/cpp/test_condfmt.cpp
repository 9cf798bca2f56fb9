/*
 * Feeds small XML fragments to the conditional format reader and checks the flat list of rules it
 * returns. Each rule carries the sqref of its group along with its own attributes, formulas and
 * optional colour scale, data bar or icon set. The helpers wrap rule text in one group, so most
 * tests state just the rule. Several cases pin how the reader treats missing end tags and cut-off
 * input, because it still returns the rules it could read.
 */
#include <gtest/gtest.h>

#include <string>

#include "turbo/meta/condfmt.h"

using namespace movir::turbo;

namespace {

// The sqref is pasted in without escaping, so callers must pass text that is valid inside an
// attribute.
std::vector<CfRule> rules_of(const std::string& rule_xml, const std::string& sqref = "A1") {
  return parse_conditional_formats("<conditionalFormatting sqref=\"" + sqref + "\">" + rule_xml +
                                   "</conditionalFormatting>");
}

CfRule only_rule(const std::string& rule_xml) {
  auto rules = rules_of(rule_xml);
  EXPECT_EQ(rules.size(), 1u);
  // A count other than one is recorded as a failure but does not stop the test, so the empty case
  // needs a default rule: front() on an empty vector is undefined.
  return rules.empty() ? CfRule{} : rules.front();
}

}  // namespace

TEST(ConditionalFormats, NoRules) {
  // The fourth text has its rule after a self-closed group, the fifth has a group without sqref,
  // and the last uses x14-prefixed names. None of these rules is listed.
  for (const char* text : {"", "<worksheet><sheetData/></worksheet>",
                           "<conditionalFormatting sqref=\"A1\"></conditionalFormatting>",
                           "<conditionalFormatting sqref=\"A1\"/><cfRule type=\"x\" priority=\"1\"/>",
                           "<conditionalFormatting><cfRule type=\"x\" priority=\"1\"/></conditionalFormatting>",
                           "<extLst><ext><x14:conditionalFormattings><x14:conditionalFormatting xmlns:xm=\"x\">"
                           "<x14:cfRule type=\"dataBar\" id=\"{1}\"><x14:dataBar/></x14:cfRule>"
                           "</x14:conditionalFormatting></x14:conditionalFormattings></ext></extLst>"})
    EXPECT_TRUE(parse_conditional_formats(text).empty()) << text;
}

TEST(ConditionalFormats, GroupsGiveFlatRulesWithTheirSqref) {
  // Rules come back in document order and are not sorted: the one with priority 2 stays ahead of
  // the one with priority 1. Entities in formulas and attributes are decoded, so A1&gt;5 reads as
  // A1>5.
  const auto rules = parse_conditional_formats(
      "<conditionalFormatting sqref=\"A1:A10 C1:C10\">"
      "<cfRule type=\"cellIs\" dxfId=\"0\" priority=\"2\" operator=\"greaterThan\"><formula>5</formula></cfRule>"
      "<cfRule type=\"expression\" priority=\"1\"><formula>A1&gt;5</formula><formula>$B$1&amp;\"x\"</formula></cfRule>"
      "</conditionalFormatting>"
      "<conditionalFormatting sqref=\"D1\"><cfRule type=\"containsText\" priority=\"3\" text=\"a&amp;b\""
      " operator=\"containsText\"/></conditionalFormatting>");
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_EQ(rules[0].sqref, "A1:A10 C1:C10");
  EXPECT_EQ(rules[1].sqref, "A1:A10 C1:C10");
  EXPECT_EQ(rules[2].sqref, "D1");
  EXPECT_EQ(rules[0].type, "cellIs");
  EXPECT_EQ(rules[0].priority, 2);
  // Index 0 is a real value and must stay distinct from a missing dxfId, as rules[1] shows.
  EXPECT_EQ(rules[0].dxf_id, 0u);
  EXPECT_EQ(rules[0].operator_, "greaterThan");
  EXPECT_EQ(rules[0].formulas, std::vector<std::string>{"5"});
  EXPECT_EQ(rules[1].formulas, (std::vector<std::string>{"A1>5", "$B$1&\"x\""}));
  EXPECT_FALSE(rules[1].dxf_id);
  EXPECT_FALSE(rules[1].operator_);
  // A self-closing rule keeps its attributes.
  EXPECT_EQ(rules[2].type, "containsText");
  EXPECT_EQ(rules[2].text, "a&b");
  EXPECT_TRUE(rules[2].formulas.empty());
  EXPECT_FALSE(rules[2].color_scale);
}

struct IntCase {
  const char* raw;
  std::int32_t priority;
};

class Priority : public ::testing::TestWithParam<IntCase> {};

TEST_P(Priority, SignedRule) {
  const std::string rule = std::string("<cfRule type=\"x\" priority=\"") + GetParam().raw + "\"/>";
  EXPECT_EQ(only_rule(rule).priority, GetParam().priority) << GetParam().raw;
}

// The whole attribute must be a signed 32-bit integer, with no spaces or fraction; otherwise the
// priority is 0. 2147483647 is kept, while 2147483648 is one past the range and gives 0.
INSTANTIATE_TEST_SUITE_P(Values, Priority,
                         ::testing::Values(IntCase{"7", 7}, IntCase{"+7", 7}, IntCase{"-3", -3}, IntCase{"abc", 0},
                                           IntCase{"1.5", 0}, IntCase{" 1", 0}, IntCase{"2147483648", 0},
                                           IntCase{"2147483647", 2147483647}, IntCase{"-2147483648", INT32_MIN},
                                           IntCase{"", 0}, IntCase{"-", 0}));

TEST(ConditionalFormats, OptionalAttributes) {
  const CfRule bare = only_rule("<cfRule />");
  EXPECT_EQ(bare.type, "");
  EXPECT_EQ(bare.priority, 0);
  EXPECT_FALSE(bare.stop_if_true);
  EXPECT_FALSE(bare.rank);

  const CfRule r = only_rule(
      "<cfRule type=\"top10\" priority=\"1\" dxfId=\"-1\" rank=\"\" stdDev=\"-2\" percent=\"1\" bottom=\"0\""
      " aboveAverage=\"True\" equalAverage=\"yes\" timePeriod=\"lastWeek\"/>");
  // A number that cannot be read leaves these optional fields unset, unlike priority, which falls
  // back to 0. The dxfId is unsigned, so "-1" is refused, while stdDev accepts "-2".
  EXPECT_FALSE(r.dxf_id);
  EXPECT_FALSE(r.rank);
  EXPECT_EQ(r.std_dev, -2);
  EXPECT_EQ(r.percent, true);
  EXPECT_EQ(r.bottom, false);
  EXPECT_EQ(r.above_average, true);
  // A flag that is present with an unknown word reads as false, not as unset.
  EXPECT_EQ(r.equal_average, false);
  EXPECT_EQ(r.time_period, "lastWeek");

  // Attributes after line breaks and tabs are found.
  const CfRule spaced = only_rule("<cfRule type=\"x\"\n\tpriority=\"4\"\r\n\tdxfId=\"2\"/>");
  EXPECT_EQ(spaced.priority, 4);
  EXPECT_EQ(spaced.dxf_id, 2u);
  // The element name itself must be followed by a space.
  EXPECT_TRUE(rules_of("<cfRule\ttype=\"x\" priority=\"4\"/>").empty());
}

TEST(ConditionalFormats, StopIfTrueFlagRule) {
  const std::pair<const char*, std::optional<bool>> cases[] = {
      {"1", true}, {"true", true}, {"TRUE", true}, {"True", true},
      {"0", false}, {"false", false}, {"yes", false}, {" 1", false}, {"", false}};
  // Case is ignored for "true", but spaces are not trimmed: " 1" is false, and so is an empty
  // value.
  for (auto [raw, expected] : cases)
    EXPECT_EQ(only_rule(std::string("<cfRule type=\"x\" stopIfTrue=\"") + raw + "\"/>").stop_if_true, expected) << raw;
}

TEST(ConditionalFormats, Formulas) {
  // The self-closed formula adds no entry, "formula1" is not taken for "formula", and spaces
  // around the text are kept.
  const CfRule r = only_rule(
      "<cfRule type=\"x\"><formula/><formula1>no</formula1><formula> A1 </formula><formula>B1</formula></cfRule>");
  EXPECT_EQ(r.formulas, (std::vector<std::string>{" A1 ", "B1"}));

  // An unclosed formula runs to the next end tag and swallows the second start tag as text, so the
  // two elements give one entry.
  const CfRule unclosed = only_rule("<cfRule type=\"x\"><formula>A1<formula>B1</formula></cfRule>");
  EXPECT_EQ(unclosed.formulas, std::vector<std::string>{"A1<formula>B1"});

  // With no end tag at all, the formula's text stops where the rule's content ends.
  const CfRule missing = only_rule("<cfRule type=\"x\"><formula>A1</cfRule>");
  EXPECT_EQ(missing.formulas, std::vector<std::string>{"A1"});
}

TEST(ConditionalFormats, ColorScale) {
  // Just the first colorScale counts: the "max" entry of the second would make four cfvos instead
  // of three. A cfvo without a type is kept with an empty one, so positions still line up.
  const CfRule r = only_rule(
      "<cfRule type=\"colorScale\" priority=\"1\"><colorScale>"
      "<cfvo type=\"min\"/><cfvo type=\"percentile\" val=\"50\"/><cfvo val=\"9\" gte=\"0\"/>"
      "<color rgb=\"FFF8696B\"/><color theme=\"4\" tint=\"-0.25\"/><color auto=\"1\"/>"
      "</colorScale><colorScale><cfvo type=\"max\"/></colorScale></cfRule>");
  ASSERT_TRUE(r.color_scale);
  const auto& cs = *r.color_scale;
  ASSERT_EQ(cs.cfvos.size(), 3u);
  EXPECT_EQ(cs.cfvos[0].type, "min");
  EXPECT_FALSE(cs.cfvos[0].val);
  EXPECT_EQ(cs.cfvos[1].val, "50");
  EXPECT_EQ(cs.cfvos[2].type, "");
  EXPECT_EQ(cs.cfvos[2].gte, false);
  // The number in a colour depends on its kind: the ARGB value for rgb, the index 4 for the theme
  // colour, and 1 for auto. The tint is 0 when not given.
  EXPECT_EQ(cs.colors, (std::vector<Color>{Color::rgb(0xFFF8696Bu), Color{4, -0.25f, ColorKind::Theme},
                                           Color{1, 0.0f, ColorKind::Auto}}));
  EXPECT_FALSE(r.data_bar);
  EXPECT_FALSE(r.icon_set);
}

TEST(ConditionalFormats, DataBar) {
  const CfRule plain = only_rule(
      "<cfRule type=\"dataBar\" priority=\"1\"><dataBar minLength=\"10\" maxLength=\"90\" showValue=\"0\">"
      "<cfvo type=\"min\"/><cfvo type=\"max\"/><color rgb=\"FF638EC6\"/><color rgb=\"FF000000\"/></dataBar></cfRule>");
  ASSERT_TRUE(plain.data_bar);
  EXPECT_EQ(plain.data_bar->cfvos.size(), 2u);
  EXPECT_EQ(plain.data_bar->color, Color::rgb(0xFF638EC6u));  // the first colour only
  EXPECT_EQ(plain.data_bar->min_length, 10u);
  EXPECT_EQ(plain.data_bar->max_length, 90u);
  EXPECT_EQ(plain.data_bar->show_value, false);

  const CfRule colorless =
      only_rule("<cfRule type=\"dataBar\"><dataBar><cfvo type=\"min\"/><cfvo type=\"max\"/></dataBar></cfRule>");
  ASSERT_TRUE(colorless.data_bar);
  // A bar without a colour is still returned, with rgb 0 in place of the missing one; the other
  // absent settings stay unset.
  EXPECT_EQ(colorless.data_bar->color, Color::rgb(0));
  EXPECT_FALSE(colorless.data_bar->min_length);
  EXPECT_FALSE(colorless.data_bar->show_value);

  // Self-closing ("/>" within 20 bytes and no end tag): its span ends at its
  // own ">", so a later cfvo is not its own. A longer empty tag is not taken
  // for self-closing and its span runs to the end of the rule.
  const CfRule closed = only_rule("<cfRule type=\"dataBar\"><dataBar showValue=\"1\"/><cfvo type=\"min\"/></cfRule>");
  // This tag is 16 bytes long, within the 20-byte window, so it counts as closed. The showValue
  // tag above is 24 bytes long, so the cfvo after it is taken as its own.
  const CfRule short_closed = only_rule("<cfRule type=\"dataBar\"><dataBar a=\"1\"/><cfvo type=\"min\"/></cfRule>");
  // The bare form is empty even though an end tag follows later, so the cfvo between them is not
  // collected.
  const CfRule bare = only_rule("<cfRule type=\"dataBar\"><dataBar/><cfvo type=\"min\"/></dataBar></cfRule>");
  ASSERT_TRUE(closed.data_bar && short_closed.data_bar && bare.data_bar);
  EXPECT_EQ(closed.data_bar->cfvos.size(), 1u);
  EXPECT_EQ(closed.data_bar->show_value, true);
  EXPECT_TRUE(short_closed.data_bar->cfvos.empty());
  EXPECT_TRUE(bare.data_bar->cfvos.empty());
}

TEST(ConditionalFormats, IconSet) {
  const CfRule r = only_rule(
      "<cfRule type=\"iconSet\" priority=\"1\"><iconSet iconSet=\"3Arrows\" showValue=\"0\" reverse=\"1\">"
      "<cfvo type=\"percent\" val=\"0\"/><cfvo type=\"percent\" val=\"33\"/><cfvo type=\"percent\" val=\"67\" gte=\"1\"/>"
      "</iconSet></cfRule>");
  ASSERT_TRUE(r.icon_set);
  // The set's name comes from the attribute that is spelled like its element; without it, as in
  // the next case, the set is kept and its name is unset.
  EXPECT_EQ(r.icon_set->name, "3Arrows");
  EXPECT_EQ(r.icon_set->cfvos.size(), 3u);
  EXPECT_EQ(r.icon_set->cfvos[2].gte, true);
  EXPECT_EQ(r.icon_set->show_value, false);
  EXPECT_EQ(r.icon_set->reverse, true);
  EXPECT_FALSE(r.icon_set->percent);

  const CfRule unnamed = only_rule("<cfRule type=\"iconSet\"><iconSet><cfvo type=\"num\" val=\"1\"/></iconSet></cfRule>");
  ASSERT_TRUE(unnamed.icon_set);
  EXPECT_FALSE(unnamed.icon_set->name);
  EXPECT_EQ(unnamed.icon_set->cfvos.size(), 1u);
}

TEST(ConditionalFormats, UnclosedElementsEndTheScan) {
  // Rule "b" lies inside the content taken by "a" and is not listed. The next group is still read
  // although it has no end tag, so "c" follows with its own sqref.
  const auto last_rule_open = parse_conditional_formats(
      "<conditionalFormatting sqref=\"A1\"><cfRule type=\"a\"><formula>1</formula>"
      "<cfRule type=\"b\"/></conditionalFormatting><conditionalFormatting sqref=\"B1\"><cfRule type=\"c\"/>");
  // The first rule has no end tag: it takes the group's content and the group scan ends.
  ASSERT_EQ(last_rule_open.size(), 2u);
  EXPECT_EQ(last_rule_open[0].type, "a");
  EXPECT_EQ(last_rule_open[1].type, "c");
  EXPECT_EQ(last_rule_open[1].sqref, "B1");

  // A rule cut off inside an attribute still counts once its group's start tag is complete. In the
  // next check that start tag has no ">", so there is no group.
  EXPECT_EQ(parse_conditional_formats("<conditionalFormatting sqref=\"A1\"><cfRule type=\"a\" priority=\"2").size(),
            1u);
  EXPECT_EQ(parse_conditional_formats("<conditionalFormatting sqref=\"A1\"").size(), 0u);
}

TEST(ConditionalFormats, ColorsAndCfvosWithoutEnd) {
  // The second colour has no ">" but is still read from the attributes present.
  EXPECT_EQ(parse_colors("<colorScale><color rgb=\"FF000001\"/><color theme=\"2\""),
            (std::vector<Color>{Color::rgb(0xFF000001u), Color{2, 0.0f, ColorKind::Theme}}));
  // The first cfvo is never closed, yet it does not absorb the second; each start tag gives its
  // own entry.
  const auto cfvos = parse_cfvos("<cfvo type=\"min\"><cfvo type=\"num\" val=\"3");
  ASSERT_EQ(cfvos.size(), 2u);
  EXPECT_EQ(cfvos[1].type, "num");
  EXPECT_FALSE(cfvos[1].val);  // no closing quote
}

// Many rules under one long sqref hold the group's text once, so a small
// part cannot make the reader copy that text for every rule.
TEST(ConditionalFormats, RulesOfAGroupShareItsSqref) {
  std::string sqref;
  for (int i = 1; i <= 2000; ++i) sqref += "A" + std::to_string(i) + " ";
  std::string rules;
  for (int i = 0; i < 500; ++i) rules += R"(<cfRule type="expression" priority="1"/>)";
  auto out = rules_of(rules, sqref);
  const auto second = rules_of(rules, "B1");
  out.insert(out.end(), second.begin(), second.end());
  ASSERT_EQ(out.size(), 1000u);
  for (std::size_t i = 0; i < 500; ++i) {
    // Equal text would pass even if each rule held its own copy, so the identities are compared.
    // Sharing must also survive the vector growing when the second list is appended.
    EXPECT_EQ(out[i].sqref.identity(), out[0].sqref.identity());
    EXPECT_EQ(out[500 + i].sqref, "B1");
  }
  EXPECT_EQ(out[0].sqref, sqref);
  // Groups from separate parses hold separate texts, which also shows that identity() is not the
  // same for all rules.
  EXPECT_NE(out[0].sqref.identity(), out[500].sqref.identity());
}
