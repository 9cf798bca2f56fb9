#include "util/cancel.h"

namespace movir::cancel {

namespace {
// One thread-local record, so that a scope's entry and exit look it up once
// each: every call of the module makes a scope.
struct ThreadStops {
  Stop* current = nullptr;
  Stop* owned = nullptr;  // the stop whose hook this thread asks
};
thread_local ThreadStops t_stops;
}  // namespace

Scope::Scope(Stop* stop, bool owner) noexcept {
  ThreadStops& t = t_stops;
  prev_ = t.current;
  prev_owned_ = t.owned;
  t.current = stop;
  t.owned = owner ? stop : nullptr;
}

Scope::~Scope() {
  ThreadStops& t = t_stops;
  t.current = prev_;
  t.owned = prev_owned_;
}

Stop* current() noexcept { return t_stops.current; }

void checkpoint_now() {
  if (Stop* s = t_stops.current; s && s == t_stops.owned) s->next_look_ = {};
  checkpoint();
}

bool poll() noexcept {
  const ThreadStops& t = t_stops;
  Stop* s = t.current;
  if (s == nullptr) return false;
  if (s->requested()) return true;
  if (s != t.owned || s->hook_ == nullptr) return false;
  const auto now = std::chrono::steady_clock::now();
  if (now < s->next_look_) return false;
  s->next_look_ = now + kLookEvery;
  if (!s->hook_(s->context_)) return false;
  s->request();
  return true;
}

}  // namespace movir::cancel
