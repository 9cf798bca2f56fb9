#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "util/cancel.h"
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

// ---------------------------------------------------------------- failures and stops

namespace {

using movir::cancel::Interrupted;
using movir::cancel::Scope;
using movir::cancel::Stop;

struct Boom {};

// A stop whose hook says "stop" from its `after`-th question on.
struct CountedStop {
  explicit CountedStop(int after) : after(after), stop(&CountedStop::ask, this) {}
  static bool ask(void* self) {
    auto* s = static_cast<CountedStop*>(self);
    return ++s->asked >= s->after;
  }
  int after;
  std::atomic<int> asked{0};
  Stop stop;
};

// Sleeps about `ms`, looking at the stop as a long piece of work would.
void busy(int ms) {
  for (int i = 0; i < ms; ++i) {
    movir::cancel::checkpoint();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

TEST(Pool, AThrowingBodyIsRethrownOnceTheOthersHaveEnded) {
  for (std::size_t n : {2u, 7u, 64u, 5000u}) {
    std::atomic<int> running{0}, late{0};
    std::atomic<bool> thrown{false};
    EXPECT_THROW(movir::pool::for_each_index(n,
                                             [&](std::size_t i) {
                                               running.fetch_add(1);
                                               if (thrown.load()) late.fetch_add(1);
                                               if (i == n / 2) {
                                                 thrown.store(true);
                                                 running.fetch_sub(1);
                                                 throw Boom{};
                                               }
                                               std::this_thread::sleep_for(std::chrono::microseconds(200));
                                               running.fetch_sub(1);
                                             }),
                 Boom)
        << n;
    // Nothing of the call runs after it returns, and once a body has thrown
    // at most the grains already claimed go on.
    EXPECT_EQ(running.load(), 0) << n;
    EXPECT_LT(late.load(), static_cast<int>(n)) << n;
  }
}

TEST(JobQueue, AThrowingJobDropsTheQueuedOnesAndReachesEveryWaiter) {
  for (std::size_t helpers : {0u, 3u}) {
    movir::pool::JobQueue jobs(helpers);
    auto held = std::make_shared<int>(0);
    std::atomic<int> ran{0};
    std::atomic<bool> thrown{false};
    jobs.post(0, [&thrown] {
      thrown.store(true);
      throw Boom{};
    });
    // Helpers may take these while the first job runs: none ends before it
    // throws, and each takes long enough that the failure is seen long before
    // all could have run.
    for (int i = 0; i < 100; ++i) jobs.post(1, [held, &ran, &thrown] {
      while (!thrown.load()) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      ran.fetch_add(1);
    });
    // A waiter whose condition never holds is not left waiting.
    EXPECT_THROW(jobs.help_until([] { return false; }), Boom) << helpers;
    EXPECT_THROW(jobs.help_until([] { return false; }), Boom) << helpers;
    jobs.settle([] { return false; });
    // The jobs that did not run are gone with what they held; later posts too.
    jobs.post(1, [held] {});
    EXPECT_EQ(held.use_count(), 1) << helpers;
    EXPECT_LT(ran.load(), 100) << helpers;
  }
}

TEST(OrderedWindow, AThrowingTaskIsRethrownByItsWait) {
  std::atomic<int> ran{0};
  movir::pool::OrderedWindow w(4, [&](std::size_t j, std::size_t) {
    ran.fetch_add(1);
    if (j == 2) throw Boom{};
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  });
  for (std::size_t j = 0; j < 4; ++j) w.launch(j);
  EXPECT_THROW(
      {
        for (std::size_t j = 0; j < 4; ++j) w.wait(j);
      },
      Boom);
}

TEST(TaskGroup, AThrowingTaskIsRethrownAndTheGroupCanBeDroppedUnwaited) {
  {
    movir::pool::TaskGroup g;
    std::atomic<int> ran{0};
    g.run([] { throw Boom{}; });
    for (int i = 0; i < 8; ++i) g.run([&] { ran.fetch_add(1); });
    EXPECT_THROW(g.wait(), Boom);
  }
  // Dropped without a wait, tasks not begun go with what they hold.
  auto held = std::make_shared<int>(0);
  {
    movir::pool::TaskGroup g;
    for (int i = 0; i < 64; ++i) g.run([held] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
  }
  EXPECT_EQ(held.use_count(), 1);
}

// The waiting thread asks its hook while it waits, and work on the pool sees
// the stop at its next checkpoint: each wait ends with Interrupted, well
// before the work would have ended.
TEST(Stop, EveryWaitOfTheOwnerEndsOnceItsHookSaysStop) {
  using Clock = std::chrono::steady_clock;
  const auto quick = [](Clock::time_point since) { return Clock::now() - since < std::chrono::seconds(2); };
  {
    CountedStop s(2);
    Scope owner(&s.stop, true);
    const auto t0 = Clock::now();
    EXPECT_THROW(movir::pool::for_each_index(8, [](std::size_t) { busy(5000); }), Interrupted);
    EXPECT_TRUE(quick(t0));
  }
  {
    CountedStop s(2);
    Scope owner(&s.stop, true);
    movir::pool::JobQueue jobs(2);
    std::atomic<bool> done{false};
    for (int i = 0; i < 3; ++i) jobs.post(0, [&] {
      busy(5000);
      done.store(true);
    });
    const auto t0 = Clock::now();
    EXPECT_THROW(jobs.help_until([&] { return done.load(); }), Interrupted);
    jobs.settle([&] { return done.load(); });
    EXPECT_TRUE(quick(t0));
  }
  {
    CountedStop s(2);
    Scope owner(&s.stop, true);
    const auto t0 = Clock::now();
    movir::pool::TaskGroup g;
    g.run([] { busy(5000); });
    EXPECT_THROW(g.wait(), Interrupted);
    EXPECT_TRUE(quick(t0));
  }
  {
    CountedStop s(3);
    Scope owner(&s.stop, true);
    const auto t0 = Clock::now();
    movir::pool::OrderedWindow w(2, [](std::size_t, std::size_t) { busy(5000); });
    w.launch(0);
    w.launch(1);
    EXPECT_THROW(w.wait(1), Interrupted);
    EXPECT_TRUE(quick(t0));
  }
}
