// Damaged input for the sheet structure, layout, drawing, chart and pivot
// readers: every prefix and random byte changes of realistic parts must end
// in some result. Each input is an exact-size heap copy, so the sanitizer
// build reports any read past the end of the part.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "turbo/structural/charts.h"
#include "turbo/structural/comments.h"
#include "turbo/structural/drawing.h"
#include "turbo/meta/layout.h"
#include "turbo/structural/pivots.h"
#include "turbo/meta/protection.h"
#include "package/rels.h"
#include "turbo/meta/sheethead.h"
#include "turbo/structural/tables.h"
#include "turbo/meta/validations.h"

using namespace movir::turbo;
using namespace movir::package;

namespace {

// Sheet text up to the point where the cell rows would begin, so the worksheet element is left
// open. It has content for each part of the sheet head: code name, tab colour, view with a frozen
// pane, row format and columns.
const std::string kHead = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheetPr codeName="Sheet1"><tabColor rgb="FFFF0000"/><pageSetUpPr fitToPage="1"/></sheetPr><dimension ref="A1:D10"/><sheetViews><sheetView tabSelected="1" zoomScale="85" showGridLines="0" workbookViewId="0"><pane xSplit="1" ySplit="2" topLeftCell="B3" activePane="bottomRight" state="frozen"/><selection pane="bottomRight" activeCell="C4" sqref="C4"/></sheetView></sheetViews><sheetFormatPr defaultRowHeight="15" baseColWidth="10" outlineLevelRow="1"/><cols><col min="1" max="2" width="12.7109375" hidden="1" customWidth="1" outlineLevel="1"/><col min="4" max="4" width="30" style="3"/></cols>)";

// Sheet text from behind the cell rows to the end, so it starts in the middle of the worksheet
// element. Of its relationship ids only rId1, used by the first hyperlink, exists in kRels; the
// others stay unresolved.
const std::string kTail = R"(<sheetProtection algorithmName="SHA-512" hashValue="abc=" saltValue="def=" spinCount="100000" sheet="1" objects="1" scenarios="1" formatCells="0" sort="0"/><autoFilter ref="A1:C10"><filterColumn colId="0"><filters blank="1"><filter val="a &amp; b"/><filter val="2"/></filters></filterColumn><filterColumn colId="1" showButton="0"><customFilters><customFilter operator="greaterThan" val="3"/></customFilters></filterColumn></autoFilter><mergeCells count="2"><mergeCell ref="A1:B1"/><mergeCell ref="C3:D4"/></mergeCells><dataValidations count="2"><dataValidation type="list" allowBlank="1" showInputMessage="1" showErrorMessage="1" promptTitle="Pick" prompt="One of" sqref="A2:A10"><formula1>"a,b,c"</formula1></dataValidation><dataValidation type="whole" operator="between" sqref="B2"><formula1>1</formula1><formula2>10</formula2></dataValidation></dataValidations><hyperlinks><hyperlink ref="A1" r:id="rId1" tooltip="tip"/><hyperlink ref="B2" location="Sheet2!A1" display="go"/></hyperlinks><printOptions gridLines="1" horizontalCentered="1"/><pageMargins left="0.5" right="0.5" top="1" bottom="1" header="0.3" footer="0.3"/><pageSetup paperSize="9" orientation="landscape" fitToWidth="1" fitToHeight="2" r:id="rId2"/><headerFooter differentFirst="1"><oddHeader>&amp;CTitle</oddHeader><oddFooter>&amp;P of &amp;N</oddFooter><firstHeader>First</firstHeader></headerFooter><drawing r:id="rId3"/><legacyDrawing r:id="rId4"/><tableParts count="1"><tablePart r:id="rId5"/></tableParts></worksheet>)";

// A table with a header row, a totals row and three columns. One column name holds an entity, so
// that damage can also hit the decoding of names.
const std::string kTable = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<table xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" id="1" name="Table1" displayName="Sales" ref="A1:C5" headerRowCount="1" totalsRowCount="1"><autoFilter ref="A1:C4"/><tableColumns count="3"><tableColumn id="1" name="Region" totalsRowLabel="Total"/><tableColumn id="2" name="Q&amp;1" totalsRowFunction="sum"/><tableColumn id="3" name="Q2"/></tableColumns><tableStyleInfo name="TableStyleMedium9" showFirstColumn="0" showRowStripes="1"/></table>)";

// The author list has an empty entry and one with an attribute, and authorId="2" points at the
// third entry, counted from 0. One comment is split into formatted runs and the other is plain
// text, so both shapes of text are damaged.
const std::string kComments = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<comments xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><authors><author>Ann</author><author/><author id="x">Bob &amp; Co</author></authors><commentList><comment ref="B2" authorId="0"><text><r><rPr><b/></rPr><t>Ann:</t></r><r><t xml:space="preserve"> note</t></r></text></comment><comment ref="C3" authorId="2"><text><t>plain</t></text></comment></commentList></comments>)";

// The second entry is a reply: its parentId names the id of the first. It has no dT, so the path
// for a missing time runs even on undamaged text.
const std::string kThreaded = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<ThreadedComments xmlns="http://schemas.microsoft.com/office/spreadsheetml/2018/threadedcomments"><threadedComment ref="A1" dT="2024-01-02T03:04:05.00" personId="{P1}" id="{C1}"><text>Hello &lt;there&gt;</text></threadedComment><threadedComment ref="A1" personId="{P2}" id="{C2}" parentId="{C1}" done="1"><text>Reply</text></threadedComment></ThreadedComments>)";

const std::string kPersons = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<personList xmlns="http://schemas.microsoft.com/office/spreadsheetml/2018/threadedcomments"><person displayName="Ann" id="{P1}" userId="ann@x" providerId="AD"/><person displayName="Bob" id="{P2}" userId="bob" providerId="None"/></personList>)";

// One anchor of each kind: a chart between two cells, a picture with one cell and a size, and a
// picture with an absolute position. The chart anchor is what makes the chart loop in read_all
// run.
const std::string kDrawing = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<xdr:wsDr xmlns:xdr="http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><xdr:twoCellAnchor editAs="oneCell"><xdr:from><xdr:col>1</xdr:col><xdr:colOff>304800</xdr:colOff><xdr:row>2</xdr:row><xdr:rowOff>76200</xdr:rowOff></xdr:from><xdr:to><xdr:col>8</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>17</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:to><xdr:graphicFrame macro=""><xdr:nvGraphicFramePr><xdr:cNvPr id="2" name="Chart 1"/><xdr:cNvGraphicFramePr/></xdr:nvGraphicFramePr><a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/chart"><c:chart xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart" r:id="rId1"/></a:graphicData></a:graphic></xdr:graphicFrame><xdr:clientData/></xdr:twoCellAnchor><xdr:oneCellAnchor><xdr:from><xdr:col>3</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>4</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from><xdr:ext cx="952500" cy="476250"/><xdr:pic><xdr:blipFill><a:blip r:embed="rId2"/></xdr:blipFill></xdr:pic><xdr:clientData/></xdr:oneCellAnchor><xdr:absoluteAnchor><xdr:pos x="100" y="200"/><xdr:ext cx="300" cy="400"/><xdr:pic><xdr:blipFill><a:blip r:embed="rId3"/></xdr:blipFill></xdr:pic><xdr:clientData/></xdr:absoluteAnchor></xdr:wsDr>)";

// The title is split over two runs. The line series has neither a name nor categories, and its
// cache declares two points but holds only the one with idx 1, so the gap at idx 0 is part of the
// undamaged input.
const std::string kChart = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<c:chartSpace xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><c:chart><c:title><c:tx><c:rich><a:p><a:r><a:t>Sales</a:t></a:r><a:r><a:t> 2024</a:t></a:r></a:p></c:rich></c:tx></c:title><c:plotArea><c:barChart><c:barDir val="col"/><c:ser><c:idx val="0"/><c:tx><c:strRef><c:f>Sheet1!$B$1</c:f><c:strCache><c:ptCount val="1"/><c:pt idx="0"><c:v>Q1</c:v></c:pt></c:strCache></c:strRef></c:tx><c:cat><c:strRef><c:f>Sheet1!$A$2:$A$3</c:f><c:strCache><c:ptCount val="2"/><c:pt idx="0"><c:v>North</c:v></c:pt><c:pt idx="1"><c:v>South</c:v></c:pt></c:strCache></c:strRef></c:cat><c:val><c:numRef><c:f>Sheet1!$B$2:$B$3</c:f><c:numCache><c:formatCode>General</c:formatCode><c:ptCount val="2"/><c:pt idx="0"><c:v>10</c:v></c:pt><c:pt idx="1"><c:v>2.5</c:v></c:pt></c:numCache></c:numRef></c:val></c:ser></c:barChart><c:lineChart><c:ser><c:idx val="1"/><c:val><c:numRef><c:f>Sheet1!$C$2:$C$3</c:f><c:numCache><c:ptCount val="2"/><c:pt idx="1"><c:v>7</c:v></c:pt></c:numCache></c:numRef></c:val></c:ser></c:lineChart><c:catAx><c:title><c:tx><c:rich><a:p><a:r><a:t>Region</a:t></a:r></a:p></c:rich></c:tx></c:title></c:catAx><c:valAx><c:title><c:tx><c:rich><a:p><a:r><a:t>Amount</a:t></a:r></a:p></c:rich></c:tx></c:title></c:valAx></c:plotArea></c:chart></c:chartSpace>)";

// The second field has no name, and the third has shared items without any entries.
const std::string kPivotCache = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<pivotCacheDefinition xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" r:id="rId1" recordCount="3"><cacheSource type="worksheet"><worksheetSource ref="A1:C4" sheet="Data"/></cacheSource><cacheFields count="3"><cacheField name="Region" numFmtId="0"><sharedItems count="2"><s v="N"/><s v="S"/></sharedItems></cacheField><cacheField numFmtId="0"/><cacheField name="Amount" numFmtId="0"><sharedItems containsNumber="1"/></cacheField></cacheFields></pivotCacheDefinition>)";

// Its cacheId of 7 is the one that kWorkbook ties to rId9. The data field has fld="2", which
// counts from 0 and so means the third cache field, Amount.
const std::string kPivotTable = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<pivotTableDefinition xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" name="PivotTable1" cacheId="7" dataCaption="Values"><location ref="E3:F6" firstHeaderRow="1" firstDataRow="1" firstDataCol="1"/><pivotFields count="3"><pivotField axis="axisRow" showAll="0"><items count="3"><item x="0"/><item x="1"/><item t="default"/></items></pivotField><pivotField axis="axisCol" showAll="0"/><pivotField dataField="1" showAll="0"/></pivotFields><rowFields count="1"><field x="0"/></rowFields><colFields count="1"><field x="1"/></colFields><dataFields count="1"><dataField name="Sum of Amount" fld="2" baseField="0" baseItem="0"/></dataFields></pivotTableDefinition>)";

// The first cache resolves through rId9 in kRels. The second has a signed number and an id, rId10,
// that kRels does not contain, so a failed lookup is covered as well.
const std::string kWorkbook = R"(<workbook xmlns:r="r"><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets><pivotCaches><pivotCache cacheId="7" r:id="rId9"/><pivotCache cacheId="+8" r:id="rId10"/></pivotCaches></workbook>)";

// This text is not listed in kParts and is never damaged. read_all parses it afresh for each
// input, so that ids which survive in a damaged part can still find a target.
const std::string kRels = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink" Target="https://example.com/a?b=1&amp;c=2" TargetMode="External"/><Relationship Id="rId9" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/pivotCacheDefinition" Target="pivotCache/pivotCacheDefinition1.xml"/></Relationships>)";

// Every reader of the area over one input; results are discarded, only
// faults matter here.
void read_all(std::string_view text) {
  // The relationships come from the intact text and not from the input, otherwise the readers that
  // take them would have hardly any id to look up.
  const RelationshipMap rels = parse_relationships(kRels);
  (void)parse_sheet_meta(text);
  (void)parse_page_setup(text);
  (void)parse_page_margins(text);
  (void)parse_print_options(text);
  (void)parse_header_footer(text);
  (void)parse_sheet_protection(text);
  (void)parse_auto_filter(text);
  (void)parse_data_validations(text);
  (void)extract_merge_refs(text);
  (void)table_part_ids(text);
  (void)extract_hyperlinks(text, rels);
  (void)parse_table_part(text, 0);
  (void)parse_comments_part(text);
  // Kept in a variable because the next call changes the list in place. Comments and persons are
  // both read from the same input, so the two calls must cope with text that is meant for only one
  // of them.
  auto threaded = extract_threaded_comments(text);
  attach_person_names(threaded, parse_persons_part(text));
  // The input serves as drawing and as chart at once. Text without a chart anchor skips this loop,
  // which is why the chart reader is called once more below with a default anchor.
  for (const auto& a : chart_anchors(text)) (void)parse_chart_part(text, 0, "xl/charts/chart1.xml", a);
  (void)parse_chart_part(text, 0, "xl/charts/chart1.xml", ChartAnchor{});
  (void)picture_anchors(text);
  (void)parse_marker(text);
  (void)parse_marker_offsets(text);
  (void)parse_str_ref(text);
  (void)parse_str_cache(text);
  (void)parse_num_cache(text);
  (void)pivot_cache_parts(text, rels);
  // The cache is named because it is moved into the shared pointer for the pivot table reader at
  // the end. That must stay its last use.
  PivotCacheInfo cache = parse_pivot_cache_def(text, "xl/pivotCache/pivotCacheDefinition1.xml");
  (void)find_pivot_cache_id(text);
  (void)parse_pivot_table_def(text, 0, std::make_shared<const PivotCacheInfo>(std::move(cache)));
}

// Hands the check a view of a heap block that is exactly as long as the text. The block is freed
// on return, so the check must not keep the view.
template <class Fn>
void on_exact_copy(std::string_view text, Fn&& check) {
  // A std::string would not do here: its buffer has a terminating zero and may have spare room,
  // and a read one byte too far would go unnoticed. Empty text is fine, since new char[0] gives a
  // valid pointer that must not be read.
  std::unique_ptr<char[]> buf(new char[text.size()]);
  std::copy(text.begin(), text.end(), buf.get());
  check(std::string_view(buf.get(), text.size()));
}

// Copies of `text` with a few bytes replaced, biased towards markup bytes.
template <class Fn>
void flip_sweep(const std::string& text, Fn&& check, int rounds) {
  // The fixed seed makes a failing round repeatable. The generator's numbers are fixed by the C++
  // standard but those of the distributions are not, so another standard library may produce other
  // inputs.
  std::mt19937 rng(20261214);
  // An array of single characters without a terminator, so sizeof gives exactly the 12 entries,
  // the zero byte among them.
  const char markup[] = {'<', '>', '/', '"', ' ', '=', '&', ';', '\t', '\0', '\xff', ':'};
  // The text must not be empty: size() - 1 would wrap around to the largest value and the
  // positions would lie far outside the string.
  std::uniform_int_distribution<std::size_t> pos(0, text.size() - 1);
  std::uniform_int_distribution<int> count(1, 6);
  // Draws 0 to 23. The lower half picks a markup byte and the upper half a random one, so 3 gives
  // the double quote and 15 gives any byte value. Adding a markup byte keeps the split even, since
  // both uses follow sizeof.
  std::uniform_int_distribution<int> which(0, sizeof(markup) * 2 - 1);
  for (int round = 0; round < rounds; ++round) {
    // Each round starts from the intact text, so damage does not pile up and every input stays
    // close to a realistic part.
    std::string copy = text;
    // The number of changes, 1 to 6, is drawn once per round. Fewer bytes may differ in the end,
    // as a position can be hit twice or receive the byte it already had.
    for (int n = count(rng); n > 0; --n) {
      const int w = which(rng);
      // The cast keeps the low eight bits of the random number, so every byte value can occur,
      // including those that are not valid UTF-8.
      copy[pos(rng)] = w < static_cast<int>(sizeof(markup)) ? markup[w] : static_cast<char>(rng());
    }
    on_exact_copy(copy, check);
  }
}

// Both tests walk this list, so a new sample is swept only once it is added here.
const std::string* const kParts[] = {&kHead,    &kTail,  &kTable,      &kComments,   &kThreaded, &kPersons,
                                     &kDrawing, &kChart, &kPivotCache, &kPivotTable, &kWorkbook};

}  // namespace

// There are no expectations on results: the test passes if each call returns. A crash, an
// exception or a sanitizer report makes it fail.
TEST(DamagedSheetParts, EveryPrefixAndSuffix) {
  for (const std::string* part : kParts) {
    const std::string_view text(*part);
    // The bound is inclusive so that both extremes occur. For "abc" the prefixes are "", "a", "ab"
    // and "abc" and the suffixes "abc", "bc", "c" and "". Each step reads the whole length once,
    // split in two, so the work grows with the square of the part's size; keep samples short.
    for (std::size_t n = 0; n <= text.size(); ++n) {
      on_exact_copy(text.substr(0, n), read_all);
      on_exact_copy(text.substr(n), read_all);
    }
  }
}

TEST(DamagedSheetParts, ByteChanges) {
  // Each part gets 400 rounds, 4400 inputs over the eleven parts. flip_sweep seeds its own
  // generator on each call, so adding or reordering parts leaves the inputs of the others
  // unchanged.
  for (const std::string* part : kParts) flip_sweep(*part, read_all, 400);
}
