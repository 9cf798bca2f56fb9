#include "util/pool.h"

#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace movir::pool {

std::size_t concurrency() {
  int n = oneapi::tbb::this_task_arena::max_concurrency();
  return n > 0 ? static_cast<std::size_t>(n) : 4;
}

void for_each_index(std::size_t n, const std::function<void(std::size_t)>& body) {
  if (n == 0) return;
  if (n == 1) {
    body(0);
    return;
  }
  oneapi::tbb::parallel_for(std::size_t{0}, n, [&](std::size_t i) { body(i); });
}

void broadcast(const std::function<void()>& fn) {
  // oneTBB has no direct "every worker" primitive; observe each thread once by
  // running one task per slot until every distinct thread has been seen.
  const std::size_t slots = concurrency();
  std::vector<std::thread::id> seen(slots);
  std::atomic<std::size_t> count{0};
  std::mutex mu;
  oneapi::tbb::parallel_for(std::size_t{0}, slots * 4, [&](std::size_t) {
    auto id = std::this_thread::get_id();
    std::lock_guard<std::mutex> lock(mu);
    for (std::size_t i = 0; i < count.load(); ++i)
      if (seen[i] == id) return;
    if (count.load() < slots) {
      seen[count.load()] = id;
      count.fetch_add(1);
      fn();
    }
  });
}

struct TaskGroup::Impl {
  oneapi::tbb::task_group group;
};

TaskGroup::TaskGroup() : impl_(new Impl) {}

TaskGroup::~TaskGroup() {
  impl_->group.wait();
  delete impl_;
}

void TaskGroup::run(std::function<void()> task) { impl_->group.run(std::move(task)); }

void TaskGroup::wait() { impl_->group.wait(); }

}  // namespace movir::pool
