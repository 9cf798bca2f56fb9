#include "util/pool.h"

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace movir::pool {

namespace {

constexpr std::size_t kMaxThreads = 1024;

// The thread count asked for by MOVIR_THREADS: a whole number from 1 to
// kMaxThreads, anything else ignored.
std::size_t threads_from_environment() {
  const char* text = std::getenv("MOVIR_THREADS");
  if (!text || !*text) return 0;
  std::size_t n = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return 0;
    n = n * 10 + static_cast<std::size_t>(*p - '0');
    if (n > kMaxThreads) return 0;
  }
  return n;
}

// With MOVIR_THREADS set, every parallel step runs in an arena of exactly that
// many threads, whatever the machine has: the paths chosen by core count can
// then be run on any machine. Without it the pool is oneTBB's own arena, sized
// to the processors this process may run on. Made once, on first use (the
// module asks for it when it is imported), and never changed or destroyed:
// threads may still be leaving it while the process exits.
struct Arena {
  std::size_t threads = 0;  // 0: oneTBB's own arena
  oneapi::tbb::global_control* control = nullptr;
  oneapi::tbb::task_arena* arena = nullptr;
};

const Arena& arena() {
  static const Arena made = [] {
    Arena a;
    a.threads = threads_from_environment();
    if (a.threads) {
      // Workers beyond the machine's processors must be allowed explicitly.
      a.control = new oneapi::tbb::global_control(oneapi::tbb::global_control::max_allowed_parallelism, a.threads);
      a.arena = new oneapi::tbb::task_arena(static_cast<int>(a.threads), 1);
    }
    return a;
  }();
  return made;
}

// Runs fn inside the pool's arena.
template <class F>
decltype(auto) in_arena(F&& fn) {
  const Arena& a = arena();
  if (!a.arena) return fn();
  return a.arena->execute(std::forward<F>(fn));
}

}  // namespace

std::size_t concurrency() {
  if (const Arena& a = arena(); a.threads) return a.threads;
  int n = oneapi::tbb::this_task_arena::max_concurrency();
  return n > 0 ? static_cast<std::size_t>(n) : 4;
}

void for_each_index(std::size_t n, const std::function<void(std::size_t)>& body) {
  if (n == 0) return;
  if (n == 1) {
    body(0);
    return;
  }
  in_arena([&] { oneapi::tbb::parallel_for(std::size_t{0}, n, [&](std::size_t i) { body(i); }); });
}

void broadcast(const std::function<void()>& fn) {
  // oneTBB has no direct "every worker" primitive; observe each thread once by
  // running one task per slot until every distinct thread has been seen.
  const std::size_t slots = concurrency();
  std::vector<std::thread::id> seen(slots);
  std::atomic<std::size_t> count{0};
  std::mutex mu;
  in_arena([&] { oneapi::tbb::parallel_for(std::size_t{0}, slots * 4, [&](std::size_t) {
    auto id = std::this_thread::get_id();
    std::lock_guard<std::mutex> lock(mu);
    for (std::size_t i = 0; i < count.load(); ++i)
      if (seen[i] == id) return;
    if (count.load() < slots) {
      seen[count.load()] = id;
      count.fetch_add(1);
      fn();
    }
  }); });
}

struct TaskGroup::Impl {
  oneapi::tbb::task_group group;
};

TaskGroup::TaskGroup() : impl_(new Impl) {}

TaskGroup::~TaskGroup() {
  in_arena([&] { impl_->group.wait(); });
  delete impl_;
}

void TaskGroup::run(std::function<void()> task) {
  in_arena([&] { impl_->group.run(std::move(task)); });
}

void TaskGroup::wait() {
  in_arena([&] { impl_->group.wait(); });
}

struct OrderedWindow::Impl {
  static constexpr std::uint8_t kPending = 0, kRunning = 1, kDone = 2;
  struct Slot {
    std::atomic<std::uint8_t> state{kDone};
    std::size_t task = 0;
    oneapi::tbb::task_group group;  // the tasks launched into this slot
  };
  explicit Impl(std::size_t n, std::function<void(std::size_t, std::size_t)> fn)
      : slots(new Slot[n]), count(n), run(std::move(fn)) {}
  std::unique_ptr<Slot[]> slots;
  std::size_t count;
  std::function<void(std::size_t, std::size_t)> run;
  std::mutex mu;
  std::exception_ptr failure;

  // Runs the slot's task when nobody has started it; true when it did.
  bool claim(std::size_t slot) {
    Slot& s = slots[slot];
    std::uint8_t pending = kPending;
    if (!s.state.compare_exchange_strong(pending, kRunning, std::memory_order_acq_rel)) return false;
    try {
      run(s.task, slot);
    } catch (...) {
      std::lock_guard<std::mutex> lock(mu);
      if (!failure) failure = std::current_exception();
    }
    s.state.store(kDone, std::memory_order_release);
    return true;
  }
};

OrderedWindow::OrderedWindow(std::size_t window, std::function<void(std::size_t, std::size_t)> run)
    : impl_(new Impl(window == 0 ? 1 : window, std::move(run))) {}

OrderedWindow::~OrderedWindow() {
  for (std::size_t i = 0; i < impl_->count; ++i) {
    std::uint8_t pending = Impl::kPending;
    impl_->slots[i].state.compare_exchange_strong(pending, Impl::kDone);
  }
  in_arena([&] {
    for (std::size_t i = 0; i < impl_->count; ++i) impl_->slots[i].group.wait();
  });
  delete impl_;
}

std::size_t OrderedWindow::window() const { return impl_->count; }

void OrderedWindow::launch(std::size_t j) {
  const std::size_t slot = j % impl_->count;
  impl_->slots[slot].task = j;
  impl_->slots[slot].state.store(Impl::kPending, std::memory_order_release);
  Impl* impl = impl_;
  in_arena([&] { impl->slots[slot].group.run([impl, slot] { impl->claim(slot); }); });
}

bool OrderedWindow::done(std::size_t j) const {
  return impl_->slots[j % impl_->count].state.load(std::memory_order_acquire) == Impl::kDone;
}

void OrderedWindow::wait(std::size_t j) {
  Impl& m = *impl_;
  const std::size_t slot = j % m.count;
  m.claim(slot);
  while (m.slots[slot].state.load(std::memory_order_acquire) != Impl::kDone) {
    bool helped = false;
    for (std::size_t i = 0; i < m.count; ++i) helped = m.claim(i) || helped;
    if (helped) continue;
    // Another thread runs it, within the slot's group: waiting for the group
    // lends this thread to the pool's other work meanwhile.
    in_arena([&] { m.slots[slot].group.wait(); });
  }
  std::exception_ptr failure;
  {
    std::lock_guard<std::mutex> lock(m.mu);
    failure = m.failure;
  }
  if (failure) std::rethrow_exception(failure);
}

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

void JobQueue::run_popped(Item& item, std::unique_lock<std::mutex>& lock) {
  lock.unlock();
  item.job();
  item.job = nullptr;  // the job's captures go before the counters say it is done
  lock.lock();
  --running_;
  ++epoch_;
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
    run_popped(item, lock);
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
      run_popped(item, lock);
      lock.unlock();
      cv_.notify_all();
      continue;
    }
    cv_.wait(lock, [&] { return epoch_ != seen || (!heap_.empty() && heap_.front().key < below); });
  }
}

}  // namespace movir::pool
