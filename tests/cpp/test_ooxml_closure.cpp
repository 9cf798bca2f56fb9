#include <gtest/gtest.h>

#include <string>

#include "ooxml/closure.h"

using namespace movir::ooxml;

namespace {

// The part's error text, or "" when the part holds together.
std::string verdict(std::string_view text) {
  auto e = check_part_closed("p.xml", text);
  return e ? e->text() : "";
}

}  // namespace

TEST(PartClosure, RootsThatClose) {
  const char* whole[] = {
      "<a/>",
      "<a></a>",
      "<?xml version=\"1.0\"?>\n<!-- x < y --><a>text</a>\r\n",
      "\xEF\xBB\xBF<a x=\"1 > 0\"><b/></a>",
      "<x:a xmlns:x=\"u\"><x:b/></x:a>",
      "<a></a >",
      "<a></a\n>\n<!-- after -->\n<?pi after?>\t ",
      "<!DOCTYPE a><a><![CDATA[</a>]]></a>",
      "<a/><!-- trailing -->",
      // Bytes after the root's end are not read, so they are not refused.
      "<a></a>tail",
      "<a/><b/>",
      "<a></a><!-- cut",
      // Instructions whose names only begin like the declaration's.
      "<?xml-stylesheet href=\"s\"?><a/>",
      "<?xm ?><a/>",
  };
  for (const char* t : whole) EXPECT_EQ(verdict(t), "") << t;
}

TEST(PartClosure, CutOrBrokenRoots) {
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "is cut at byte 0 (no root element)"},
      {"  \n", "is cut at byte 3 (no root element)"},
      {"<?xml version=\"1.0\"", "is cut at byte 19 (the XML declaration is not closed)"},
      {"<?xml version=\"1.0\"?><!-- note", "is cut at byte 30 (no root element)"},
      {"<a x=\"1", "is cut at byte 7 (<a> is not closed)"},
      {"<a><b/>", "is cut at byte 7 (<a> is not closed)"},
      {"<a><b/></", "is cut at byte 9 (<a> is not closed)"},
      {"<a><b/></a", "is cut at byte 10 (<a> is not closed)"},
      {"<a><b/></b>", "is cut at byte 11 (<a> is not closed)"},
      {"<x:a><x:b/></a>", "is cut at byte 15 (<x:a> is not closed)"},
      {"<a></a/>", "is broken at byte 3 (<a> is not closed)"},
      {"</a>", "is broken at byte 0 (no root element)"},
      // A declaration cut short takes in the root's start tag.
      {"<?xml version=\"1.0\"\n<a></a>", "is broken at byte 20 (the XML declaration is not closed)"},
      // So does one cut short of its name, as every reader says it.
      {"<?xm", "is cut at byte 4 (the XML declaration is not closed)"},
      {"<?xm<a></a>", "is broken at byte 4 (the XML declaration is not closed)"},
      {"<?xm\n<a></a>", "is broken at byte 5 (the XML declaration is not closed)"},
      {"<?x ", "is cut at byte 4 (the XML declaration is not closed)"},
      {std::string("\xFE\xFF\0<\0a\0/\0>", 10), "is broken at byte 0 (UTF-16 text is not read)"},
  };
  for (const auto& c : cases) EXPECT_EQ(verdict(c.text), "format error: p.xml " + c.error) << c.text;
}

