// The sweep that finds overlapping rectangles, held against comparing every
// pair, and the order it reports pairs in.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "ooxml/overlap.h"

using namespace movir::ooxml;

namespace {

using Key = std::pair<bool, std::size_t>;  // list, index
using Pair = std::pair<Key, Key>;          // unordered: smaller key first

Pair unordered(OverlapItem a, OverlapItem b) {
  Key x{a.second, a.index}, y{b.second, b.index};
  return x < y ? Pair{x, y} : Pair{y, x};
}

bool meet(const A1Area& a, const A1Area& b) {
  return a.top <= b.bottom && b.top <= a.bottom && a.left <= b.right && b.left <= a.right;
}

std::vector<A1Area> random_ranges(std::mt19937& rng, std::size_t n, std::uint32_t rows, std::uint32_t cols,
                                    std::uint32_t most) {
  std::uniform_int_distribution<std::uint32_t> row(1, rows), col(1, cols), extent(0, most);
  std::vector<A1Area> out;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t r = row(rng), c = col(rng);
    out.push_back({r, c, r + extent(rng), c + extent(rng)});
  }
  return out;
}

// Every pair within the first list and across the lists, each once; none
// within the second list.
TEST(Overlap, FindsExactlyThePairsThatMeet) {
  std::mt19937 rng(20240607);
  struct Shape {
    std::size_t first, second;
    std::uint32_t rows, cols, most;
  };
  // Small crowded sheets, and a long one whose closed rectangles are
  // dropped from the tree many times over.
  for (const Shape& s : {Shape{40, 60, 12, 12, 4}, Shape{0, 50, 10, 10, 3}, Shape{30, 0, 8, 30, 6},
                         Shape{1500, 2500, 4000, 300, 8}}) {
    const auto first = random_ranges(rng, s.first, s.rows, s.cols, s.most);
    const auto second = random_ranges(rng, s.second, s.rows, s.cols, s.most);
    std::set<Pair> want;
    for (std::size_t i = 0; i < first.size(); ++i) {
      for (std::size_t j = i + 1; j < first.size(); ++j)
        if (meet(first[i], first[j])) want.insert(unordered({false, i}, {false, j}));
      for (std::size_t j = 0; j < second.size(); ++j)
        if (meet(first[i], second[j])) want.insert(unordered({false, i}, {true, j}));
    }
    std::vector<Pair> got;
    for_each_overlap(first, second, [&](OverlapItem a, OverlapItem b) {
      got.push_back(unordered(a, b));
      return true;
    });
    const std::set<Pair> distinct(got.begin(), got.end());
    EXPECT_EQ(distinct.size(), got.size()) << "a pair reported twice";
    EXPECT_EQ(distinct, want) << s.first << " + " << s.second;
  }
}

// By first row, ties in the order given; the earlier ones of one pair in the
// order they were met.
TEST(Overlap, ReportsInTheOrderRectanglesAreMet) {
  const std::vector<A1Area> first{{3, 3, 4, 4}, {1, 1, 3, 3}, {1, 1, 5, 1}, {3, 1, 3, 3}};
  const std::vector<A1Area> second{{2, 1, 2, 1}};
  std::vector<std::tuple<bool, std::size_t, bool, std::size_t>> got;
  for_each_overlap(first, second, [&](OverlapItem a, OverlapItem b) {
    got.emplace_back(a.second, a.index, b.second, b.index);
    return true;
  });
  // Met: first[1] and first[2] (row 1), second[0] (row 2), first[0] and first[3] (row 3).
  const decltype(got) want{{false, 1, false, 2}, {false, 1, true, 0}, {false, 2, true, 0}, {false, 1, false, 0},
                           {false, 1, false, 3}, {false, 2, false, 3}, {false, 0, false, 3}};
  EXPECT_EQ(got, want);

  // Stopped at the first pair, or at the fourth: the pairs before are the
  // ones met first.
  for (std::size_t stop : {std::size_t{1}, std::size_t{4}}) {
    decltype(got) head;
    for_each_overlap(first, second, [&](OverlapItem a, OverlapItem b) {
      head.emplace_back(a.second, a.index, b.second, b.index);
      return head.size() < stop;
    });
    EXPECT_EQ(head, decltype(got)(want.begin(), want.begin() + stop));
  }
}

// 16,384 one-column rectangles side by side the height of the sheet's top,
// and 200,000 two-column merges below: each merge meets two of them. A
// comparison with every rectangle open beside it would take billions of
// steps here.
TEST(Overlap, ManyRectanglesSideBySideCostLittle) {
  std::vector<A1Area> columns;
  for (std::uint32_t c = 1; c <= 16384; ++c) columns.push_back({1, c, 1000, c});
  std::vector<A1Area> merges;
  for (std::uint32_t i = 0; i < 200000; ++i) {
    const std::uint32_t row = 1 + i % 1000, col = 1 + (i * 7) % 16383;
    merges.push_back({row, col, row, col + 1});
  }
  std::size_t pairs = 0;
  for_each_overlap(columns, merges, [&](OverlapItem, OverlapItem) {
    ++pairs;
    return true;
  });
  EXPECT_EQ(pairs, 2 * merges.size());
}

}  // namespace
