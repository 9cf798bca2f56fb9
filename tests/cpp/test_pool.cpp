#include <gtest/gtest.h>

#include <atomic>

#include "util/pool.h"

TEST(Pool, MapKeepsIndexOrder) {
  auto out = movir::pool::map_ordered<std::size_t>(10000, [](std::size_t i) { return i * i; });
  ASSERT_EQ(out.size(), 10000u);
  for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], i * i);
}

TEST(Pool, BroadcastReachesAtLeastTheCaller) {
  std::atomic<int> calls{0};
  movir::pool::broadcast([&] { calls.fetch_add(1); });
  EXPECT_GE(calls.load(), 1);
  EXPECT_LE(static_cast<std::size_t>(calls.load()), movir::pool::concurrency());
}
