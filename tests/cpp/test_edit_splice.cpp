// Splices over one text: made in one pass whatever their order, one inside
// another left out, two that partly overlap refused; and the numbers and own
// children the rewrites that splice read.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "edit/splice.h"

namespace ov = movir::edit;

TEST(Splices, MadeByPlaceWithOneInsideAnotherLeftOut) {
  ov::Splices s;
  s.add(8, 9, "X");   // inside the one dropping [4, 12): goes with it
  s.add(0, 1, "<");
  s.add(4, 12, "");
  s.add(12, 12, "+");  // at the end of the one made: kept
  EXPECT_EQ(s.apply("0123456789abcdef"), std::optional<std::string>("<123+cdef"));
  ov::Splices same;
  same.add(2, 4, "A");
  same.add(2, 4, "B");  // the same bytes again: the first one stands
  EXPECT_EQ(same.apply("0123456"), std::optional<std::string>("01A456"));
}

TEST(Splices, TwoThatPartlyOverlapAreRefused) {
  ov::Splices s;
  s.add(2, 6, "A");
  s.add(4, 8, "B");
  EXPECT_FALSE(s.apply("0123456789"));
}

TEST(Splices, NumbersAndOwnChildren) {
  // A number between blanks, and one a parser reads through a reference or
  // beside a comment, which is written anew with the comment kept.
  const std::string plain = "<r> 12 </r>";
  const auto d = ov::read_digits(plain, 3, 7);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->value, 12u);
  ov::Splices s;
  ov::put_digits(s, *d, 15);
  EXPECT_EQ(s.apply(plain), std::optional<std::string>("<r> 15 </r>"));
  const std::string spelled = "<r>&#49;2<!-- c --></r>";
  const auto r = ov::read_digits(spelled, 3, spelled.size() - 4);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->value, 12u);
  ov::Splices t;
  ov::put_digits(t, *r, 3);
  EXPECT_EQ(t.apply(spelled), std::optional<std::string>("<r>3<!-- c --></r>"));
  EXPECT_FALSE(ov::read_digits("-1", 0, 2));
  EXPECT_FALSE(ov::read_digits("99999999999", 0, 11));

  // Only an element's own children: a "row" standing in another kept
  // element, or in one not kept, is none of its.
  const std::string text = "<a><row>1</row><b><row>2</row></b><c><row>3</row></c></a>";
  movir::ooxml::ElementWalk walk(text);
  const auto nodes = movir::ooxml::kept_elements(walk, [](const movir::ooxml::NamedElement& e) {
    return e.local == "a" || e.local == "c" || e.local == "row";
  });
  const std::size_t row = ov::child_of(nodes, 0, "row");
  ASSERT_NE(row, movir::ooxml::ElementNode::npos);
  EXPECT_EQ(ov::node_digits(text, nodes, row)->value, 1u);
  const std::size_t c = ov::child_of(nodes, 0, "c");
  ASSERT_NE(c, movir::ooxml::ElementNode::npos);
  EXPECT_EQ(ov::node_digits(text, nodes, ov::child_of(nodes, c, "row"))->value, 3u);
  EXPECT_EQ(ov::child_of(nodes, row, "row"), movir::ooxml::ElementNode::npos);
}
