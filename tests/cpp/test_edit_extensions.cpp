// The worksheet's Excel 2010 extension list under row and column edits, over
// hand-written parts: elements known by namespace whatever their prefix,
// containers that follow what they lose, and other sheets' formulas.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "edit/extfix.h"
#include "edit/fixup.h"
#include "edit_helpers.h"

namespace ov = movir::edit;
using ov::PartRewrite;
using ov::test_support::cols;
using ov::test_support::on_whole_part;
using ov::test_support::rows;

namespace {

constexpr const char* kX14 = "http://schemas.microsoft.com/office/spreadsheetml/2009/9/main";
constexpr const char* kXm = "http://schemas.microsoft.com/office/excel/2006/main";

// A worksheet whose extension list is `ext`.
std::string sheet(const std::string& ext, const std::string& root_attrs = "") {
  return "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"" + root_attrs +
         "><sheetData><row r=\"1\"/></sheetData><extLst>" + ext + "</extLst></worksheet>";
}

// One sparkline on F2 reading Data!A2:D2, its group under `group` and its
// formula and cell under `cell` ("x14:", "" or another prefix).
std::string sparkline(const std::string& group, const std::string& cell) {
  return "<" + group + "sparklineGroup><" + group + "sparklines><" + group + "sparkline><" + cell +
         "f>Data!A2:D2</" + cell + "f><" + cell + "sqref>F2</" + cell + "sqref></" + group + "sparkline></" + group +
         "sparklines></" + group + "sparklineGroup>";
}

PartRewrite fixed(const std::string& part, const ov::ShiftEdit& e) {
  return on_whole_part(part, [&](ov::SheetXml& x) { return ov::fix_sheet_refs(x, e, "Data"); });
}

}  // namespace

struct Spelling {
  const char* name;
  std::string ext;
  std::string root_attrs;
  bool follows;
};

class ExtensionSpelling : public testing::TestWithParam<Spelling> {};

TEST_P(ExtensionSpelling, ElementsAreKnownByNamespace) {
  const Spelling& s = GetParam();
  const PartRewrite r = fixed(sheet(s.ext, s.root_attrs), rows(1, 1));
  if (!s.follows) {
    EXPECT_EQ(r.kind, PartRewrite::Kind::Unchanged);
    return;
  }
  ASSERT_EQ(r.kind, PartRewrite::Kind::Rewritten);
  EXPECT_NE(r.bytes.find("f>Data!A3:D3</"), std::string::npos) << r.bytes;
  EXPECT_NE(r.bytes.find("sqref>F3</"), std::string::npos) << r.bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, ExtensionSpelling,
    testing::Values(
        Spelling{"usual", "<ext xmlns:x14=\"" + std::string(kX14) + "\"><x14:sparklineGroups xmlns:xm=\"" + kXm + "\">" +
                              sparkline("x14:", "xm:") + "</x14:sparklineGroups></ext>",
                 "", true},
        Spelling{"other prefixes, bound on the root",
                 "<ext><p:sparklineGroups>" + sparkline("p:", "q:") + "</p:sparklineGroups></ext>",
                 " xmlns:p=\"" + std::string(kX14) + "\" xmlns:q=\"" + kXm + "\"", true},
        Spelling{"the default namespace",
                 "<ext><sparklineGroups xmlns=\"" + std::string(kX14) + "\" xmlns:xm=\"" + kXm + "\">" +
                     sparkline("", "xm:") + "</sparklineGroups></ext>",
                 "", true},
        Spelling{"the usual prefixes bound elsewhere",
                 "<ext xmlns:x14=\"urn:other\"><x14:sparklineGroups xmlns:xm=\"" + std::string(kXm) + "\">" +
                     sparkline("x14:", "xm:") + "</x14:sparklineGroups></ext>",
                 "", false},
        Spelling{"a binding that went out of scope",
                 "<ext xmlns:x14=\"" + std::string(kX14) + "\"/><ext><x14:sparklineGroups xmlns:x14=\"urn:other\" "
                     "xmlns:xm=\"" + kXm + "\">" + sparkline("x14:", "xm:") + "</x14:sparklineGroups></ext>",
                 "", false}),
    [](const testing::TestParamInfo<Spelling>& info) {
      std::string n;
      for (const char* c = info.param.name; *c; ++c) n += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      return n;
    });

TEST(ExtensionList, ContainersFollowWhatTheyLose) {
  const std::string validations =
      "<ext uri=\"{CCE6A557-97BC-4b89-ADB6-D9C93CAAB3DF}\" xmlns:x14=\"" + std::string(kX14) +
      "\"><x14:dataValidations count=\"2\" xmlns:xm=\"" + kXm +
      "\"><x14:dataValidation type=\"list\"><x14:formula1><xm:f>$A$1:$A$3</xm:f></x14:formula1>"
      "<xm:sqref>C2:C3</xm:sqref></x14:dataValidation><x14:dataValidation type=\"list\"><x14:formula1>"
      "<xm:f>Other!$A$1:$A$3</xm:f></x14:formula1><xm:sqref>C5</xm:sqref></x14:dataValidation>"
      "</x14:dataValidations></ext><ext uri=\"{other}\"><kept/></ext>";
  // Column C goes: both validations go, and their extension; the other stays.
  const std::string gone = fixed(sheet(validations), cols(3, -1)).bytes;
  EXPECT_EQ(gone, sheet("<ext uri=\"{other}\"><kept/></ext>"));
  // Row 5 goes: one is left, and the count says so.
  const std::string one = fixed(sheet(validations), rows(5, -1)).bytes;
  EXPECT_NE(one.find("<x14:dataValidations count=\"1\""), std::string::npos) << one;
  EXPECT_EQ(one.find("Other!"), std::string::npos) << one;
  EXPECT_NE(one.find("<xm:f>$A$1:$A$3</xm:f></x14:formula1><xm:sqref>C2:C3</xm:sqref>"), std::string::npos) << one;
  // Row 1 goes: the source keeps what is left of it, the range moves up.
  const std::string top = fixed(sheet(validations), rows(1, -1)).bytes;
  EXPECT_NE(top.find("<xm:f>$A$1:$A$2</xm:f></x14:formula1><xm:sqref>C1:C2</xm:sqref>"), std::string::npos) << top;
  EXPECT_NE(top.find("<xm:f>Other!$A$1:$A$3</xm:f></x14:formula1><xm:sqref>C4</xm:sqref>"), std::string::npos)
      << top;
}

TEST(ExtensionList, OtherSheetsFollowOnlyWhereTheyNameTheEditedSheet) {
  const std::string part = sheet("<ext xmlns:x14=\"" + std::string(kX14) + "\"><x14:sparklineGroups xmlns:xm=\"" +
                                 kXm + "\">" + sparkline("x14:", "xm:") +
                                 "<x14:sparklineGroup><x14:sparklines><x14:sparkline><xm:f>A2:D2</xm:f><xm:sqref>F3"
                                 "</xm:sqref></x14:sparkline></x14:sparklines></x14:sparklineGroup>"
                                 "</x14:sparklineGroups></ext>");
  const PartRewrite r = on_whole_part(part, [&](ov::SheetXml& x) {
    return ov::shift_foreign_extension_refs(x, "Other", rows(1, 1), "Data");
  });
  ASSERT_EQ(r.kind, PartRewrite::Kind::Rewritten);
  // Data's cells moved; the sparklines stay on Other's F2 and F3, and the
  // one reading Other's own cells stays as it was.
  EXPECT_NE(r.bytes.find("<xm:f>Data!A3:D3</xm:f><xm:sqref>F2</xm:sqref>"), std::string::npos) << r.bytes;
  EXPECT_NE(r.bytes.find("<xm:f>A2:D2</xm:f><xm:sqref>F3</xm:sqref>"), std::string::npos) << r.bytes;
  // Data's own rows gone whole: its name stays before #REF!.
  const PartRewrite gone = on_whole_part(part, [&](ov::SheetXml& x) {
    return ov::shift_foreign_extension_refs(x, "Other", rows(2, -1), "Data");
  });
  EXPECT_NE(gone.bytes.find("<xm:f>Data!#REF!</xm:f><xm:sqref>F2</xm:sqref>"), std::string::npos) << gone.bytes;
}
