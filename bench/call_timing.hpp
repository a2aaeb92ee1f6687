#pragma once

// Timing for benchmarks that report a case as a ratio to a baseline case, so
// that results compare across machines and loads.

#include <benchmark/benchmark.h>

#include <chrono>

namespace tw::bench {

// Mean seconds of one call, over enough repetitions to fill 50 ms.
template <class Call>
double secondsPerCall(const Call& call) {
  using Clock = std::chrono::steady_clock;
  int runs = 0;
  const auto start = Clock::now();
  do {
    benchmark::DoNotOptimize(call());
    ++runs;
  } while (Clock::now() - start < std::chrono::milliseconds(50));
  return std::chrono::duration<double>(Clock::now() - start).count() / runs;
}

// The time of `call` over the time of `baseline`, both timed right now so that
// they see the same machine load and clock speed; the baseline runs once
// beforehand to warm the caches.
template <class Call, class Baseline>
double ratioToBaseline(const Call& call, const Baseline& baseline) {
  secondsPerCall(baseline);
  const double baselineSeconds = secondsPerCall(baseline);
  return secondsPerCall(call) / baselineSeconds;
}

}  // namespace tw::bench
