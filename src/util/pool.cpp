#include "util/pool.h"

#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include <algorithm>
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

namespace {
// A min-heap on (key, seq).
struct Later {
  template <class T>
  bool operator()(const T& a, const T& b) const {
    return a.key != b.key ? a.key > b.key : a.seq > b.seq;
  }
};
}  // namespace

JobQueue::JobQueue(std::size_t helpers) : max_helpers_(helpers) {}

JobQueue::~JobQueue() {
  help_until([this] {
    std::lock_guard<std::mutex> lock(mu_);
    return heap_.empty() && running_ == 0;
  });
  group_.wait();
}

bool JobQueue::pop_locked(Item& item) {
  if (heap_.empty()) return false;
  std::pop_heap(heap_.begin(), heap_.end(), Later{});
  item = std::move(heap_.back());
  heap_.pop_back();
  ++running_;
  return true;
}

void JobQueue::post(std::uint64_t key, std::function<void()> job) {
  bool spawn = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    heap_.push_back(Item{key, seq_++, std::move(job)});
    std::push_heap(heap_.begin(), heap_.end(), Later{});
    ++epoch_;
    if (helpers_ < max_helpers_) {
      ++helpers_;
      spawn = true;
    }
  }
  cv_.notify_all();
  if (spawn) group_.run([this] { run_helper(); });
}

void JobQueue::run_helper() {
  std::unique_lock<std::mutex> lock(mu_);
  Item item;
  while (pop_locked(item)) {
    lock.unlock();
    item.job();
    item.job = nullptr;
    lock.lock();
    --running_;
    ++epoch_;
    cv_.notify_all();
  }
  --helpers_;
}

void JobQueue::notify() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++epoch_;
  }
  cv_.notify_all();
}

void JobQueue::help_until(const std::function<bool()>& done, std::uint64_t below) {
  for (;;) {
    std::uint64_t seen;
    {
      std::lock_guard<std::mutex> lock(mu_);
      seen = epoch_;
    }
    if (done()) return;
    std::unique_lock<std::mutex> lock(mu_);
    Item item;
    if (!heap_.empty() && heap_.front().key < below && pop_locked(item)) {
      lock.unlock();
      item.job();
      item.job = nullptr;
      lock.lock();
      --running_;
      ++epoch_;
      lock.unlock();
      cv_.notify_all();
      continue;
    }
    cv_.wait(lock, [&] { return epoch_ != seen || (!heap_.empty() && heap_.front().key < below); });
  }
}

}  // namespace movir::pool
