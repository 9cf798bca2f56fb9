#include "util/cancel.h"

namespace movir::cancel {

namespace {
thread_local Stop* t_current = nullptr;
thread_local Stop* t_owned = nullptr;  // the stop whose hook this thread asks
}  // namespace

Scope::Scope(Stop* stop, bool owner) noexcept : prev_(t_current), prev_owned_(t_owned) {
  t_current = stop;
  t_owned = owner ? stop : nullptr;
}

Scope::~Scope() {
  t_current = prev_;
  t_owned = prev_owned_;
}

Stop* current() noexcept { return t_current; }

bool poll() noexcept {
  Stop* s = t_current;
  if (s == nullptr) return false;
  if (s->requested()) return true;
  if (s != t_owned || s->hook_ == nullptr) return false;
  const auto now = std::chrono::steady_clock::now();
  if (now < s->next_look_) return false;
  s->next_look_ = now + kLookEvery;
  if (!s->hook_(s->context_)) return false;
  s->request();
  return true;
}

}  // namespace movir::cancel
