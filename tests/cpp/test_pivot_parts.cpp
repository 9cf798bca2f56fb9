// Pivot cache list, cache definitions and pivot table definitions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "turbo/structural/pivots.h"
#include "package/rels.h"

using namespace movir::turbo;
using namespace movir::package;

namespace {

using Strings = std::vector<std::string>;

// Copies shared texts into plain strings, so a whole list can be compared with literals in one
// check. Equal contents say nothing about shared storage; that is tested through identity()
// further down.
Strings texts(const std::vector<movir::SharedText>& list) { return Strings(list.begin(), list.end()); }

// Field numbers in the table definitions below are positions in this list: 0 is Region, 1 is
// Month, 2 is Sales. Month is self-closing while its neighbours have children, so both forms must
// count as one field each.
const std::string kCacheDef =
    R"(<?xml version="1.0"?><pivotCacheDefinition xmlns="x" r:id="rId1" refreshOnLoad="1">)"
    R"(<cacheSource type="worksheet"><worksheetSource ref="A1:C9" sheet="R&amp;D"/></cacheSource>)"
    R"(<cacheFields count="3"><cacheField name="Region" numFmtId="0"><sharedItems/></cacheField>)"
    R"(<cacheField name="Month"/><cacheField name="Sales"><sharedItems containsNumber="1"/></cacheField>)"
    R"(</cacheFields></pivotCacheDefinition>)";

}  // namespace

TEST(PivotCaches, PartsFromWorkbook) {
  const auto rels = parse_relationships(
      R"(<Relationships><Relationship Id="rId5" Type="http://x/pivotCacheDefinition" Target="pivotCache/pivotCacheDefinition1.xml"/>)"
      R"(<Relationship Id="rId6" Type="http://x/pivotCacheDefinition" Target="/xl/pivotCache/def2.xml"/>)"
      R"(<Relationship Id="rId7" Type="http://x/other" Target="../elsewhere.xml"/></Relationships>)");
  // Of the six elements only two numbers survive. cacheId "x" is no number, 8 has no relationship
  // id, and rId99 is not among the relationships. Number 7 sits in the extension list and the
  // second 3 stands after it, so elements count wherever they are in the workbook.
  const std::string wb =
      R"(<workbook><pivotCaches><pivotCache cacheId="3" r:id="rId5"/><pivotCache cacheId="x" r:id="rId6"/>)"
      R"(<pivotCache cacheId="8"/><pivotCache cacheId="9" r:id="rId99"/></pivotCaches>)"
      R"(<extLst><ext><x14:pivotCaches><pivotCache cacheId="7" r:id="rId6"/></x14:pivotCaches></ext></extLst>)"
      R"(<pivotCache cacheId="+3" r:id="rId7"/></workbook>)";
  const auto parts = pivot_cache_parts(wb, rels);
  ASSERT_EQ(parts.size(), 2u);
  // A target with a leading slash is taken from the package root, and the part name is kept
  // without that slash.
  EXPECT_EQ(parts.at(7), "xl/pivotCache/def2.xml");
  // "+3" reads as 3, and the "../" in the target steps out of the workbook's folder to the package
  // root.
  EXPECT_EQ(parts.at(3), "elsewhere.xml");  // a later element with the same number replaces; any kind
  EXPECT_TRUE(pivot_cache_parts(wb, RelationshipMap{}).empty());
}

TEST(PivotCaches, Definition) {
  const auto info = parse_pivot_cache_def(kCacheDef, "xl/pivotCache/pivotCacheDefinition1.xml");
  EXPECT_EQ(info.cache_part, "xl/pivotCache/pivotCacheDefinition1.xml");
  EXPECT_EQ(info.cache_source, "worksheet");
  EXPECT_EQ(info.source_sheet, "R&D");
  EXPECT_EQ(info.source_ref, "A1:C9");
  EXPECT_FALSE(info.source_name);
  EXPECT_EQ(texts(info.cache_field_names), (Strings{"Region", "Month", "Sales"}));

  // The cacheSource here closes itself, which leaves the worksheetSource after it as a sibling
  // rather than a child.
  const auto ext = parse_pivot_cache_def(R"(<cacheSource type="external" connectionId="1"/><worksheetSource sheet="S"/>)", "p");
  EXPECT_EQ(ext.cache_source, "external");
  EXPECT_FALSE(ext.source_sheet);  // outside the cache source
  const auto bare = parse_pivot_cache_def("<pivotCacheDefinition/>", "p");
  // With no cacheSource element at all, the source kind falls back to "worksheet".
  EXPECT_EQ(bare.cache_source, "worksheet");
  EXPECT_TRUE(bare.cache_field_names.empty());
}

TEST(PivotTables, FieldsResolveToCacheNames) {
  const auto cache = std::make_shared<const PivotCacheInfo>(parse_pivot_cache_def(kCacheDef, "c"));
  // The references cover each way a number can resolve against the three cache fields: x="1" gives
  // Month, x="5" lies past the end and gives the placeholder "field5", and x="-2" stands for the
  // data values, not a field.
  const std::string table =
      R"(<pivotTableDefinition xmlns="x" name="Pivot&amp;1" cacheId="7" dataCaption="Values">)"
      R"(<location ref="A3:E20" firstHeaderRow="1"/><pivotFields count="3"><pivotField axis="axisRow"/></pivotFields>)"
      R"(<rowFields count="2"><field x="1"/><field x="5"/></rowFields>)"
      R"(<colFields count="2"><field x="-2"/><field x="0"/></colFields>)"
      R"(<dataFields count="4"><dataField name="Sum of Sales" fld="2" subtotal="sum"/><dataField fld="1"/>)"
      R"(<dataField fld="9"/><dataField name="" fld="0"/></dataFields></pivotTableDefinition>)";
  const auto t = parse_pivot_table_def(table, 4, cache);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->name, "Pivot&1");
  EXPECT_EQ(t->cache_id, 7u);
  EXPECT_EQ(t->location_ref, "A3:E20");
  EXPECT_EQ(texts(t->row_fields), (Strings{"Month", "field5"}));
  EXPECT_EQ(texts(t->col_fields), Strings{"Region"});  // the data-values entry gives none
  ASSERT_EQ(t->data_fields.size(), 4u);
  EXPECT_EQ(t->data_fields[0].name, "Sum of Sales");
  EXPECT_EQ(t->data_fields[0].fld, 2u);
  // A data field without a name attribute takes the cache's name for its number, or the
  // placeholder when the number is out of range. An attribute that is present but empty is kept as
  // empty, as the fourth one shows.
  EXPECT_EQ(t->data_fields[1].name, "Month");
  EXPECT_EQ(t->data_fields[2].name, "field9");
  EXPECT_EQ(t->data_fields[3].name, "");
  EXPECT_EQ(t->sheet, 4u);
  EXPECT_EQ(t->cache, cache);  // shared, not copied
  for (std::size_t n = 0; n < table.size(); ++n) {
    const std::vector<char> heap(table.begin(), table.begin() + n);  // exactly n bytes: overreads are caught
    const auto cut = parse_pivot_table_def(std::string_view(heap.data(), n), 0, cache);
    // A cut definition may be refused or read in part; either is accepted, as long as it yields no
    // more data fields than the whole text has.
    if (cut) {
      EXPECT_LE(cut->data_fields.size(), 4u);
    }
  }
  // The cache parser has no failure result, so every prefix, even the empty one, must give a value
  // with at most the three fields.
  for (std::size_t n = 0; n < kCacheDef.size(); ++n) {
    const std::vector<char> heap(kCacheDef.begin(), kCacheDef.begin() + n);
    EXPECT_LE(parse_pivot_cache_def(std::string_view(heap.data(), n), "c").cache_field_names.size(), 3u);
  }

  // A table needs its root element, with the start tag complete up to its ">"; otherwise there is
  // no result.
  EXPECT_FALSE(parse_pivot_table_def("<location ref=\"A1\"/>", 0, cache));
  EXPECT_FALSE(parse_pivot_table_def("<pivotTableDefinition name=\"x\"", 0, cache));
  // A negative cacheId reads as 0 here instead of failing the parse, and a null cache is accepted.
  const auto bare = parse_pivot_table_def("<pivotTableDefinition cacheId=\"-1\"/>", 0, nullptr);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->cache_id, 0u);
  EXPECT_EQ(bare->name, "");
  EXPECT_TRUE(bare->row_fields.empty());
  EXPECT_TRUE(bare->data_fields.empty());
}

// A cache field without a name keeps its place, so later field numbers
// still point at their own fields.
TEST(PivotTables, NamelessCacheFieldKeepsPositions) {
  const auto cache = parse_pivot_cache_def(
      R"(<cacheFields><cacheField name="A"/><cacheField numFmtId="0"/><cacheField name="C"/></cacheFields>)", "c");
  EXPECT_EQ(texts(cache.cache_field_names), (Strings{"A", "", "C"}));
  const auto t = parse_pivot_table_def(
      R"(<pivotTableDefinition name="P"><rowFields><field x="2"/></rowFields><dataFields><dataField fld="2"/></dataFields></pivotTableDefinition>)",
      0, std::make_shared<const PivotCacheInfo>(cache));
  ASSERT_TRUE(t);
  // Were the nameless field dropped, the list would be A, C, and number 2 would fall past its end
  // and give "field2".
  EXPECT_EQ(texts(t->row_fields), Strings{"C"});
  EXPECT_EQ(t->data_fields[0].name, "C");
}

TEST(PivotTables, CacheIdOfTableText) {
  // The element's name does not matter, but the value must be in double quotes, closed, and fit 32
  // bits: 4294967296 is one past the largest. The first match in the text wins, even as the tail
  // of a longer attribute name, hence 5 in the last case. Unlike the full parse, a negative number
  // gives nothing rather than 0.
  const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
      {R"(<pivotTableDefinition cacheId="7">)", 7},   {R"(<p cacheId="+7"/>)", 7},
      {R"(<p cacheId="07"/>)", 7},                    {R"(<p cacheId="-7"/>)", std::nullopt},
      {R"(<p cacheId=""/>)", std::nullopt},           {R"(<p cacheId="4294967296"/>)", std::nullopt},
      {R"(<p cacheId='7'/>)", std::nullopt},          {R"(<p cacheId="7)", std::nullopt},
      {R"(<p xcacheId="5" cacheId="6"/>)", 5},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(find_pivot_cache_id(text), expected) << text;
}

// A table may name one field many times; every reference shares the cache's
// text instead of copying it.
TEST(PivotTables, FieldReferencesShareTheCacheNames) {
  // With a name of 1 MiB and 2,001 references to it, a copy for each would take about 2 GiB.
  const std::string long_name(1 << 20, 'n');
  const auto cache = std::make_shared<const PivotCacheInfo>(
      parse_pivot_cache_def(R"(<cacheFields><cacheField name=")" + long_name + R"("/></cacheFields>)", "c"));
  std::string refs;
  for (int i = 0; i < 1000; ++i) refs += R"(<field x="0"/>)";
  const auto t = parse_pivot_table_def(R"(<pivotTableDefinition name="P"><rowFields>)" + refs +
                                           R"(</rowFields><colFields>)" + refs +
                                           R"(</colFields><dataFields><dataField fld="0"/></dataFields></pivotTableDefinition>)",
                                       0, cache);
  ASSERT_TRUE(t);
  ASSERT_EQ(t->row_fields.size(), 1000u);
  ASSERT_EQ(t->col_fields.size(), 1000u);
  // Comparing identities, not texts, is what tells sharing from copying, since copies would
  // compare equal too.
  const void* shared = cache->cache_field_names[0].identity();
  for (std::size_t i = 0; i < 1000; ++i) {
    EXPECT_EQ(t->row_fields[i].identity(), shared);
    EXPECT_EQ(t->col_fields[i].identity(), shared);
  }
  EXPECT_EQ(t->data_fields[0].name.identity(), shared);
  EXPECT_EQ(t->row_fields[0].size(), long_name.size());
}
