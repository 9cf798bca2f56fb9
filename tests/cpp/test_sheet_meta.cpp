// Sheet head, page layout, protection, auto-filter and data validations.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "turbo/meta/layout.h"
#include "turbo/meta/protection.h"
#include "turbo/meta/sheethead.h"
#include "turbo/meta/validations.h"

using namespace movir::turbo;
using namespace movir::ooxml;

// ---- sheet head ------------------------------------------------------------

TEST(SheetHead, EmptyHead) {
  // Empty text is valid input: the call returns a SheetMeta by value, and what was absent shows as
  // an unset optional or an empty list. The || chain fails if any one of the five is set.
  const SheetMeta m = parse_sheet_meta("");
  EXPECT_FALSE(m.code_name || m.tab_color || m.fit_to_page || m.sheet_format || m.sheet_view);
  EXPECT_TRUE(m.column_dimensions.empty());
}

// A sheetPr closed with "/>" has no children, so the tabColor and pageSetUpPr written after it
// belong to nothing and are ignored, although both are well formed. Its own codeName still counts,
// and its entity is decoded.
TEST(SheetHead, SelfClosingSheetPropsHidesLaterChildren) {
  const SheetMeta m = parse_sheet_meta(
      R"(<sheetPr codeName="Sheet&amp;1"/><tabColor rgb="FFFF0000"/><pageSetUpPr fitToPage="1"/>)");
  EXPECT_EQ(m.code_name, "Sheet&1");
  EXPECT_FALSE(m.tab_color);
  EXPECT_FALSE(m.fit_to_page);
}

TEST(SheetHead, TabColourAndFitToPage) {
  // Children go inside one sheetPr element. An empty tab or fit means the field must stay unset,
  // which for fit differs from a present attribute that reads as false.
  struct Case {
    const char* children;
    std::optional<std::string> tab;
    std::optional<bool> fit;
  };
  // A colour becomes one string: rgb is kept as it is and wins over theme, as in the row that has
  // both, while theme 4 gives "theme:4" without its tint and indexed 10 gives "indexed:10". For
  // fitToPage, "TRUE" is true, other words such as "yes" are false rather than unset, and a
  // missing attribute leaves the field unset.
  const Case cases[] = {
      {R"(<tabColor rgb="FFFF0000"/>)", "FFFF0000", {}},
      {R"(<tabColor theme="4" tint="0.39"/>)", "theme:4", {}},
      {R"(<tabColor indexed="10"/>)", "indexed:10", {}},
      {R"(<tabColor theme="4" rgb="FF00FF00"/>)", "FF00FF00", {}},
      {R"(<tabColor auto="1"/>)", {}, {}},
      {R"(<tabColor rgb="A&amp;B"/>)", "A&amp;B", {}},  // taken as written
      {R"(<pageSetUpPr fitToPage="TRUE"/>)", {}, true},
      {R"(<pageSetUpPr fitToPage="yes"/>)", {}, false},
      {R"(<pageSetUpPr fitToPage="0"/>)", {}, false},
      {R"(<pageSetUpPr autoPageBreaks="0"/>)", {}, {}},
      {R"(<tabColor rgb="FF000000")", {}, {}},  // no '>' in the body: empty span
  };
  for (const auto& c : cases) {
    // The sheetPr carries filterMode and no codeName, so code_name must stay unset in each row. In
    // the last row the tabColor has no '>' of its own: the joined text runs on into "</sheetPr>",
    // and the '>' found there lies outside the body being searched.
    const std::string head = std::string(R"(<worksheet><sheetPr filterMode="0">)") + c.children + "</sheetPr>";
    const SheetMeta m = parse_sheet_meta(head);
    EXPECT_EQ(m.tab_color, c.tab) << c.children;
    EXPECT_EQ(m.fit_to_page, c.fit) << c.children;
    EXPECT_FALSE(m.code_name) << c.children;
  }
}

TEST(SheetHead, SheetFormat) {
  // Absence shows on two levels: without the element the whole sheet_format is unset, and with it
  // each attribute that was not written is unset by itself.
  EXPECT_FALSE(parse_sheet_meta("<sheetViews/>").sheet_format);
  const SheetMeta only = parse_sheet_meta(R"(<sheetFormatPr defaultRowHeight="15"/>)");
  ASSERT_TRUE(only.sheet_format);
  EXPECT_EQ(only.sheet_format->default_row_height, 15.0);
  EXPECT_FALSE(only.sheet_format->base_col_width || only.sheet_format->default_col_width ||
               only.sheet_format->custom_height || only.sheet_format->zero_height ||
               only.sheet_format->outline_level_row || only.sheet_format->outline_level_col);

  // An unreadable value costs only its own field. "x" is no number, and 256 is one more than eight
  // bits can hold, so both fields stay unset while their neighbours are read. The second literal
  // starts with a space because adjacent literals are joined as they stand and the attributes must
  // stay apart.
  const SheetMeta full = parse_sheet_meta(
      R"(<sheetFormatPr baseColWidth="10" defaultColWidth="9.5" defaultRowHeight="x" customHeight="True")"
      R"( zeroHeight="0" outlineLevelRow="2" outlineLevelCol="256"/>)");
  const SheetFormat& f = *full.sheet_format;
  EXPECT_EQ(f.base_col_width, 10u);
  EXPECT_EQ(f.default_col_width, 9.5);
  EXPECT_FALSE(f.default_row_height);
  EXPECT_EQ(f.custom_height, true);
  EXPECT_EQ(f.zero_height, false);
  EXPECT_EQ(f.outline_level_row, 2);
  EXPECT_FALSE(f.outline_level_col);
}

TEST(SheetHead, Columns) {
  // Six col elements give four records. The first is dropped because its min of 3 lies above its
  // max of 1, and the last because it comes after the closing cols tag. A missing min reads as 1
  // and a missing max takes the value of min, so the second element covers 1 to 1 and the third
  // covers 4 to 4.
  const SheetMeta m = parse_sheet_meta(
      R"(<cols><col min="3" max="1" width="5"/><col width="9"/><col min="4"/>)"
      R"(<col min="2" max="5" width="12.5" hidden="True" bestFit="1" outlineLevel="2" collapsed="true" style="3"/>)"
      R"(<col min="6" max="6" hidden="0"/></cols><col min="9" max="9"/>)");
  // The size check is an ASSERT because the indexing below would run past the end of a shorter
  // vector.
  ASSERT_EQ(m.column_dimensions.size(), 4u);
  const auto& c = m.column_dimensions;
  EXPECT_EQ(c[0].min, 1u);
  EXPECT_EQ(c[0].max, 1u);
  EXPECT_EQ(c[0].width, 9.0);
  EXPECT_EQ(c[1].min, 4u);
  EXPECT_EQ(c[1].max, 4u);
  // Width and style are optional and show that nothing was written, while the outline level is a
  // plain number that falls back to 0.
  EXPECT_FALSE(c[1].width);
  EXPECT_EQ(c[1].outline_level, 0);
  EXPECT_FALSE(c[1].style);
  EXPECT_EQ(c[2].min, 2u);
  EXPECT_EQ(c[2].max, 5u);
  EXPECT_EQ(c[2].width, 12.5);
  // The three flags are written "True", "1" and "true", and each spelling counts as true.
  EXPECT_TRUE(c[2].hidden && c[2].best_fit && c[2].collapsed);
  EXPECT_EQ(c[2].outline_level, 2);
  EXPECT_EQ(c[2].style, 3u);
  EXPECT_FALSE(c[3].hidden);
}

TEST(SheetHead, ColsNameMustEnd) {
  // The search stops at the first "<cols", here the start of "<colsX", and rejects it because the
  // name goes on. The proper list behind it is not tried.
  EXPECT_TRUE(parse_sheet_meta(R"(<colsX/><cols><col min="1" max="1"/></cols>)").column_dimensions.empty());
  EXPECT_EQ(parse_sheet_meta(R"(<cols/>)").column_dimensions.size(), 0u);
  EXPECT_EQ(parse_sheet_meta(R"(<cols>)").column_dimensions.size(), 0u);
  // Neither the list nor its column is closed here, and the column is still read up to the end of
  // the text.
  EXPECT_EQ(parse_sheet_meta(R"(<cols><col min="1" max="2")").column_dimensions.size(), 1u);
  // The text ends right after the name, so there is no following byte to test; the result must be
  // an empty list.
  EXPECT_EQ(parse_sheet_meta("<cols").column_dimensions.size(), 0u);
}

TEST(SheetHead, ViewAndFrozenPane) {
  // Two views are given and only the first is kept, so the zoom must be 85 and not 50. The split
  // literals again begin with a space where one attribute follows another.
  const SheetMeta m = parse_sheet_meta(
      R"(<sheetViews><sheetView tabSelected="1" zoomScale="85" showGridLines="0" topLeftCell="B3")"
      R"( workbookViewId="0" rightToLeft="TRUE"><pane xSplit="2" ySplit="1" topLeftCell="C2")"
      R"( activePane="bottomRight" state="frozen"/><selection pane="bottomRight"/></sheetView>)"
      R"(<sheetView workbookViewId="1" zoomScale="50"/></sheetViews>)");
  ASSERT_TRUE(m.sheet_view);
  const SheetView& v = *m.sheet_view;
  EXPECT_EQ(v.tab_selected, true);
  EXPECT_EQ(v.zoom_scale, 85u);
  EXPECT_EQ(v.show_grid_lines, false);
  // Positions are row first, then column, both counted from 0: B3 is row 3 and column B, hence {2,
  // 1}. The pane's C2 below gives {1, 2} by the same rule.
  EXPECT_EQ(v.top_left_cell, (CellPos{2, 1}));
  EXPECT_EQ(v.workbook_view_id, 0u);
  EXPECT_EQ(v.right_to_left, true);
  EXPECT_FALSE(v.show_formulas || v.show_zeros || v.show_row_col_headers);
  ASSERT_TRUE(v.pane);
  EXPECT_EQ(v.pane->x_split, 2.0);
  EXPECT_EQ(v.pane->y_split, 1.0);
  EXPECT_EQ(v.pane->top_left_cell, (CellPos{1, 2}));
  EXPECT_EQ(v.pane->active_pane, ActivePane::BottomRight);
  EXPECT_EQ(v.pane->state, PaneState::Frozen);
}

TEST(SheetHead, PaneValues) {
  struct Case {
    const char* pane;
    PaneState state;
    ActivePane active;
  };
  // State names are matched by exact case, unlike the booleans: "Frozen" is not recognised and
  // falls back to Split, the same result as a missing state. A missing activePane gives
  // BottomRight.
  const Case cases[] = {
      {R"(<pane state="Frozen" activePane="topLeft"/>)", PaneState::Split, ActivePane::TopLeft},
      {R"(<pane state="frozenSplit" activePane="bottomLeft"/>)", PaneState::FrozenSplit, ActivePane::BottomLeft},
      {R"(<pane activePane="topRight"/>)", PaneState::Split, ActivePane::TopRight},
      {R"(<pane />)", PaneState::Split, ActivePane::BottomRight},
  };
  for (const auto& c : cases) {
    const std::string head = std::string(R"(<sheetView workbookViewId="0">)") + c.pane + "</sheetView>";
    const SheetMeta m = parse_sheet_meta(head);
    // An ASSERT is needed here, since the lines below dereference both optionals.
    ASSERT_TRUE(m.sheet_view && m.sheet_view->pane) << c.pane;
    EXPECT_EQ(m.sheet_view->pane->state, c.state) << c.pane;
    EXPECT_EQ(m.sheet_view->pane->active_pane, c.active) << c.pane;
  }
  // A pane with no attributes still counts as a pane, with its splits and its cell unset. The
  // space in "<pane />" matters, because the needle tests expect "<pane/>" not to be found.
  const SheetMeta bare = parse_sheet_meta(R"(<sheetView workbookViewId="0"><pane /></sheetView>)");
  EXPECT_FALSE(bare.sheet_view->pane->x_split || bare.sheet_view->pane->y_split ||
               bare.sheet_view->pane->top_left_cell);
}

TEST(SheetHead, ViewFallbacks) {
  // No "<sheetView " (no attributes): the default view, without its pane.
  const SheetMeta plain = parse_sheet_meta(R"(<sheetViews><sheetView><pane state="frozen"/></sheetView></sheetViews>)");
  ASSERT_TRUE(plain.sheet_view);
  // The frozen pane in the text is not picked up, because the fallback view is built from defaults
  // and not from the element's content.
  EXPECT_FALSE(plain.sheet_view->pane);
  EXPECT_FALSE(plain.sheet_view->zoom_scale || plain.sheet_view->tab_selected);
  EXPECT_EQ(plain.sheet_view->workbook_view_id, 0u);
  // A self-closing view has no pane even when one follows.
  const SheetMeta closed = parse_sheet_meta(R"(<sheetView workbookViewId="3"/><pane state="frozen"/>)");
  ASSERT_TRUE(closed.sheet_view);
  EXPECT_EQ(closed.sheet_view->workbook_view_id, 3u);
  EXPECT_FALSE(closed.sheet_view->pane);
  // A pane outside the first view's body is not its pane.
  const SheetMeta outside =
      parse_sheet_meta(R"(<sheetView workbookViewId="0"></sheetView><sheetView workbookViewId="1"><pane/>)");
  EXPECT_FALSE(outside.sheet_view->pane);
  // Present attribute, unreadable reference: still a position.
  const SheetMeta odd = parse_sheet_meta(R"(<sheetView topLeftCell="$$"/>)");
  // {0, 0} is also the position of A1, so a caller cannot tell an unreadable reference from that
  // cell.
  EXPECT_EQ(odd.sheet_view->top_left_cell, (CellPos{0, 0}));
}

// ---- page layout -----------------------------------------------------------

TEST(PageLayout, NothingWithoutElements) {
  // The tails cover three ways of finding nothing: no text at all, a name that merely starts like
  // pageSetup, and a start tag that never reaches its '>'. All four readers must return an empty
  // optional for each.
  for (const char* tail : {"", "</sheetData><pageSetupX/>", R"(<pageSetup orientation="landscape")"}) {
    EXPECT_FALSE(parse_page_setup(tail)) << tail;
    EXPECT_FALSE(parse_page_margins(tail)) << tail;
    EXPECT_FALSE(parse_print_options(tail)) << tail;
    EXPECT_FALSE(parse_header_footer(tail)) << tail;
  }
  // The first occurrence decides, even when a proper element follows.
  EXPECT_FALSE(parse_page_margins(R"(<pageMarginsX/><pageMargins left="1"/>)"));
}

TEST(PageLayout, PageSetup) {
  // Numbers may carry a plus sign, so "+3" reads as 3. A written 0, as in fitToHeight, is kept as
  // 0 and is not the same as unset. The word "no" makes draft false because the attribute is
  // present.
  const auto p = parse_page_setup(
      R"(<pageSetup orientation="landscape" paperSize="9" scale="85" fitToWidth="1" fitToHeight="0")"
      R"( firstPageNumber="+3" pageOrder="overThenDown" blackAndWhite="True" draft="no" r:id="rId1"/>)");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->orientation, "landscape");
  EXPECT_EQ(p->paper_size, 9u);
  EXPECT_EQ(p->scale, 85u);
  EXPECT_EQ(p->fit_to_width, 1u);
  EXPECT_EQ(p->fit_to_height, 0u);
  EXPECT_EQ(p->first_page_number, 3u);
  EXPECT_EQ(p->page_order, "overThenDown");
  EXPECT_EQ(p->black_and_white, true);
  EXPECT_EQ(p->draft, false);
  // Giving fitToWidth and fitToHeight does not switch this flag on; it stays unset after reading
  // this element alone.
  EXPECT_FALSE(p->fit_to_page);
  // Scale takes whole numbers only. "85.5" is refused as a whole and not cut down to 85, yet the
  // element itself is still returned, which the dereference relies on.
  EXPECT_FALSE(parse_page_setup(R"(<pageSetup scale="85.5"/>)")->scale);
}

TEST(PageLayout, Margins) {
  // Margins are plain doubles with no unset state, so each case lists all six expected values,
  // defaults included.
  struct Case {
    const char* tag;
    double left, right, top, bottom, header, footer;
  };
  // The defaults are 0.75 for left and right, 1.0 for top and bottom and 0.5 for header and
  // footer. They stand in for missing attributes and for unreadable ones, as with left="abc".
  // Short forms are numbers too: "1e-1" is 0.1, ".5" is 0.5 and "2." is 2.0. The last row shows
  // that an element without attributes still yields margins.
  const Case cases[] = {
      {R"(<pageMargins left="0.7"/>)", 0.7, 0.75, 1.0, 1.0, 0.5, 0.5},
      {R"(<pageMargins left="abc" right="1e-1" top=".5" bottom="2." header="-0" footer="0.3"/>)", 0.75, 0.1, 0.5, 2.0,
       -0.0, 0.3},
      {R"(<pageMargins>)", 0.75, 0.75, 1.0, 1.0, 0.5, 0.5},
  };
  for (const auto& c : cases) {
    const auto m = parse_page_margins(c.tag);
    ASSERT_TRUE(m) << c.tag;
    EXPECT_EQ(m->left, c.left) << c.tag;
    EXPECT_EQ(m->right, c.right) << c.tag;
    EXPECT_EQ(m->top, c.top) << c.tag;
    EXPECT_EQ(m->bottom, c.bottom) << c.tag;
    EXPECT_EQ(m->header, c.header) << c.tag;
    EXPECT_EQ(m->footer, c.footer) << c.tag;
  }
}

TEST(PageLayout, PrintOptions) {
  const auto o = parse_print_options(R"(<printOptions gridLines="1"/>)");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->grid_lines, true);
  // Options that were not written stay unset and do not become false, so callers can apply
  // defaults of their own.
  EXPECT_FALSE(o->horizontal_centered || o->vertical_centered || o->headings || o->grid_lines_set);
  const auto all = parse_print_options(
      R"(<printOptions horizontalCentered="true" verticalCentered="0" headings="TRUE" gridLinesSet="false">)");
  EXPECT_EQ(all->horizontal_centered, true);
  EXPECT_EQ(all->vertical_centered, false);
  EXPECT_EQ(all->headings, true);
  EXPECT_EQ(all->grid_lines_set, false);
}

TEST(PageLayout, HeaderFooter) {
  // The header element closes itself, so the oddHeader that follows is a sibling and must not be
  // taken as its text.
  const auto closed = parse_header_footer(R"(<headerFooter differentFirst="1"/><oddHeader>x</oddHeader>)");
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->different_first, true);
  EXPECT_FALSE(closed->different_odd_even || closed->scale_with_doc || closed->align_with_margins);
  EXPECT_FALSE(closed->odd_header || closed->odd_footer);

  const auto h = parse_header_footer(
      R"(<headerFooter scaleWithDoc="0"><oddHeader>&amp;L&amp;"Arial,Bold"Left&amp;RPage &amp;P</oddHeader>)"
      R"(<oddFooter/><firstHeader>cut</headerFooter><firstFooter>outside</firstFooter>)");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->scale_with_doc, false);
  // Only the XML entities are decoded: "&amp;L" becomes "&L". The header's own codes, such as &L,
  // &R and &P, stay in the string uninterpreted.
  EXPECT_EQ(h->odd_header, "&L&\"Arial,Bold\"Left&RPage &P");
  // A self-closing oddFooter gives an empty string, which differs from the unset state of a footer
  // that is not there.
  EXPECT_EQ(h->odd_footer, "");
  EXPECT_FALSE(h->first_header);  // its close tag lies outside the element
  EXPECT_FALSE(h->first_footer);
  EXPECT_FALSE(h->even_header || h->even_footer);
}

// ---- protection and auto-filter ---------------------------------------------

TEST(Protection, DefaultsAndOverrides) {
  // Only sheet is written, so the rest shows the defaults. The two select flags, objects and
  // scenarios start as false, while the eleven flags from format_cells to pivot_tables start as
  // true.
  const auto only = parse_sheet_protection(R"(<sheetProtection sheet="1"/>)");
  ASSERT_TRUE(only);
  EXPECT_TRUE(only->sheet);
  EXPECT_FALSE(only->objects || only->scenarios || only->select_locked_cells || only->select_unlocked_cells);
  EXPECT_TRUE(only->format_cells && only->format_columns && only->format_rows && only->insert_columns &&
              only->insert_rows && only->insert_hyperlinks && only->delete_columns && only->delete_rows &&
              only->sort && only->auto_filter && only->pivot_tables);
  EXPECT_FALSE(only->password || only->algorithm_name || only->hash_value || only->salt_value || only->spin_count);

  // Overrides work in both directions: formatCells="0" turns a true default off, and
  // selectLockedCells="1" turns a false one on. The word "yes" is not a true value, so objects
  // stays false.
  const auto p = parse_sheet_protection(
      R"(<sheetProtection algorithmName="SHA-512" hashValue="ab+/c=" saltValue="s&amp;t" spinCount="100000")"
      R"( sheet="true" objects="yes" formatCells="0" sort="True" selectLockedCells="1" password="CC1A"/>)");
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->sheet);
  EXPECT_FALSE(p->objects);
  EXPECT_FALSE(p->format_cells);
  EXPECT_TRUE(p->sort);
  EXPECT_TRUE(p->select_locked_cells);
  EXPECT_EQ(p->algorithm_name, "SHA-512");
  EXPECT_EQ(p->hash_value, "ab+/c=");
  EXPECT_EQ(p->salt_value, "s&t");
  EXPECT_EQ(p->spin_count, 100000u);
  EXPECT_EQ(p->password, "CC1A");
  // A spin count that is no number leaves only that field unset; the protection record is still
  // returned.
  EXPECT_FALSE(parse_sheet_protection(R"(<sheetProtection spinCount="many"/>)")->spin_count);
  EXPECT_FALSE(parse_sheet_protection(R"(<sheetProtectionX/><sheetProtection sheet="1"/>)"));
}

TEST(AutoFilter, RefAndNoColumns) {
  const auto f = parse_auto_filter(R"(<autoFilter ref="A1:C10"/><filterColumn colId="1"/>)");
  ASSERT_TRUE(f);
  // The range holds first row, first column, last row and last column, counted from 0 with both
  // ends included: A1:C10 becomes {0, 0, 9, 2}.
  EXPECT_EQ(f->ref, (CellRange{0, 0, 9, 2}));
  EXPECT_TRUE(f->columns.empty());
  // The reference is required: without it there is no filter at all, even if columns are listed.
  EXPECT_FALSE(parse_auto_filter(R"(<autoFilter><filterColumn colId="0"/></autoFilter>)"));
  EXPECT_FALSE(parse_auto_filter(R"(<autoFilter ref="A1:B2")"));
}

TEST(AutoFilter, Columns) {
  // The element holds four filter columns; the one with colId 9 comes after the closing tag and is
  // left out. Columns are kept even when they hold no value list, such as the self-closing one
  // with colId 3.
  const auto f = parse_auto_filter(
      R"(<autoFilter ref="A1:D20"><filterColumn colId="1"><filters blank="1"><filter val="East"/>)"
      R"(<filter/><filter val="R&amp;D"/><filter val="West"/></filters></filterColumn>)"
      R"(<filterColumn showButton="0" hiddenButton="1"><customFilters><customFilter operator="greaterThan" val="5"/>)"
      R"(</customFilters></filterColumn><filterColumn colId="3"/>)"
      R"(<filterColumn colId="x"><filters><filter val="a"/></filters></filterColumn></autoFilter>)"
      R"(<filterColumn colId="9"/>)");
  ASSERT_TRUE(f);
  ASSERT_EQ(f->columns.size(), 4u);
  const auto& c = f->columns;
  EXPECT_EQ(c[0].col_id, 1u);
  EXPECT_FALSE(c[0].hidden_button);
  EXPECT_TRUE(c[0].show_button);
  EXPECT_EQ(c[0].blank, true);
  // The filter without a val attribute is skipped and leaves no empty string in the list.
  EXPECT_EQ(c[0].values, (std::vector<std::string>{"East", "R&D", "West"}));
  // A missing colId reads as 0, and so does the unreadable "x" of the last column, so 0 does not
  // prove that the file named the first column.
  EXPECT_EQ(c[1].col_id, 0u);
  EXPECT_TRUE(c[1].hidden_button);
  EXPECT_FALSE(c[1].show_button);
  // This column has custom filters and no filters element, so blank is unset and there are no
  // values; the custom condition leaves no trace in the fields checked here.
  EXPECT_FALSE(c[1].blank);
  EXPECT_TRUE(c[1].values.empty());
  EXPECT_EQ(c[2].col_id, 3u);
  EXPECT_EQ(c[3].col_id, 0u);
  EXPECT_FALSE(c[3].blank);
  EXPECT_EQ(c[3].values, (std::vector<std::string>{"a"}));
}

// ---- data validations --------------------------------------------------------

TEST(DataValidations, EmptyLists) {
  // The last text holds a real validation, but under the x14 prefix, and prefixed names must not
  // match the plain ones. The third fails because the list's name goes on after "dataValidations".
  for (const char* text : {"", R"(<dataValidations count="0"/>)", R"(<dataValidationsX><dataValidation sqref="A1"/>)",
                           R"(<extLst><x14:dataValidations><x14:dataValidation type="list"><xm:sqref>A1</xm:sqref>)"
                           R"(</x14:dataValidation></x14:dataValidations></extLst>)"}) {
    EXPECT_TRUE(parse_data_validations(text).empty()) << text;
  }
}

TEST(DataValidations, Records) {
  // Seven elements stand inside the list and five come out. The one with a blank sqref and the one
  // without any are dropped, since a rule needs cells to apply to. Z1 lies behind the closing list
  // tag and is not read.
  const auto v = parse_data_validations(
      R"(<dataValidations count="5">)"
      R"(<dataValidation type="list" allowBlank="1" showInputMessage="true" showErrorMessage="TRUE" sqref="B2:B10")"
      R"( promptTitle="Pick" prompt="One of &quot;a&quot;"><formula1>"a,b,c"</formula1></dataValidation>)"
      R"(<dataValidation sqref="   "><formula1>1</formula1></dataValidation>)"
      R"(<dataValidation type="whole"><formula1>1</formula1></dataValidation>)"
      R"(<dataValidation type="whole" operator="between" allowBlank="yes" errorStyle="warning" errorTitle="Bad")"
      R"( error="Out of range" sqref="C1 D1:D4"><formula1>1</formula1><formula2>A1&lt;B1</formula2></dataValidation>)"
      R"(<dataValidation sqref="E1" type="custom"/>)"
      R"(<dataValidation sqref="F1"><formula1/><formula2 >x</formula2></dataValidation>)"
      R"(<dataValidation sqref="G1"><formula1>unclosed)"
      R"(</dataValidations><dataValidation sqref="Z1"/>)");
  ASSERT_EQ(v.size(), 5u);
  EXPECT_EQ(v[0].sqref, "B2:B10");
  EXPECT_EQ(v[0].type, "list");
  // The trailing underscore is there because operator is a reserved word in C++.
  EXPECT_FALSE(v[0].operator_);
  EXPECT_TRUE(v[0].allow_blank && v[0].show_input_message && v[0].show_error_message);
  EXPECT_FALSE(v[0].show_drop_down);
  EXPECT_FALSE(v[0].error_style);
  // The quotes belong to the formula, where they mark a literal list, and are kept.
  EXPECT_EQ(v[0].formula1, "\"a,b,c\"");
  EXPECT_FALSE(v[0].formula2);
  EXPECT_EQ(v[0].prompt_title, "Pick");
  EXPECT_EQ(v[0].prompt, "One of \"a\"");

  EXPECT_EQ(v[1].sqref, "C1 D1:D4");
  EXPECT_EQ(v[1].operator_, "between");
  // The flags here are plain booleans, so "yes" and a missing attribute both give false.
  EXPECT_FALSE(v[1].allow_blank);
  EXPECT_EQ(v[1].error_style, "warning");
  EXPECT_EQ(v[1].error_title, "Bad");
  EXPECT_EQ(v[1].error, "Out of range");
  EXPECT_EQ(v[1].formula2, "A1<B1");
  EXPECT_FALSE(v[1].prompt || v[1].prompt_title);

  EXPECT_EQ(v[2].sqref, "E1");
  EXPECT_EQ(v[2].type, "custom");
  EXPECT_FALSE(v[2].formula1 || v[2].formula2);

  EXPECT_EQ(v[3].formula1, "");  // self-closing formula element
  // A space between the name and the '>' of a formula's start tag is allowed.
  EXPECT_EQ(v[3].formula2, "x");

  EXPECT_EQ(v[4].sqref, "G1");  // no close tag: rest of the list, then the scan ends
  EXPECT_FALSE(v[4].formula1);
}
