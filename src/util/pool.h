// The process-wide work-stealing pool. Every parallel step of the system goes
// through these calls so that results are merged in a fixed order and never
// depend on the number of cores. Callers must not hold the interpreter.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace movir::pool {

// Number of worker threads the pool may use: MOVIR_THREADS when it is set to a
// whole number from 1 to 1024 (read once, at first use), otherwise the logical
// processors this process may run on (4 when unknown).
std::size_t concurrency();

// Runs body(i) for i in [0, n) on the pool and waits for all of them.
void for_each_index(std::size_t n, const std::function<void(std::size_t)>& body);

// Maps [0, n) through fn on the pool; results come back in index order.
template <class T, class F>
std::vector<T> map_ordered(std::size_t n, F&& fn) {
  std::vector<T> out(n);
  for_each_index(n, [&](std::size_t i) { out[i] = fn(i); });
  return out;
}

// Runs fn once on every worker thread (for example to drop per-thread caches).
void broadcast(const std::function<void()>& fn);

// Tasks started one by one while the caller goes on with its own work, then
// waited for together. The destructor waits for any still running.
class TaskGroup {
 public:
  TaskGroup();
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  void run(std::function<void()> task);
  // Waits for every task started so far; the caller helps run them.
  void wait();

 private:
  struct Impl;
  Impl* impl_;
};

// Tasks numbered 0, 1, 2, ... run on the pool, each into slot j % window of
// its owner's, and waited for in order: task j + window is launched only once
// task j has been waited for. A thread waiting for a task nobody has started
// runs it itself, and while the task runs elsewhere it runs the window's
// other unstarted tasks, so a wait never depends on a pool thread being free
// (the waiter may itself be a pool worker whose queue no one else serves).
class OrderedWindow {
 public:
  // run(j, slot) does task j; an exception it throws is rethrown by wait.
  OrderedWindow(std::size_t window, std::function<void(std::size_t task, std::size_t slot)> run);
  // Unstarted tasks are dropped; running ones are waited for.
  ~OrderedWindow();
  OrderedWindow(const OrderedWindow&) = delete;
  OrderedWindow& operator=(const OrderedWindow&) = delete;
  std::size_t window() const;
  void launch(std::size_t j);
  // Whether launched task j has finished.
  bool done(std::size_t j) const;
  void wait(std::size_t j);

 private:
  struct Impl;
  Impl* impl_;
};

// Jobs run by the pool's workers and by the thread that waits for them. A
// thread that must wait for its own parallel work (a streamed read waiting for
// its next piece) runs queued jobs meanwhile instead of sleeping, so that its
// core stays busy. Jobs run lowest key first, in posting order among equal
// keys. A job may wait for other jobs only through help_until.
class JobQueue {
 public:
  // `helpers`: pool workers that take jobs besides the waiting thread.
  explicit JobQueue(std::size_t helpers = concurrency() - 1);
  ~JobQueue();  // runs and waits for every job
  JobQueue(const JobQueue&) = delete;
  JobQueue& operator=(const JobQueue&) = delete;

  void post(std::uint64_t key, std::function<void()> job);
  // Pool workers that may take jobs besides the waiting thread.
  std::size_t helpers() const { return max_helpers_; }
  // Runs jobs whose key is below `below` until `done` holds; between jobs it
  // sleeps until a job ends, a job is posted or notify() is called. `done` is
  // called without any lock of the queue held.
  void help_until(const std::function<bool()>& done, std::uint64_t below = UINT64_MAX);
  // Wakes the threads in help_until to look at their condition again.
  void notify();

 private:
  struct Item {
    std::uint64_t key, seq;
    std::function<void()> job;
  };
  bool pop_locked(Item& item);
  // Runs a popped item with mu_ released (held again on return) and counts it done.
  void run_popped(Item& item, std::unique_lock<std::mutex>& lock);
  void run_helper();

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Item> heap_;
  std::uint64_t seq_ = 0;
  std::uint64_t epoch_ = 0;     // advances whenever a waiter may have something new to see
  std::size_t running_ = 0;     // jobs being run
  std::size_t helpers_ = 0;     // helper tasks on the pool
  std::size_t max_helpers_;
  TaskGroup group_;             // last: the helpers are waited for first
};

}  // namespace movir::pool
