#pragma once

// Timing for benchmarks that report a case as a ratio to a baseline case, so
// that results compare across machines and loads.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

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

// The middle value of `values`, which it reorders.
inline double median(std::vector<double>& values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// The median of `windows` ratios as `ratioToBaseline` takes them: for calls
// that touch enough memory that another process taking the cache for a moment
// moves one window alone by a third.
template <class Call, class Baseline>
double medianRatioToBaseline(const Call& call, const Baseline& baseline, int windows) {
  std::vector<double> ratios;
  for (int window = 0; window < windows; ++window) ratios.push_back(ratioToBaseline(call, baseline));
  return median(ratios);
}

// The median of the seconds `call` returns over the median of the seconds
// `baseline` returns, the two run alternately `pairs` times: for calls that
// time only a stretch of what they do themselves, such as a program's start
// up to a sign it gives, without the ending that follows.
template <class Call, class Baseline>
double interleavedMeasuredMedianRatio(const Call& call, const Baseline& baseline, int pairs) {
  std::vector<double> calls, baselines;
  for (int i = 0; i < pairs; ++i) {
    calls.push_back(call());
    baselines.push_back(baseline());
  }
  return median(calls) / median(baselines);
}

// The median time of `call` over the median time of `baseline`, the two run
// alternately `pairs` times: for calls that wait on the disk or start a
// process, whose delays come and go with other work on the machine, so short
// windows of one after the other would each see another machine.
template <class Call, class Baseline>
double interleavedMedianRatio(const Call& call, const Baseline& baseline, int pairs) {
  using Clock = std::chrono::steady_clock;
  const auto timed = [](const auto& f) {
    return [&f] {
      const auto start = Clock::now();
      benchmark::DoNotOptimize(f());
      return std::chrono::duration<double>(Clock::now() - start).count();
    };
  };
  return interleavedMeasuredMedianRatio(timed(call), timed(baseline), pairs);
}

}  // namespace tw::bench
