// The process-wide work-stealing pool. Every parallel step of the system goes
// through these calls so that results are merged in a fixed order and never
// depend on the number of cores. Callers must not hold the interpreter.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace movir::pool {

// Number of worker threads the pool may use (logical processors; 4 when unknown).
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

}  // namespace movir::pool
