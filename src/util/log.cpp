/*
 * Holds one process-wide sink, which emit() calls directly on the emitting thread.
 */
#include "util/log.h"

#include <atomic>

namespace movir::log {

namespace {
std::atomic<Sink> g_sink{nullptr};
}

void emit(Level level, std::string_view target, std::string_view message) {
  if (Sink s = g_sink.load(std::memory_order_acquire)) s(level, target, message);
}

bool install_sink(Sink sink) {
  Sink expected = nullptr;
  // Swaps only from null, so the first of several racing callers wins.
  return g_sink.compare_exchange_strong(expected, sink, std::memory_order_acq_rel);
}

}  // namespace movir::log
