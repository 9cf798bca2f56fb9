// Form controls' links and ranges, and embedded objects' own anchors, under
// row and column edits, over hand-written parts.
#include <gtest/gtest.h>

#include <string>

#include "edit/controlfix.h"
#include "edit/drawingfix.h"
#include "edit/sheetxml.h"
#include "edit_helpers.h"

namespace ov = movir::edit;
using ov::PartRewrite;
using ov::test_support::cols;
using ov::test_support::rows;

namespace {

std::string after(const PartRewrite& r, std::string_view original) {
  return r.kind == PartRewrite::Kind::Rewritten ? r.bytes : std::string(original);
}

constexpr std::string_view kVml =
    "<xml xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:x=\"urn:schemas-microsoft-com:office:excel\">"
    "<v:shape id=\"_x0000_s1025\"><x:ClientData ObjectType=\"Checkbox\"><x:Anchor>1, 0, 4, 0, 3, 0, 5, 0</x:Anchor>"
    "<x:FmlaLink>$C$6</x:FmlaLink></x:ClientData></v:shape>"
    "<v:shape id=\"_x0000_s1026\"><x:ClientData ObjectType=\"List\"><x:FmlaLink>Sheet2!$D$2</x:FmlaLink>"
    "<x:FmlaRange>$A$2:$A$9</x:FmlaRange></x:ClientData></v:shape>"
    "<v:shape id=\"_x0000_s1027\"><x:ClientData ObjectType=\"Note\"><x:Row>5</x:Row><x:Column>2</x:Column>"
    "<x:FmlaLink>$E$6</x:FmlaLink></x:ClientData><v:textbox><x:FmlaLink>$F$6</x:FmlaLink></v:textbox></v:shape>"
    "</xml>";

}  // namespace

TEST(Controls, LinksFollowTheSheetTheyName) {
  // On the control's own sheet: unqualified links follow, one naming
  // another sheet does not; an element that is not its client data's own is
  // none of the control's.
  const std::string own = after(ov::fix_control_links(kVml, rows(1, 3), "Sheet1", "Sheet1"), kVml);
  EXPECT_NE(own.find("<x:FmlaLink>$C$9</x:FmlaLink>"), std::string::npos) << own;
  EXPECT_NE(own.find("<x:FmlaLink>Sheet2!$D$2</x:FmlaLink>"), std::string::npos) << own;
  EXPECT_NE(own.find("<x:FmlaRange>$A$5:$A$12</x:FmlaRange>"), std::string::npos) << own;
  EXPECT_NE(own.find("<x:FmlaLink>$E$9</x:FmlaLink>"), std::string::npos) << own;
  EXPECT_NE(own.find("<x:FmlaLink>$F$6</x:FmlaLink>"), std::string::npos) << own;
  EXPECT_NE(own.find("<x:Anchor>1, 0, 4, 0, 3, 0, 5, 0</x:Anchor>"), std::string::npos) << own;
  // An edit of the other sheet moves only the link naming it.
  const std::string other = after(ov::fix_control_links(kVml, rows(1, 1), "Sheet2", "Sheet1"), kVml);
  EXPECT_NE(other.find("<x:FmlaLink>Sheet2!$D$3</x:FmlaLink>"), std::string::npos) << other;
  EXPECT_NE(other.find("<x:FmlaLink>$C$6</x:FmlaLink>"), std::string::npos) << other;
  // A link to a deleted cell names none.
  const std::string gone = after(ov::fix_control_links(kVml, cols(3, -1), "Sheet1", "Sheet1"), kVml);
  EXPECT_NE(gone.find("<x:FmlaLink>#REF!</x:FmlaLink>"), std::string::npos) << gone;
}

TEST(Controls, PropertiesFollowInTheQuoteTheyStandIn) {
  const std::string part =
      "<?xml version=\"1.0\"?><formControlPr xmlns=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/main\" "
      "objectType=\"List\" fmlaLink='&apos;R&amp;D&apos;!$C$6' fmlaRange=\"$A$2:$A$9\" sel=\"1\"/>";
  const std::string moved = after(ov::fix_control_properties(part, rows(2, 2), "R&D", "R&D"), part);
  EXPECT_NE(moved.find("fmlaLink='&apos;R&amp;D&apos;!$C$8'"), std::string::npos) << moved;
  EXPECT_NE(moved.find("fmlaRange=\"$A$4:$A$11\" sel=\"1\"/>"), std::string::npos) << moved;
  EXPECT_EQ(ov::fix_control_properties(part, rows(20, 2), "R&D", "R&D").kind, PartRewrite::Kind::Unchanged);
  EXPECT_EQ(ov::fix_control_properties("<other fmlaLink=\"$C$6\"/>", rows(1, 1), "S", "S").kind,
            PartRewrite::Kind::Unchanged);
}

TEST(Controls, ObjectAnchorsFollowAsTheirFlagsSay) {
  // Rows 2 to 6 (0-based 1 to 5), under an insert of two rows at row 1.
  const auto anchor = [](std::string_view flags) {
    return "<objectPr defaultSize=\"0\"><anchor" + std::string(flags) +
           "><from><xdr:col>1</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>1</xdr:row><xdr:rowOff>9</xdr:rowOff>"
           "</from><to><xdr:col>3</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>5</xdr:row><xdr:rowOff>9</xdr:rowOff>"
           "</to></anchor></objectPr>";
  };
  const auto rows_of = [&](std::string_view flags, ov::ShiftEdit e) {
    const std::string part = "<worksheet xmlns:xdr=\"d\"><sheetData/><oleObjects><oleObject r:id=\"rId1\">" +
                             anchor(flags) + "</oleObject></oleObjects></worksheet>";
    return after(
        ov::test_support::on_whole_part(part, [&](ov::SheetXml& x) { return ov::fix_object_anchors(x, e); }), part);
  };
  const auto has = [](const std::string& text, std::string_view a, std::string_view b) {
    return text.find("<xdr:row>" + std::string(a) + "</xdr:row><xdr:rowOff>9") != std::string::npos &&
           text.find("<xdr:row>" + std::string(b) + "</xdr:row><xdr:rowOff>9") != std::string::npos;
  };
  EXPECT_TRUE(has(rows_of(" moveWithCells=\"1\" sizeWithCells=\"1\"", rows(1, 2)), "3", "7"));
  EXPECT_TRUE(has(rows_of(" moveWithCells=\"1\" sizeWithCells=\"1\"", rows(4, 2)), "1", "7"));
  // Moving without sizing: the bottom end keeps its distance from the top.
  EXPECT_TRUE(has(rows_of(" moveWithCells=\"1\"", rows(4, 2)), "1", "5"));
  EXPECT_TRUE(has(rows_of(" moveWithCells=\"1\"", rows(1, 2)), "3", "7"));
  // Neither flag, as when they are absent: it stays.
  EXPECT_TRUE(has(rows_of("", rows(1, 2)), "1", "5"));
  EXPECT_TRUE(has(rows_of(" moveWithCells=\"0\"", rows(1, 2)), "1", "5"));
}
