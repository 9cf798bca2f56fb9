// The two process-wide random sequences of RAND/RANDBETWEEN and RANDARRAY:
// SplitMix64 states with fixed seeds, so a process's values depend only on
// the order of its draws. Each draw is one lock-free fetch-and-add.
#pragma once

#include <cstdint>

namespace movir::calc::random {

inline constexpr std::uint64_t kGamma = 0x9e3779b97f4a7c15ULL;

// The fraction in [0, 1) that a draw from `state` (the value before its add) gives.
double splitmix_fraction(std::uint64_t state);

// One draw from RAND's sequence (shared with RANDBETWEEN), and from RANDARRAY's.
double rand_draw();
double randarray_draw();

// The state RAND's next draw will mix (for tests that replay the sequence).
std::uint64_t rand_state_now();

}  // namespace movir::calc::random
