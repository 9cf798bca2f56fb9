// Feature steps of a load over small in-memory packages: which parts each
// feature reads, where relationships are looked up, and what an absent or
// damaged part does.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <tuple>

#include "turbo/loadsteps.h"
#include "turbo/sheetdrawings.h"
#include "write/zip.h"
#include "package/zipmin.h"

using namespace movir;
using namespace movir::turbo;
using namespace movir::package;
using namespace movir::ooxml;
namespace wz = movir::write;

namespace {

// Targets are relative to the folder of the part that owns the relationships: from a worksheet,
// ../drawings/drawing1.xml leads to xl/drawings/drawing1.xml.
struct Rel {
  const char* id;
  const char* type;  // last segment of the relationship type
  std::string target;
};

// Entries are written in list order, which the threaded comments test depends on. Values are not
// escaped, so ids and targets must be free of markup characters.
std::string rels(std::initializer_list<Rel> list) {
  std::string out = R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
  for (const auto& r : list) {
    out += std::string(R"(<Relationship Id=")") + r.id +
           R"(" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/)" + r.type +
           R"(" Target=")" + r.target + R"("/>)";
  }
  return out + "</Relationships>";
}

// Collects the parts of a small in-memory archive. add and corrupt return the object itself, so
// calls chain and can also stand as the two arms of a conditional expression.
class Package {
 public:
  Package& add(std::string_view name, std::string_view text) {
    wz::add_zip_entry(builder_, name, text);
    return *this;
  }
  // An entry whose Deflate stream is damaged: reading it fails.
  Package& corrupt(std::string_view name) {
    wz::push_raw_zip_entry(builder_, wz::RawZipEntry{std::string(name), "\xff\xff\xff\xff\xff\xff", 64, 0, 8});
    return *this;
  }
  // Moves the builder out, so a Package gives one archive and is not to be used after this call.
  std::string zip() { return wz::assemble_zip_archive(std::move(builder_)); }

 private:
  wz::ZipArchiveBuilder builder_;
};

// The load looks here for the relationships of any sheet part named sheet1.xml, whatever subfolder
// the sheet is in.
const std::string kSheetRels = "xl/worksheets/_rels/sheet1.xml.rels";

// Writes an anchor with its starting cell and no end. The numbers go in as given and are read back
// unchanged: the default gives AnchorCell{1, 2}.
std::string two_cell(const std::string& inner, int col = 1, int row = 2) {
  return "<xdr:twoCellAnchor><xdr:from><xdr:col>" + std::to_string(col) + "</xdr:col><xdr:row>" + std::to_string(row) +
         "</xdr:row></xdr:from>" + inner + "</xdr:twoCellAnchor>";
}
// Like blip below, this writes little more than the element that carries the relationship id. The
// drawing tests cross the two on purpose, giving a chart reference the id of an image and the
// reverse.
std::string chart_ref(const char* rid) { return std::string(R"(<c:chart r:id=")") + rid + R"("/>)"; }
std::string blip(const char* rid) { return std::string(R"(<xdr:pic><a:blip r:embed=")") + rid + R"("/></xdr:pic>)"; }
std::string drawing(const std::string& anchors) { return "<xdr:wsDr>" + anchors + "</xdr:wsDr>"; }
// kind is the full element name, such as pieChart; the loaded chart reports it without the ending,
// as pie.
std::string chart_part(const char* kind) {
  return std::string("<c:chartSpace><c:chart><c:plotArea><c:") + kind + "/></c:plotArea></c:chart></c:chartSpace>";
}

// Keeps the slots beside the result because the load fills them in place and returns just success
// or an error.
struct Loaded {
  Result<Unit, TurboError> result;
  SheetFeatureSlots slots;
};

// Runs the feature load for one sheet, with slots prepared for the same features that are then
// requested. The sheet number is fixed at 3, which is what the tests expect in sheet fields. Mind
// the order: tail comes before head here, though SheetText takes the head first.
Loaded load_sheet(std::string_view zip, Features features, std::string_view part_path = "xl/worksheets/sheet1.xml",
                  std::string_view tail = "", std::string_view head = "", const WorkbookFeatureState& wb = {}) {
  // The success value is a placeholder until the next line assigns the real outcome.
  Loaded out{Unit{}, init_feature_slots(features)};
  out.result = extract_worksheet_features(zip, part_path, SheetText{head, tail}, 3, features, wb, out.slots);
  return out;
}

}  // namespace

// An absent slot means the feature was not requested, while a present but empty one means it was
// requested and nothing has been found yet. Code that reads slots has to keep the two apart.
TEST(FeatureSlots, OnlyRequestedSlotsArePresent) {
  const auto none = init_feature_slots(features::kValues);
  EXPECT_FALSE(none.merges || none.tables || none.hyperlinks || none.comments || none.threaded_comments ||
               none.charts || none.images || none.pivots || none.column_dimensions || none.sheet_format ||
               none.sheet_view || none.protection || none.page_setup || none.page_margins ||
               none.data_validations || none.conditional_formatting);
  const auto all = init_feature_slots(features::kAll);
  ASSERT_TRUE(all.merges && all.comments && all.charts && all.conditional_formatting);
  EXPECT_TRUE(all.merges->empty());
  EXPECT_TRUE(all.comments->authors.empty() && all.comments->comments.empty());
  // Records that only the load fills stay absent.
  EXPECT_FALSE(all.sheet_format || all.protection || all.page_margins || all.auto_filter);
}

TEST(WorkbookSteps, StylesForStylesOrConditionalFormats) {
  const std::string zip = Package().add("xl/workbook.xml", "<workbook/>").zip();
  // Either feature alone has to load the styles, so each is tried by itself with fresh slots.
  for (const Features f : {features::kStyles, features::kCondFormat}) {
    WorkbookFeatureSlots slots;
    ASSERT_TRUE(load_styles_step(zip, f, slots));
    ASSERT_TRUE(slots.styles);  // the default sheet of an absent part
    EXPECT_EQ(slots.styles->cell_xfs.size(), 1u);
  }
  WorkbookFeatureSlots slots;
  // Two other features together must not load styles. The slots are new because those filled in
  // the loop would hide a mistake.
  ASSERT_TRUE(load_styles_step(zip, features::kValues | features::kMerges, slots));
  EXPECT_FALSE(slots.styles);
  // A damaged part is an error, unlike an absent one, which gives the default styles.
  const auto bad = load_styles_step(Package().corrupt("xl/styles.xml").zip(), features::kStyles, slots);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, TurboError::Kind::Inflate);
}

// Covers how the macro part is found. A relationship decides when there is one; otherwise the
// usual name xl/vbaProject.bin is tried. In the second case the related part is missing although a
// file with the usual name exists: the related name is still reported, has_vba is true, and there
// are no bytes, so the other file is not used instead.
TEST(WorkbookSteps, VbaProject) {
  struct Case {
    const char* name;
    std::string zip;
    std::optional<std::string> part;
    bool has_bytes;
    bool has_vba;
  };
  const std::string vba_rels = rels({{"rId9", "vbaProject", "macros/project.bin"}});
  Case cases[] = {
      {"related", Package().add("xl/_rels/workbook.xml.rels", vba_rels).add("xl/macros/project.bin", "VBA!").zip(),
       "xl/macros/project.bin", true, true},
      {"related but missing", Package().add("xl/_rels/workbook.xml.rels", vba_rels).add("xl/vbaProject.bin", "x").zip(),
       "xl/macros/project.bin", false, true},
      {"fallback", Package().add("xl/vbaProject.bin", "VBA!").zip(), "xl/vbaProject.bin", true, true},
      {"none", Package().add("xl/workbook.xml", "<workbook/>").zip(), std::nullopt, false, false},
  };
  for (auto& c : cases) {
    WorkbookFeatureState state;
    // The load takes relationships already parsed, not from the archive, so they have to be passed
    // in to match the case. The name prefix selects them; the other two cases get an empty map.
    const auto wb_rels = parse_relationships(c.part && std::string(c.name).starts_with("related") ? vba_rels : "");
    ASSERT_TRUE(load_workbook_steps(c.zip, features::kVba, "", WorkbookProps{}, wb_rels, state)) << c.name;
    // The slot is present even in the case without macros, where its fields say that nothing was
    // found.
    ASSERT_TRUE(state.slots.vba) << c.name;
    EXPECT_EQ(state.slots.vba->part, c.part) << c.name;
    EXPECT_EQ(state.slots.vba->has_vba, c.has_vba) << c.name;
    ASSERT_EQ(state.slots.vba->bytes.has_value(), c.has_bytes) << c.name;
    if (c.has_bytes) {
      EXPECT_EQ(as_text(*state.slots.vba->bytes), "VBA!") << c.name;
    }
    // Requesting macros alone must leave the other workbook-level slots absent.
    EXPECT_FALSE(state.slots.persons || state.slots.workbook_meta) << c.name;
  }
}

TEST(WorkbookSteps, PropertiesPersonsAndPivotCaches) {
  // Pivot caches are found in two steps: cacheId is the key that pivot tables use, and r:id leads
  // to the part. Cache 7 has a part in the archive, while cache 8 points to one that is not there.
  const std::string wb_xml =
      R"(<workbook><pivotCaches><pivotCache cacheId="7" r:id="rId3"/><pivotCache cacheId="8" r:id="rId4"/></pivotCaches></workbook>)";
  const auto wb_rels = parse_relationships(rels({{"rId2", "person", "persons/person.xml"},
                                                 {"rId3", "pivotCacheDefinition", "pivotCache/def7.xml"},
                                                 {"rId4", "pivotCacheDefinition", "pivotCache/missing.xml"}}));
  const std::string zip =
      Package()
          .add("docProps/core.xml", R"(<cp:coreProperties><dc:title>Budget</dc:title></cp:coreProperties>)")
          .add("xl/persons/person.xml", R"(<personList><person displayName="Ann" id="{A}"/></personList>)")
          .add("xl/pivotCache/def7.xml", R"(<cacheFields><cacheField name="Region"/></cacheFields>)")
          .zip();
  WorkbookProps props;
  // Workbook properties are handed in by the caller and should reappear unchanged in the metadata
  // slot.
  props.calc_id = 191029;
  WorkbookFeatureState state;
  ASSERT_TRUE(load_workbook_steps(zip, features::kAll, wb_xml, props, wb_rels, state));
  ASSERT_TRUE(state.slots.workbook_meta);
  EXPECT_EQ(state.slots.workbook_meta->core.title, "Budget");
  EXPECT_FALSE(state.slots.workbook_meta->app.application);  // absent part
  EXPECT_EQ(state.slots.workbook_meta->workbook_props.calc_id, 191029u);
  ASSERT_TRUE(state.slots.persons);
  ASSERT_EQ(state.slots.persons->size(), 1u);
  EXPECT_EQ((*state.slots.persons)[0].display_name, "Ann");
  ASSERT_EQ(state.pivot_caches.size(), 1u);  // a missing cache part is skipped
  EXPECT_EQ(state.pivot_caches.at(7)->cache_field_names.at(0), "Region");
  EXPECT_EQ(state.pivot_caches.at(7)->cache_field_names.size(), 1u);

  // Without a persons relationship the list is present and empty.
  WorkbookFeatureState bare;
  // Comments alone are requested, since threaded comments need the person list to show names. The
  // archive does contain person.xml, but with no relationship leading to it the part is not read.
  ASSERT_TRUE(load_workbook_steps(zip, features::kComments, "", props, RelationshipMap{}, bare));
  ASSERT_TRUE(bare.slots.persons);
  EXPECT_TRUE(bare.slots.persons->empty());
  EXPECT_TRUE(bare.pivot_caches.empty());
}

// A sheet part in a subfolder still has its relationships under
// xl/worksheets/_rels/, a drawing in a subfolder under xl/drawings/_rels/.
TEST(SheetDrawings, FixedRelationshipLocationsAndKinds) {
  // Of the six anchors two count. rC as a chart and rI as a picture match their kinds; chart
  // reference rI and picture rC are crossed and dropped; rEmpty has no bytes, and rGone leads to
  // no part.
  const std::string zip =
      Package()
          .add(kSheetRels, rels({{"rId1", "drawing", "../drawings/sub/drawing1.xml"}}))
          .add("xl/drawings/sub/drawing1.xml",
               drawing(two_cell(chart_ref("rC")) + two_cell(blip("rI"), 4, 5) + two_cell(chart_ref("rI")) +
                       two_cell(blip("rC")) + two_cell(blip("rEmpty")) + two_cell(chart_ref("rGone"))))
          .add("xl/drawings/_rels/drawing1.xml.rels",
               rels({{"rC", "chart", "../charts/chart1.xml"},
                     {"rI", "image", "../media/image1.png"},
                     {"rEmpty", "image", "../media/empty.png"},
                     {"rGone", "chart", "../charts/none.xml"}}))
          .add("xl/charts/chart1.xml", chart_part("pieChart"))
          .add("xl/media/image1.png", std::string("\x89PNG\0\x01", 6))
          .add("xl/media/empty.png", "")
          .zip();
  // The sheet lies in the subfolder deep, yet its relationships are in xl/worksheets/_rels/.
  // Building the path from the sheet's own folder would find neither chart nor image.
  const auto loaded = load_sheet(zip, features::kCharts | features::kImages, "xl/worksheets/deep/sheet1.xml");
  ASSERT_TRUE(loaded.result);
  const auto& charts = *loaded.slots.charts;
  ASSERT_EQ(charts.size(), 1u);  // an anchor pointing at an image is not a chart
  EXPECT_EQ(charts[0].part, "xl/charts/chart1.xml");
  EXPECT_EQ(charts[0].sheet, 3u);
  EXPECT_EQ(charts[0].chart_types.at(0).name(), "pie");
  EXPECT_EQ(charts[0].anchor.from, (AnchorCell{1, 2}));
  const auto& images = *loaded.slots.images;
  ASSERT_EQ(images.size(), 1u);  // the chart-kind and zero-byte ones are skipped
  EXPECT_EQ(images[0].part, "xl/media/image1.png");
  EXPECT_EQ(images[0].anchor.from.col, 4u);
  // The length 6 is given because the picture holds a zero byte; without it both strings would end
  // at four bytes and the rest would go unchecked.
  EXPECT_EQ(as_text(*images[0].data), std::string_view("\x89PNG\0\x01", 6));
  EXPECT_EQ(images[0].sheet, 3u);
}

// Separates two outcomes that are easy to confuse: a part that is not there is skipped and the
// load succeeds, while a part that is there but cannot be inflated fails the load.
TEST(SheetDrawings, ReadErrorsFailAndMissingPartsSkip) {
  const std::string sheet_rels = rels({{"rId1", "drawing", "../drawings/drawing1.xml"}});
  const std::string with_chart = drawing(two_cell(chart_ref("rC")) + two_cell(blip("rI")));
  const std::string chart_rels = rels({{"rC", "chart", "../charts/chart1.xml"}, {"rI", "image", "../media/i.png"}});
  // A drawing without its relationships part contributes nothing.
  auto zip = Package().add(kSheetRels, sheet_rels).add("xl/drawings/drawing1.xml", with_chart).zip();
  auto loaded = load_sheet(zip, features::kCharts | features::kImages);
  ASSERT_TRUE(loaded.result);
  EXPECT_TRUE(loaded.slots.charts->empty());
  EXPECT_TRUE(loaded.slots.images->empty());
  // Any damaged part on the way fails.
  const std::pair<const char*, Features> damaged[] = {
      {"xl/drawings/drawing1.xml", features::kCharts},
      {"xl/drawings/_rels/drawing1.xml.rels", features::kImages},
      {"xl/charts/chart1.xml", features::kCharts},
      {"xl/media/i.png", features::kImages},
      {kSheetRels.c_str(), features::kHyperlinks},
  };
  for (const auto& [name, features] : damaged) {
    Package p;
    // Builds the full chain from sheet to chart and picture again, with just the named part
    // damaged, so that the error can come from no other part.
    for (const auto& [part, text] : {std::pair<std::string, std::string>{kSheetRels, sheet_rels},
                                     {"xl/drawings/drawing1.xml", with_chart},
                                     {"xl/drawings/_rels/drawing1.xml.rels", chart_rels},
                                     {"xl/charts/chart1.xml", chart_part("barChart")},
                                     {"xl/media/i.png", "png"}}) {
      if (part == name) {
        p.corrupt(part);
      } else {
        p.add(part, text);
      }
    }
    const auto r = load_sheet(p.zip(), features);
    ASSERT_FALSE(r.result) << name;
    // The kind is checked as well, so a failure for another reason, such as a wrong path, does not
    // pass as the expected one.
    EXPECT_EQ(r.result.error().kind, TurboError::Kind::Inflate) << name;
  }
}

TEST(SheetComments, LegacyThreadedAndMirror) {
  const std::string threaded1 =
      R"(<ThreadedComments><threadedComment ref="A1" id="{1}" personId="{P}"><text>first</text></threadedComment></ThreadedComments>)";
  const std::string threaded2 =
      R"(<ThreadedComments><threadedComment ref="B2" id="{2}" personId="{P}"><text>second</text></threadedComment></ThreadedComments>)";
  // The ids run 9, 2, 1 so that file order and id order disagree. Threaded parts are read in file
  // order, so tc2 and its text second come first.
  const std::string sheet_rels = rels({{"rId9", "threadedComment", "../threadedComments/tc2.xml"},
                                       {"rId2", "comments", "../comments1.xml"},
                                       {"rId1", "threadedComment", "../threadedComments/tc1.xml"}});
  // Builds the same package with either comment part intact or damaged, so that the results below
  // differ by that one change.
  auto build = [&](bool legacy_corrupt, bool threaded_corrupt) {
    Package p;
    p.add(kSheetRels, sheet_rels).add("xl/threadedComments/tc1.xml", threaded1);
    threaded_corrupt ? p.corrupt("xl/threadedComments/tc2.xml") : p.add("xl/threadedComments/tc2.xml", threaded2);
    legacy_corrupt ? p.corrupt("xl/comments1.xml")
                   : p.add("xl/comments1.xml",
                           R"(<comments><authors><author>Bo</author></authors><commentList><comment ref="C3" authorId="0"><text><t>note</t></text></comment></commentList></comments>)");
    return p.zip();
  };
  WorkbookFeatureState wb;
  // The person id matches personId in the threaded parts; that match gives the comment its display
  // name Pat.
  wb.slots.persons = std::vector<Person>{Person{"{P}", "Pat", std::nullopt, std::nullopt}};

  auto loaded = load_sheet(build(false, false), features::kComments, "xl/worksheets/sheet1.xml", "", "", wb);
  ASSERT_TRUE(loaded.result);
  // The flag is set although the legacy note shares neither cell nor text with the threads (C3
  // against A1 and B2), so the contents are not compared.
  EXPECT_TRUE(loaded.slots.legacy_is_mirror);
  ASSERT_EQ(loaded.slots.comments->comments.size(), 1u);
  EXPECT_EQ(loaded.slots.comments->comments[0].text, "note");
  const auto& threaded = *loaded.slots.threaded_comments;
  ASSERT_EQ(threaded.size(), 2u);  // part after part, in relationship order
  EXPECT_EQ(threaded[0].text, "second");
  EXPECT_EQ(threaded[1].text, "first");
  EXPECT_EQ(threaded[0].person_display_name, "Pat");

  // A damaged legacy part gives empty comments; a damaged threaded part fails.
  loaded = load_sheet(build(true, false), features::kComments);
  ASSERT_TRUE(loaded.result);
  EXPECT_TRUE(loaded.slots.comments->comments.empty());
  EXPECT_EQ(loaded.slots.threaded_comments->size(), 2u);
  EXPECT_FALSE(load_sheet(build(false, true), features::kComments).result);
  // Without the comments feature nothing is read and nothing is mirrored.
  loaded = load_sheet(build(false, true), features::kMerges);
  ASSERT_TRUE(loaded.result);
  EXPECT_FALSE(loaded.slots.legacy_is_mirror);
  EXPECT_FALSE(loaded.slots.comments);
}

// A table part is found by its relationship id alone: rId2 has an unrelated type and still loads.
TEST(SheetTables, AnyRelationshipKindAndMissingIds) {
  const std::string zip =
      Package()
          .add(kSheetRels, rels({{"rId1", "table", "../tables/table1.xml"},
                                 {"rId2", "somethingElse", "../tables/table2.xml"},
                                 {"rId3", "table", "../tables/absent.xml"}}))
          .add("xl/tables/table1.xml", R"(<table id="1" name="T1" displayName="T1" ref="A1:B3"/>)")
          .add("xl/tables/table2.xml", R"(<table id="2" name="T2" displayName="T2" ref="D1:E3"/>)")
          .zip();
  // The order here sets the order of the result, so T2 comes before T1. rId7 has no relationship
  // and rId3 leads to an absent part; both are skipped without an error.
  const std::string tail =
      R"(<tableParts><tablePart r:id="rId2"/><tablePart r:id="rId7"/><tablePart r:id="rId3"/><tablePart r:id="rId1"/></tableParts>)";
  const auto loaded = load_sheet(zip, features::kTables, "xl/worksheets/sheet1.xml", tail);
  ASSERT_TRUE(loaded.result);
  ASSERT_EQ(loaded.slots.tables->size(), 2u);
  EXPECT_EQ((*loaded.slots.tables)[0].name, "T2");
  EXPECT_EQ((*loaded.slots.tables)[1].name, "T1");
  EXPECT_EQ((*loaded.slots.tables)[1].sheet, 3u);
}

// A pivot table stores its fields as positions in its cache, so a wrong cache shows up as a wrong
// name. x is 1, counted from zero, and selects the second field: B7 in the workbook's cache 7, Own
// in the cache that the table's own relationships lead to.
TEST(SheetPivots, CacheByIdOrOwnRelationships) {
  auto table = [](const char* cache_id) {
    return std::string(R"(<pivotTableDefinition name="P" cacheId=")") + cache_id +
           R"("><location ref="A3:B9"/><rowFields><field x="1"/></rowFields></pivotTableDefinition>)";
  };
  WorkbookFeatureState wb;
  wb.pivot_caches[7] =
      std::make_shared<const PivotCacheInfo>(parse_pivot_cache_def(R"(<cacheField name="A"/><cacheField name="B7"/>)", "xl/pivotCache/c7.xml"));
  struct Case {
    const char* cache_id;
    const char* row_field;
  };
  // The id is compared as a number, so +7 and 07 also find cache 7. The values -7 and empty text
  // find none, nor does 8, which is a valid number but not in the map; all three fall back to the
  // table's own relationships.
  const Case cases[] = {{"7", "B7"}, {"+7", "B7"}, {"07", "B7"}, {"-7", "Own"}, {"", "Own"}, {"8", "Own"}};
  for (const auto& c : cases) {
    const std::string zip =
        Package()
            .add(kSheetRels, rels({{"rId1", "pivotTable", "../pivotTables/pivotTable1.xml"}}))
            .add("xl/pivotTables/pivotTable1.xml", table(c.cache_id))
            .add("xl/pivotTables/_rels/pivotTable1.xml.rels",
                 rels({{"rId1", "pivotCacheDefinition", "../pivotCache/own.xml"}}))
            .add("xl/pivotCache/own.xml", R"(<cacheField name="X"/><cacheField name="Own"/>)")
            .zip();
    const auto loaded = load_sheet(zip, features::kPivots, "xl/worksheets/sheet1.xml", "", "", wb);
    ASSERT_TRUE(loaded.result) << c.cache_id;
    ASSERT_EQ(loaded.slots.pivots->size(), 1u) << c.cache_id;
    ASSERT_EQ((*loaded.slots.pivots)[0].row_fields.size(), 1u) << c.cache_id;
    EXPECT_EQ((*loaded.slots.pivots)[0].row_fields[0], c.row_field) << c.cache_id;
    EXPECT_EQ((*loaded.slots.pivots)[0].location_ref, "A3:B9");
  }
  // No usable cache at all: parsed against an empty cache.
  const std::string zip = Package()
                              .add(kSheetRels, rels({{"rId1", "pivotTable", "../pivotTables/pivotTable1.xml"}}))
                              .add("xl/pivotTables/pivotTable1.xml", table("x"))
                              .zip();
  // No workbook state is passed and the table has no relationships, so neither way leads to a
  // cache. The table is still kept, and field 1 gets the made-up name field1.
  const auto loaded = load_sheet(zip, features::kPivots);
  ASSERT_TRUE(loaded.result);
  ASSERT_EQ(loaded.slots.pivots->size(), 1u);
  ASSERT_EQ((*loaded.slots.pivots)[0].row_fields.size(), 1u);
  EXPECT_EQ((*loaded.slots.pivots)[0].row_fields[0], "field1");
  EXPECT_EQ((*loaded.slots.pivots)[0].cache->cache_source, "worksheet");
}

// Tables 1 and 2 find cache 7 in the workbook. Tables 3 and 4 ask for 9, which the workbook lacks,
// and both reach own.xml through their own relationships.
TEST(SheetPivots, TablesOfOneCacheShareIt) {
  WorkbookFeatureState wb;
  wb.pivot_caches[7] = std::make_shared<const PivotCacheInfo>(parse_pivot_cache_def(R"(<cacheField name="A"/>)", "c7"));
  auto table = [](const char* cache_id) {
    return std::string(R"(<pivotTableDefinition name="P" cacheId=")") + cache_id + R"("/>)";
  };
  const auto own = rels({{"rId1", "pivotCacheDefinition", "../pivotCache/own.xml"}});
  const std::string zip = Package()
                              .add(kSheetRels, rels({{"rId1", "pivotTable", "../pivotTables/p1.xml"},
                                                     {"rId2", "pivotTable", "../pivotTables/p2.xml"},
                                                     {"rId3", "pivotTable", "../pivotTables/p3.xml"},
                                                     {"rId4", "pivotTable", "../pivotTables/p4.xml"}}))
                              .add("xl/pivotTables/p1.xml", table("7"))
                              .add("xl/pivotTables/p2.xml", table("7"))
                              .add("xl/pivotTables/p3.xml", table("9"))
                              .add("xl/pivotTables/p4.xml", table("9"))
                              .add("xl/pivotTables/_rels/p3.xml.rels", own)
                              .add("xl/pivotTables/_rels/p4.xml.rels", own)
                              .add("xl/pivotCache/own.xml", R"(<cacheField name="Own"/>)")
                              .zip();
  const auto loaded = load_sheet(zip, features::kPivots, "xl/worksheets/sheet1.xml", "", "", wb);
  ASSERT_TRUE(loaded.result);
  const auto& pivots = *loaded.slots.pivots;
  ASSERT_EQ(pivots.size(), 4u);
  // Compares shared pointers, not contents: the table must hold the workbook's own cache object,
  // and an equal copy would fail.
  EXPECT_EQ(pivots[0].cache, wb.pivot_caches[7]);
  EXPECT_EQ(pivots[1].cache, wb.pivot_caches[7]);
  EXPECT_EQ(pivots[2].cache->cache_part, "xl/pivotCache/own.xml");
  EXPECT_EQ(pivots[3].cache, pivots[2].cache);  // one part read once, held once
}

TEST(SheetMetaAndLayout, DefaultsOfABareSheet) {
  const std::string zip = Package().add("xl/workbook.xml", "<workbook/>").zip();
  // The page setup comes from the text after the cell data, but fitToPage stands in the text
  // before it, so the load has to combine both.
  auto loaded = load_sheet(zip, features::kSheetMeta | features::kPageSetup, "xl/worksheets/sheet1.xml",
                           "<pageSetup orientation=\"landscape\"/>", "<worksheet><sheetPr><pageSetUpPr fitToPage=\"1\"/></sheetPr>");
  ASSERT_TRUE(loaded.result);
  const auto& s = loaded.slots;
  // Elements missing from the sheet still give records with default values, with the automatic
  // filter as the exception: it stays absent.
  ASSERT_TRUE(s.sheet_format && s.sheet_view && s.protection && s.page_margins && s.print_options && s.header_footer);
  EXPECT_EQ(s.sheet_format->base_col_width, 8u);
  EXPECT_EQ(s.sheet_format->default_row_height, 15.0);
  EXPECT_FALSE(s.sheet_format->default_col_width);
  EXPECT_EQ(s.sheet_view->workbook_view_id, 0u);
  EXPECT_FALSE(s.sheet_view->pane);
  // The protection defaults are not all false: sheet and objects start false, while format_cells
  // and pivot_tables start true, so a zero-filled record would be wrong.
  EXPECT_FALSE(s.protection->sheet);
  EXPECT_FALSE(s.protection->objects);
  EXPECT_TRUE(s.protection->format_cells);
  EXPECT_TRUE(s.protection->pivot_tables);
  EXPECT_FALSE(s.protection->password);
  EXPECT_FALSE(s.auto_filter);
  const auto& m = *s.page_margins;
  // Exact comparison of doubles works here because 0.75, 1.0 and 0.5 have exact binary forms.
  EXPECT_EQ(std::tie(m.left, m.right, m.top, m.bottom, m.header, m.footer),
            std::make_tuple(0.75, 0.75, 1.0, 1.0, 0.5, 0.5));
  EXPECT_EQ(s.page_setup->orientation, "landscape");
  EXPECT_EQ(s.page_setup->fit_to_page, true);  // completed from the sheet head
  EXPECT_FALSE(s.print_options->headings);

  // Only what was asked for is filled.
  loaded = load_sheet(zip, features::kPageSetup);
  EXPECT_FALSE(loaded.slots.sheet_format || loaded.slots.protection);
  ASSERT_TRUE(loaded.slots.page_setup);
  EXPECT_FALSE(loaded.slots.page_setup->fit_to_page);
}

TEST(ChartsheetFeatures, ChartsAndImagesOnly) {
  const std::string zip =
      Package()
          .add("xl/chartsheets/_rels/sheet1.xml.rels", rels({{"rId1", "drawing", "../drawings/drawing1.xml"}}))
          .add("xl/drawings/drawing1.xml", drawing("<xdr:absoluteAnchor>" + chart_ref("rC") + "</xdr:absoluteAnchor>"))
          .add("xl/drawings/_rels/drawing1.xml.rels", rels({{"rC", "chart", "../charts/chart1.xml"}}))
          .add("xl/charts/chart1.xml", chart_part("lineChart"))
          .zip();
  auto slots = init_feature_slots(features::kAll);
  // All features are requested, but a chart sheet fills just charts and images. Other lists stay
  // present and empty, and the records that a worksheet load would fill with defaults stay absent.
  ASSERT_TRUE(extract_chartsheet_features(zip, "xl/chartsheets/sheet1.xml", 2, features::kAll, slots));
  ASSERT_EQ(slots.charts->size(), 1u);
  EXPECT_EQ((*slots.charts)[0].sheet, 2u);
  EXPECT_EQ((*slots.charts)[0].anchor.kind, AnchorKind::absolute);
  EXPECT_TRUE(slots.images->empty());
  EXPECT_TRUE(slots.merges->empty());
  EXPECT_FALSE(slots.sheet_format || slots.protection || slots.page_margins);
}

// Just the file name of the part is used and its folders are dropped: a/b/sheet2.xml keeps
// sheet2.xml. The folder comes from the first argument, so a bare file name works too.
TEST(RelsPartPath, ByKindNotByFolder) {
  EXPECT_EQ(rels_part_path("xl/worksheets/", "xl/worksheets/a/b/sheet2.xml"), "xl/worksheets/_rels/sheet2.xml.rels");
  EXPECT_EQ(rels_part_path("xl/drawings/", "drawing1.xml"), "xl/drawings/_rels/drawing1.xml.rels");
}

// A picture placed many times is read once: the placements share its bytes
// rather than each holding an inflated copy.
TEST(SheetDrawings, RepeatedPictureSharesItsBytes) {
  // The picture is repeated in two ways: two relationships lead to the same drawing, and that
  // drawing places the picture at columns 1 and 7. Walking the drawing once per relationship would
  // give four images.
  const std::string zip = Package()
                              .add(kSheetRels, rels({{"rId1", "drawing", "../drawings/drawing1.xml"},
                                                     {"rId2", "drawing", "../drawings/drawing1.xml"}}))
                              .add("xl/drawings/drawing1.xml", drawing(two_cell(blip("rI"), 1) + two_cell(blip("rI"), 7)))
                              .add("xl/drawings/_rels/drawing1.xml.rels", rels({{"rI", "image", "../media/i.png"}}))
                              .add("xl/media/i.png", std::string(4096, 'p'))
                              .zip();
  const auto loaded = load_sheet(zip, features::kImages);
  ASSERT_TRUE(loaded.result);
  const auto& images = *loaded.slots.images;
  // The drawing named twice is walked once: one image per anchor.
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].anchor.from.col, 1u);
  EXPECT_EQ(images[1].anchor.from.col, 7u);
  for (const auto& image : images) {
    EXPECT_EQ(image.part, "xl/media/i.png");
    // Compares addresses, since equal bytes in separate buffers would not show that they are
    // shared.
    EXPECT_EQ(image.data.get(), images[0].data.get());
  }
  EXPECT_EQ(images[0].data->size(), 4096u);
}
