#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <vector>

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

TEST(JobQueue, RunsLowestKeyFirstAndLeavesLaterKeysToOthers) {
  std::vector<int> order;
  {
    movir::pool::JobQueue jobs(0);  // no workers: jobs run only where they are waited for
    for (int key : {5, 1, 3, 1, 9}) jobs.post(key, [&order, key] { order.push_back(key * 10); });
    bool two_done = false;
    jobs.post(2, [&] { two_done = true; });
    // Jobs run in key order until the condition holds.
    jobs.help_until([&] { return two_done; });
    EXPECT_EQ(order, (std::vector<int>{10, 10}));
    // Waiting with a bound runs nothing at or past it, however long it waits
    // for nothing.
    jobs.help_until([&] { return order.size() == 3; }, 4);
    EXPECT_EQ(order, (std::vector<int>{10, 10, 30}));
  }  // the rest run before the queue goes
  EXPECT_EQ(order, (std::vector<int>{10, 10, 30, 50, 90}));
}

TEST(JobQueue, WaitersSeeJobsPostedByJobsOnEveryWorker) {
  for (std::size_t helpers : {0u, 1u, 7u}) {
    std::atomic<int> done{0};
    movir::pool::JobQueue jobs(helpers);
    // Each job posts two more until 1,023 have run.
    std::function<void(int)> spawn = [&](int depth) {
      done.fetch_add(1);
      if (depth < 9)
        for (int i = 0; i < 2; ++i) jobs.post(static_cast<std::uint64_t>(depth), [&, depth] { spawn(depth + 1); });
    };
    jobs.post(0, [&] { spawn(0); });
    jobs.help_until([&] { return done.load() == 1023; });
    EXPECT_EQ(done.load(), 1023) << helpers;
  }
}
