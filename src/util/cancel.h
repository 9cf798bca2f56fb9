// Stopping a long call early. A call that may be stopped owns a Stop for its
// duration; its work, on the calling thread and on the pool's, looks at it at
// natural boundaries (a piece, a batch, a part, a range of rows) through
// checkpoint(), which throws Interrupted once a stop is asked for. On the
// thread that owns the call, checkpoint() also asks the owner's hook now and
// then whether to stop: the binding layer's hook runs the interpreter's
// pending signal handlers there, so that Ctrl-C reaches a call that runs
// detached from the interpreter. The pool's waits look too, so a caller
// waiting for its workers notices as well. Knows nothing of Python.
//
// Interrupted unwinds to the call's entry like an allocation failure does:
// both can arise anywhere, and the unwinding releases what the work held.
// Errors of the input stay values.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace movir::cancel {

// Thrown by checkpoint() once the current call is to stop. Not a
// std::exception, so that no handler of ordinary failures takes it for one.
struct Interrupted {};

class Stop {
 public:
  // Asked on the owning thread whether the call must stop; may take a while.
  using Hook = bool (*)(void* context);

  Stop() = default;
  Stop(Hook hook, void* context) : hook_(hook), context_(context) {}
  Stop(const Stop&) = delete;
  Stop& operator=(const Stop&) = delete;

  void request() noexcept { stop_.store(true, std::memory_order_relaxed); }
  bool requested() const noexcept { return stop_.load(std::memory_order_relaxed); }
  Hook hook() const noexcept { return hook_; }
  // What the owner gave with its hook.
  void* context() const noexcept { return context_; }

 private:
  friend bool poll() noexcept;
  friend void checkpoint_now();
  std::atomic<bool> stop_{false};
  Hook hook_ = nullptr;
  void* context_ = nullptr;
  std::chrono::steady_clock::time_point next_look_{};  // owner's thread only
};

// How often, at most, the owner's hook is asked.
inline constexpr std::chrono::milliseconds kLookEvery{40};

// Makes `stop` the current one of this thread for the scope's lifetime (work
// run for the call on a pool thread takes its call's stop this way). With
// `owner`, this thread also asks the stop's hook.
class Scope {
 public:
  Scope(Stop* stop, bool owner) noexcept;
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  Stop* prev_;
  Stop* prev_owned_;
};

// The stop of the work running on this thread; null when nothing may stop it.
Stop* current() noexcept;

// Whether the current call is to stop; on the owning thread, asks the hook
// first when it has not been asked for kLookEvery. Never throws.
bool poll() noexcept;

// Throws Interrupted when poll() says the call is to stop.
inline void checkpoint() {
  if (poll()) throw Interrupted{};
}

// As checkpoint(), but the owner's hook is asked however recently it was:
// for a system call the signal itself cut short (EINTR), which would
// otherwise go back to waiting with the signal unseen.
void checkpoint_now();

// A checkpoint every `every` steps (a power of two) of a loop whose steps
// are short: a row, a cell, a string.
class Every {
 public:
  explicit Every(std::uint32_t every) : mask_(every - 1) {}
  void step() {
    if ((++n_ & mask_) == 0) checkpoint();
  }

 private:
  std::uint32_t mask_;
  std::uint32_t n_ = 0;
};

}  // namespace movir::cancel
