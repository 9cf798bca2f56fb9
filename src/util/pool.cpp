#include "util/pool.h"

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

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

// The processors this process may run on (oneTBB follows the affinity
// mask; 4 when unknown).
std::size_t processors() {
  const int n = oneapi::tbb::this_task_arena::max_concurrency();
  return n > 0 ? static_cast<std::size_t>(n) : 4;
}

// The pool's size, settled once, on first use (the module asks for it when it
// is imported): MOVIR_THREADS, whatever the machine has, so that the paths
// chosen by core count can be run on any machine; otherwise the processors.
std::size_t pool_threads() {
  static const std::size_t n = [] {
    const std::size_t asked = threads_from_environment();
    return asked ? asked : processors();
  }();
  return n;
}

// Set on a thread that runs its parallel steps alone (OneThread).
thread_local int t_alone = 0;

// How long a waiting thread sleeps before it looks at its call's stop again.
constexpr std::chrono::milliseconds kWaitSlice{20};
// How long start() waits for every worker to come before it goes on without
// those that have not.
constexpr std::chrono::seconds kStartWait{5};

// The workers: oneTBB's, in an arena of the pool's size with one slot kept
// for the thread that waits for a step (it runs its share), taking the
// functions handed to them. Nothing ever waits for a worker to become free:
// every step's own thread runs what nobody has begun (see the classes below),
// so a function handed over may run late, or never, without holding anything
// up.
//
// oneTBB starts its threads when work first asks for them, some from inside
// its other threads, where a thread that cannot be had ends the process. So
// start() has every worker started at once, by the thread that calls it (the
// module does when it is imported), each then touching the thread storage
// its work uses (the module's own and the C++ run-time's, which an exception
// needs): that storage is allocated on a thread's first touch, and under
// memory pressure nothing could report its failure. Started workers stay
// for the life of the process. Never destroyed: workers may still be running
// while the process exits.
class Workers {
 public:
  static Workers& instance() {
    static Workers* const w = new Workers;
    return *w;
  }

  // Throws std::bad_alloc when the workers cannot be started.
  void start() {
    std::lock_guard<std::mutex> lock(start_mu_);
    if (started_) return;
    const std::size_t threads = pool_threads();
    try {
      if (!arena_) {
        // Workers beyond the machine's processors must be allowed explicitly.
        if (threads > processors())
          control_ = new oneapi::tbb::global_control(oneapi::tbb::global_control::max_allowed_parallelism, threads);
        arena_ = new oneapi::tbb::task_arena(static_cast<int>(threads), 1);
        arena_->initialize();
      }
      gather(threads - 1);
    } catch (...) {
      throw std::bad_alloc();  // no thread to be had: its stack, its memory
    }
    started_ = true;
  }

  // Throws std::bad_alloc when the pool cannot take fn.
  void post(std::function<void()> fn) {
    start();
    try {
      arena_->enqueue([fn = std::move(fn)] {
        try {
          fn();
        } catch (...) {
          // Handed-over functions report their own failures.
        }
      });
    } catch (...) {
      throw std::bad_alloc();
    }
  }

 private:
  // Holds a task on each of `workers` threads until all have come (or
  // kStartWait has passed), so that oneTBB starts that many.
  void gather(std::size_t workers) {
    if (workers == 0) return;
    struct Gate {
      std::mutex mu;
      std::condition_variable cv;
      std::size_t arrived = 0;
      bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    for (std::size_t i = 0; i < workers; ++i)
      arena_->enqueue([gate, workers] {
        (void)cancel::current();
        (void)std::uncaught_exceptions();
        std::unique_lock<std::mutex> lock(gate->mu);
        ++gate->arrived;
        gate->cv.notify_all();
        gate->cv.wait(lock, [&] { return gate->open || gate->arrived >= workers; });
      });
    std::unique_lock<std::mutex> lock(gate->mu);
    gate->cv.wait_for(lock, kStartWait, [&] { return gate->arrived >= workers; });
    gate->open = true;
    gate->cv.notify_all();
  }

  std::mutex start_mu_;
  bool started_ = false;
  oneapi::tbb::global_control* control_ = nullptr;
  oneapi::tbb::task_arena* arena_ = nullptr;
};

// Hands fn to the pool's workers; it never runs on the calling thread, and it
// must not throw. Throws std::bad_alloc when the pool cannot take it. On a
// thread that runs alone, or in a pool of one, nothing is handed over: the
// step's waits run it.
template <class F>
void spawn(F&& fn) {
  if (t_alone || pool_threads() < 2) return;
  Workers::instance().post(std::function<void()>(std::forward<F>(fn)));
}

// Runs fn with `stop` current on this thread, unless it already is (the
// waiting thread running work of its own call keeps asking its hook).
template <class F>
void with_stop(cancel::Stop* stop, F&& fn) {
  if (cancel::current() == stop) {
    fn();
    return;
  }
  cancel::Scope scope(stop, false);
  fn();
}

// Runs fn as work of the call that owns `stop`, looking at the stop first;
// what fn throws is handed back, for the step to end with.
template <class F>
std::exception_ptr run_for(cancel::Stop* stop, F&& fn) noexcept {
  try {
    with_stop(stop, [&] {
      cancel::checkpoint();
      fn();
    });
    return nullptr;
  } catch (...) {
    return std::current_exception();
  }
}

// Sleeps on cv until pred() holds, looking at the call's stop every slice;
// `stopped()` is called (lock held) once the stop is asked for, and the wait
// goes on until pred() holds.
template <class Pred, class Stopped>
void wait_looking(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Pred pred, Stopped stopped) {
  bool told = false;
  while (!pred()) {
    if (cv.wait_for(lock, kWaitSlice, pred)) return;
    if (told) continue;
    lock.unlock();
    const bool stop = cancel::poll();
    lock.lock();
    if (stop) {
      told = true;
      stopped();
    }
  }
}

std::exception_ptr interrupted() { return std::make_exception_ptr(cancel::Interrupted{}); }

// One for_each_index: the indices are claimed a grain at a time by the
// calling thread and by helpers on the pool. Shared with helpers the pool
// may begin after the call has returned, which then find nothing to claim.
struct IndexRun {
  IndexRun(std::size_t n, std::size_t grain, const std::function<void(std::size_t)>& body, cancel::Stop* stop)
      : n(n), grain(grain), body(&body), stop(stop) {}
  const std::size_t n, grain;
  const std::function<void(std::size_t)>* body;  // used only while an index can be claimed
  cancel::Stop* const stop;
  std::mutex mu;
  std::condition_variable cv;
  // Under mu:
  std::size_t next = 0;
  std::size_t running = 0;  // grains being run
  std::exception_ptr failure;

  void fail(std::exception_ptr e) {
    if (!failure) failure = std::move(e);
  }
  bool claim(std::size_t& first, std::size_t& last) {
    std::lock_guard<std::mutex> lock(mu);
    if (failure || next >= n) return false;
    first = next;
    last = std::min(n, next + grain);
    next = last;
    ++running;
    return true;
  }
  void drain() {
    std::size_t first = 0, last = 0;
    while (claim(first, last)) {
      std::exception_ptr e = run_for(cancel::current(), [&] {
        for (std::size_t i = first; i < last; ++i) (*body)(i);
      });
      std::lock_guard<std::mutex> lock(mu);
      if (e) fail(std::move(e));
      if (--running == 0) cv.notify_all();
    }
  }
};

}  // namespace

std::size_t concurrency() { return t_alone ? 1 : pool_threads(); }

void start() { Workers::instance().start(); }

OneThread::OneThread() { ++t_alone; }
OneThread::~OneThread() { --t_alone; }

void for_each_index(std::size_t n, const std::function<void(std::size_t)>& body) {
  if (n == 0) return;
  cancel::checkpoint();
  const std::size_t threads = std::min(n, concurrency());
  if (threads < 2) {
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) cancel::checkpoint();
      body(i);
    }
    return;
  }
  // A few grains per thread keep them all busy to the end; indices that cost
  // little are not claimed one by one.
  const std::size_t grain = std::max<std::size_t>(1, n / (threads * 8));
  auto run = std::make_shared<IndexRun>(n, grain, body, cancel::current());
  try {
    for (std::size_t h = 1; h < threads; ++h)
      spawn([run] {
        cancel::Scope scope(run->stop, false);
        run->drain();
      });
  } catch (...) {
    std::lock_guard<std::mutex> lock(run->mu);
    run->fail(std::current_exception());
  }
  run->drain();
  std::unique_lock<std::mutex> lock(run->mu);
  wait_looking(lock, run->cv, [&] { return run->running == 0; }, [&] { run->fail(interrupted()); });
  if (run->failure) std::rethrow_exception(run->failure);
}

void broadcast(const std::function<void()>& fn) {
  // One task per worker, each held until all have arrived so that no worker
  // takes two; the caller runs fn as well. Workers busy with long work that
  // have not arrived within a second are left out rather than waited for.
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    std::size_t expected = 0, arrived = 0, running = 0;
    bool closed = false;  // no more arrivals: the caller has moved on
    std::exception_ptr failure;  // the first fn threw, or the pool's
  };
  auto gate = std::make_shared<Gate>();
  gate->expected = concurrency() - 1;
  std::size_t spawned = 0;
  try {
    for (; spawned < gate->expected; ++spawned) {
      spawn([gate, &fn] {
        std::unique_lock<std::mutex> lock(gate->mu);
        if (gate->closed) return;
        ++gate->arrived;
        ++gate->running;
        gate->cv.notify_all();
        gate->cv.wait(lock, [&] { return gate->arrived == gate->expected || gate->closed; });
        lock.unlock();
        std::exception_ptr e = run_for(cancel::current(), fn);
        lock.lock();
        if (e && !gate->failure) gate->failure = std::move(e);
        --gate->running;
        gate->cv.notify_all();
      });
    }
  } catch (...) {
    std::lock_guard<std::mutex> lock(gate->mu);
    gate->failure = std::current_exception();
    gate->expected = spawned;
  }
  std::exception_ptr mine = run_for(cancel::current(), fn);
  std::unique_lock<std::mutex> lock(gate->mu);
  gate->cv.notify_all();
  gate->cv.wait_for(lock, std::chrono::seconds(1), [&] { return gate->arrived == gate->expected; });
  gate->closed = true;
  gate->cv.notify_all();
  gate->cv.wait(lock, [&] { return gate->running == 0; });
  if (mine) std::rethrow_exception(mine);
  if (gate->failure) std::rethrow_exception(gate->failure);
}

// ---------------------------------------------------------------- TaskGroup

struct TaskGroup::Impl {
  static constexpr int kPending = 0, kRunning = 1, kDone = 2;
  struct Task {
    std::function<void()> fn;
    cancel::Stop* stop = nullptr;
    int state = kPending;  // under the group's mu
  };
  std::mutex mu;
  std::condition_variable cv;
  // Under mu:
  std::vector<std::shared_ptr<Task>> tasks;  // started and not yet waited for
  std::size_t running = 0;
  std::exception_ptr failure;

  // Runs the task when nobody has begun it.
  void claim(Task& t) {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (t.state != kPending) return;
      t.state = kRunning;
      ++running;
    }
    std::exception_ptr e = run_for(t.stop, t.fn);
    std::function<void()> fn = std::move(t.fn);
    fn = nullptr;  // the task's captures go before it counts as done
    std::lock_guard<std::mutex> lock(mu);
    if (e && !failure) failure = std::move(e);
    t.state = kDone;
    if (--running == 0) cv.notify_all();
  }
  // Drops the tasks nobody has begun (lock held); their captures are handed
  // back, to go once the lock is released.
  std::vector<std::function<void()>> drop_pending() {
    std::vector<std::function<void()>> dropped;
    for (auto& t : tasks)
      if (t->state == kPending) {
        t->state = kDone;
        dropped.push_back(std::move(t->fn));
      }
    return dropped;
  }
};

TaskGroup::TaskGroup() : impl_(std::make_shared<Impl>()) {}

TaskGroup::~TaskGroup() {
  Impl& g = *impl_;
  std::vector<std::function<void()>> dropped;
  {
    std::unique_lock<std::mutex> lock(g.mu);
    try {
      dropped = g.drop_pending();
    } catch (...) {
      // No room to hand them back: they go with the group, once the pool is done with it.
    }
    g.tasks.clear();
    // The running ones hear of a stop at their next checkpoint.
    wait_looking(lock, g.cv, [&] { return g.running == 0; }, [] {});
  }
}

void TaskGroup::run(std::function<void()> task) {
  auto t = std::make_shared<Impl::Task>();
  t->fn = std::move(task);
  t->stop = cancel::current();
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->tasks.push_back(t);
  }
  // Should the pool not take it, wait() runs it (or the destructor drops it).
  spawn([g = impl_, t] { g->claim(*t); });
}

void TaskGroup::wait() {
  Impl& g = *impl_;
  std::vector<std::shared_ptr<Impl::Task>> tasks;
  {
    std::lock_guard<std::mutex> lock(g.mu);
    tasks = g.tasks;
  }
  for (auto& t : tasks) {
    {
      std::lock_guard<std::mutex> lock(g.mu);
      if (g.failure) break;
    }
    g.claim(*t);
  }
  std::unique_lock<std::mutex> lock(g.mu);
  wait_looking(lock, g.cv, [&] { return g.running == 0; }, [&] {
    if (!g.failure) g.failure = interrupted();
  });
  std::vector<std::function<void()>> dropped = g.drop_pending();
  g.tasks.clear();
  std::exception_ptr e = std::exchange(g.failure, nullptr);
  lock.unlock();
  dropped.clear();
  if (e) std::rethrow_exception(e);
}

// ---------------------------------------------------------------- OrderedWindow

struct OrderedWindow::Impl {
  static constexpr std::uint8_t kPending = 0, kRunning = 1, kDone = 2;
  struct Slot {
    std::atomic<std::uint8_t> state{kDone};
    std::size_t task = 0;
  };
  Impl(std::size_t n, std::function<void(std::size_t, std::size_t)> fn)
      : slots(new Slot[n]), count(n), run(std::move(fn)) {}
  std::unique_ptr<Slot[]> slots;
  std::size_t count;
  std::function<void(std::size_t, std::size_t)> run;  // called only while the owner lives
  cancel::Stop* stop = nullptr;
  std::mutex mu;
  std::condition_variable cv;
  // Under mu:
  std::size_t running = 0;
  std::exception_ptr failure;

  // Runs the slot's task when nobody has started it; true when it did.
  bool claim(std::size_t slot) {
    Slot& s = slots[slot];
    {
      std::lock_guard<std::mutex> lock(mu);
      std::uint8_t pending = kPending;
      if (!s.state.compare_exchange_strong(pending, kRunning, std::memory_order_acq_rel)) return false;
      ++running;
    }
    std::exception_ptr e = run_for(stop, [&] { run(s.task, slot); });
    {
      std::lock_guard<std::mutex> lock(mu);
      if (e && !failure) failure = std::move(e);
      s.state.store(kDone, std::memory_order_release);
      --running;
    }
    cv.notify_all();
    return true;
  }
};

OrderedWindow::OrderedWindow(std::size_t window, std::function<void(std::size_t, std::size_t)> run)
    : impl_(std::make_shared<Impl>(window == 0 ? 1 : window, std::move(run))) {
  impl_->stop = cancel::current();
}

OrderedWindow::~OrderedWindow() {
  Impl& m = *impl_;
  std::unique_lock<std::mutex> lock(m.mu);
  for (std::size_t i = 0; i < m.count; ++i) {
    std::uint8_t pending = Impl::kPending;
    m.slots[i].state.compare_exchange_strong(pending, Impl::kDone);
  }
  wait_looking(lock, m.cv, [&] { return m.running == 0; }, [] {});
  // Tasks the pool begins later find nothing to run; what `run` holds goes now.
  lock.unlock();
  m.run = nullptr;
}

std::size_t OrderedWindow::window() const { return impl_->count; }

void OrderedWindow::launch(std::size_t j) {
  const std::size_t slot = j % impl_->count;
  impl_->slots[slot].task = j;
  impl_->slots[slot].state.store(Impl::kPending, std::memory_order_release);
  try {
    spawn([m = impl_, slot] { m->claim(slot); });
  } catch (...) {
    // Left pending: its wait runs it, then reports this.
    std::lock_guard<std::mutex> lock(impl_->mu);
    if (!impl_->failure) impl_->failure = std::current_exception();
  }
}

bool OrderedWindow::done(std::size_t j) const {
  return impl_->slots[j % impl_->count].state.load(std::memory_order_acquire) == Impl::kDone;
}

void OrderedWindow::wait(std::size_t j) {
  Impl& m = *impl_;
  const std::size_t slot = j % m.count;
  auto finished = [&] { return m.slots[slot].state.load(std::memory_order_acquire) == Impl::kDone; };
  m.claim(slot);
  while (!finished()) {
    bool helped = false;
    for (std::size_t i = 0; i < m.count; ++i) helped = m.claim(i) || helped;
    if (helped) continue;
    // Another thread runs it: sleep until it ends, looking at the stop meanwhile.
    std::unique_lock<std::mutex> lock(m.mu);
    if (!m.cv.wait_for(lock, kWaitSlice, finished)) {
      lock.unlock();
      cancel::checkpoint();
    }
  }
  std::exception_ptr failure;
  {
    std::lock_guard<std::mutex> lock(m.mu);
    failure = m.failure;
  }
  if (failure) std::rethrow_exception(failure);
}

// ---------------------------------------------------------------- JobQueue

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
  settle([this] {
    std::lock_guard<std::mutex> lock(mu_);
    return heap_.empty() && running_ == 0;
  });
  // The helpers leave once the heap is empty; group_ waits for them.
}

bool JobQueue::pop_locked(Item& item) {
  if (heap_.empty()) return false;
  std::pop_heap(heap_.begin(), heap_.end(), Later{});
  item = std::move(heap_.back());
  heap_.pop_back();
  ++running_;
  return true;
}

void JobQueue::fail(std::exception_ptr e, std::unique_lock<std::mutex>& lock) {
  if (!failure_) failure_ = std::move(e);
  std::vector<Item> dropped;
  dropped.swap(heap_);
  ++epoch_;
  lock.unlock();
  cv_.notify_all();
  dropped.clear();  // the captures go outside the lock
}

void JobQueue::run_popped(Item& item, std::unique_lock<std::mutex>& lock) {
  lock.unlock();
  std::exception_ptr e = run_for(item.stop, item.job);
  item.job = nullptr;  // the job's captures go before the counters say it is done
  lock.lock();
  if (e) {
    // The dropped jobs' captures go before this job counts as ended, so that
    // settle() never returns while another thread still destroys them.
    fail(std::move(e), lock);
    lock.lock();
  }
  --running_;
  ++epoch_;
}

void JobQueue::post(std::uint64_t key, std::function<void()> job) noexcept {
  bool spawn_helper = false;
  {
    std::unique_lock<std::mutex> lock(mu_);
    if (failure_) {
      lock.unlock();
      job = nullptr;  // dropped, as the queue's other jobs were
      return;
    }
    try {
      heap_.push_back(Item{key, seq_++, std::move(job), cancel::current()});
    } catch (...) {
      fail(std::current_exception(), lock);
      return;
    }
    std::push_heap(heap_.begin(), heap_.end(), Later{});
    ++epoch_;
    if (helpers_ < max_helpers_) {
      ++helpers_;
      spawn_helper = true;
    }
  }
  cv_.notify_all();
  if (!spawn_helper) return;
  try {
    group_.run([this] { run_helper(); });
  } catch (...) {
    std::unique_lock<std::mutex> lock(mu_);
    --helpers_;
    fail(std::current_exception(), lock);
  }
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
      if (failure_) std::rethrow_exception(failure_);
      seen = epoch_;
    }
    if (done()) return;
    std::unique_lock<std::mutex> lock(mu_);
    if (failure_) std::rethrow_exception(failure_);
    Item item;
    if (!heap_.empty() && heap_.front().key < below && pop_locked(item)) {
      run_popped(item, lock);
      lock.unlock();
      cv_.notify_all();
      continue;
    }
    const bool woken = cv_.wait_for(lock, kWaitSlice, [&] {
      return failure_ || epoch_ != seen || (!heap_.empty() && heap_.front().key < below);
    });
    if (woken) continue;
    lock.unlock();
    if (cancel::poll()) {
      lock.lock();
      fail(interrupted(), lock);
    }
  }
}

void JobQueue::settle(const std::function<bool()>& done) noexcept {
  for (;;) {
    std::uint64_t seen;
    bool failed;
    {
      std::lock_guard<std::mutex> lock(mu_);
      failed = failure_ != nullptr;
      if (failed && running_ == 0) return;
      seen = epoch_;
    }
    if (!failed && done()) return;
    std::unique_lock<std::mutex> lock(mu_);
    Item item;
    if (!failure_ && pop_locked(item)) {
      run_popped(item, lock);
      lock.unlock();
      cv_.notify_all();
      continue;
    }
    const bool woken = cv_.wait_for(lock, kWaitSlice, [&] {
      return epoch_ != seen || (failure_ && running_ == 0) || (!failure_ && !heap_.empty());
    });
    lock.unlock();
    // Jobs still running hear of a stop at their next checkpoint.
    if (!woken) (void)cancel::poll();
  }
}

}  // namespace movir::pool
