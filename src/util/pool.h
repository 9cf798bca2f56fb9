// The process-wide work-stealing pool, oneTBB's threads underneath. Every
// parallel step of the system goes through these calls so that results are
// merged in a fixed order and never depend on the number of cores. The
// thread that waits for a step runs what nobody has begun, so a step never
// waits for a worker to become free. Callers must not hold the interpreter.
//
// Work run on the pool takes the caller's stop (util/cancel.h), and every wait
// of the caller looks at it now and then. An exception thrown by a piece of
// work (an allocation failure, an interruption) ends the whole step: work not
// yet started is dropped, work running is waited for, and the first exception
// is rethrown to the thread that waits; no thread is left waiting.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "util/cancel.h"

namespace movir::pool {

// Number of threads a parallel step may use (its own included): MOVIR_THREADS
// when it is set to a whole number from 1 to 1024 (read once, at first use),
// otherwise the logical processors this process may run on (4 when unknown);
// 1 on a thread inside a OneThread.
std::size_t concurrency();

// Starts the pool's worker threads now rather than when work first asks for
// them (they stay for the life of the process). Throws std::bad_alloc when
// they cannot be had.
void start();

// While one lives, the parallel steps this thread starts run on it alone,
// as they would on a machine of one processor.
class OneThread {
 public:
  OneThread();
  ~OneThread();
  OneThread(const OneThread&) = delete;
  OneThread& operator=(const OneThread&) = delete;
};

// Runs body(i) for i in [0, n) on the pool and waits for all of them; the
// calling thread runs its share. After a body throws, no further index starts.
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
// waited for together. The destructor drops tasks not started and waits for
// any still running.
class TaskGroup {
 public:
  TaskGroup();
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  void run(std::function<void()> task);
  // Waits for every task started so far, running those not yet begun itself;
  // rethrows the first exception a task threw.
  void wait();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;  // shared with tasks the pool has not begun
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
  std::shared_ptr<Impl> impl_;  // shared with tasks the pool has not begun
};

// Jobs run by the pool's workers and by the thread that waits for them. A
// thread that must wait for its own parallel work (a streamed read waiting for
// its next piece) runs queued jobs meanwhile instead of sleeping, so that its
// core stays busy. Jobs run lowest key first, in posting order among equal
// keys. A job may wait for other jobs only through help_until.
//
// A job that throws fails the queue: the jobs waiting are dropped (their
// captures released), later posts are dropped, and help_until rethrows the
// exception in every thread that waits. Cleanup that must not throw waits
// with settle().
class JobQueue {
 public:
  // `helpers`: pool workers that take jobs besides the waiting thread.
  explicit JobQueue(std::size_t helpers = concurrency() - 1);
  ~JobQueue();  // runs and waits for every job
  JobQueue(const JobQueue&) = delete;
  JobQueue& operator=(const JobQueue&) = delete;

  // Never throws: a failure to queue the job or to start a helper fails the queue.
  void post(std::uint64_t key, std::function<void()> job) noexcept;
  // Pool workers that may take jobs besides the waiting thread.
  std::size_t helpers() const { return max_helpers_; }
  // Runs jobs whose key is below `below` until `done` holds; between jobs it
  // sleeps until a job ends, a job is posted or notify() is called. `done` is
  // called without any lock of the queue held. Rethrows the exception that
  // failed the queue; on the calling thread of a call that may be stopped, an
  // interruption noticed while waiting fails the queue.
  void help_until(const std::function<bool()>& done, std::uint64_t below = UINT64_MAX);
  // As help_until, but never throws: after a failure it returns once no job
  // runs any more. For destructors, before what the jobs use goes away.
  void settle(const std::function<bool()>& done) noexcept;
  // Wakes the threads in help_until to look at their condition again.
  void notify();

 private:
  struct Item {
    std::uint64_t key, seq;
    std::function<void()> job;
    cancel::Stop* stop;  // the poster's
  };
  bool pop_locked(Item& item);
  // Runs a popped item with mu_ released (held again on return) and counts it done.
  void run_popped(Item& item, std::unique_lock<std::mutex>& lock);
  void run_helper();
  // Records the first failure and drops the waiting jobs (lock released on return).
  void fail(std::exception_ptr e, std::unique_lock<std::mutex>& lock);

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Item> heap_;
  std::uint64_t seq_ = 0;
  std::uint64_t epoch_ = 0;     // advances whenever a waiter may have something new to see
  std::size_t running_ = 0;     // jobs being run
  std::size_t helpers_ = 0;     // helper tasks on the pool
  std::size_t max_helpers_;
  std::exception_ptr failure_;  // the first job's exception
  TaskGroup group_;             // last: the helpers are waited for first
};

}  // namespace movir::pool
