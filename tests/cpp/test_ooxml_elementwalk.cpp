// The element walk with its end tags: where each kept element ends and the
// kept element it stands directly in, with comments, sections and
// instructions passed over and a text read in two stretches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ooxml/elementwalk.h"

using movir::ooxml::ElementNode;
using movir::ooxml::ElementWalk;
using movir::ooxml::kept_elements;
using movir::ooxml::NamedElement;

TEST(ElementWalk, KeptElementsEndWhereTheirEndTagsStand) {
  const std::string t =
      "<w xmlns:x=\"X\"><!-- <x:a> --><x:a k='>'><![CDATA[</x:a>]]><x:b/><?p </x:a>?><o><x:a>in</x:a></o></x:a>"
      "<x:a/></w>";
  ElementWalk walk(t);
  const auto nodes = kept_elements(walk, [](const NamedElement& e) { return e.local == "a" || e.local == "b"; });
  ASSERT_EQ(nodes.size(), 4u);
  const ElementNode& outer = nodes[0];
  EXPECT_EQ(outer.element.ns, "X");
  EXPECT_EQ(t.substr(outer.element.lt, outer.end - outer.element.lt).substr(0, 14), "<x:a k='>'><![");
  EXPECT_EQ(t.substr(outer.close, 6), "</x:a>");
  EXPECT_EQ(outer.end, t.rfind("</x:a>") + 6);
  EXPECT_EQ(nodes[1].local(), "b");
  EXPECT_EQ(nodes[1].parent, 0u);
  EXPECT_EQ(nodes[1].close, nodes[1].body);  // closes itself
  // Inside an element not kept: it stands directly in none of the kept ones.
  EXPECT_EQ(t.substr(nodes[2].body, nodes[2].close - nodes[2].body), "in");
  EXPECT_EQ(nodes[2].parent, ElementNode::npos);
  EXPECT_TRUE(nodes[3].closed());
}

TEST(ElementWalk, AStretchGoesOnWithTheElementsOpenBeforeIt) {
  // The text after a worksheet's cell data, walked with its head: the end
  // tag of the cell data closes the element the head left open, and is no
  // end of a kept element.
  ElementWalk walk("<w xmlns:x=\"X\"><d>");
  while (walk.next_tag()) {
  }
  EXPECT_EQ(walk.depth(), 2u);
  const std::string tail = "</d><x:e><x:f>1</x:f></x:e></w>";
  walk.go_on_in(tail);
  const auto nodes = kept_elements(walk, [](const NamedElement& e) { return e.ns == "X"; });
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[1].parent, 0u);
  EXPECT_EQ(tail.substr(nodes[0].element.lt, nodes[0].end - nodes[0].element.lt), "<x:e><x:f>1</x:f></x:e>");
  EXPECT_EQ(walk.depth(), 0u);
}
