/*
 * Pins the random generator to a known first output and checks that draws made on several threads
 * neither repeat nor skip a step.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "calc/functions/random.h"

using namespace movir::calc;

TEST(CalcRandom, FirstOutputIsSplitMix64FromStateZero) {
  // SplitMix64's published first output from state 0 is 0xE220A8397B1DCDAF.
  EXPECT_EQ(random::splitmix_fraction(random::kGamma), double(0xE220A8397B1DCDAFULL >> 11) * 0x1.0p-53);
}

TEST(CalcRandom, ConcurrentDrawsShareOneSequenceWithoutLoss) {
  constexpr int kThreads = 8, kDraws = 100'000;
  std::uint64_t start = random::rand_state_now();
  std::vector<std::vector<double>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      got[t].reserve(kDraws);
      for (int i = 0; i < kDraws; ++i) got[t].push_back(random::rand_draw());
    });
  for (auto& th : threads) th.join();
  std::vector<double> all, want;
  for (auto& g : got) all.insert(all.end(), g.begin(), g.end());
  // The state read before the threads start is the input of the first draw, so k begins at 0.
  // Which thread gets which value is not fixed, hence both lists are sorted before they are
  // compared.
  for (std::uint64_t k = 0; k < std::uint64_t(kThreads) * kDraws; ++k)
    want.push_back(random::splitmix_fraction(start + k * random::kGamma));
  std::sort(all.begin(), all.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(all, want);
}
