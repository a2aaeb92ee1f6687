// Cost of taking the next desk edit on the coordinator, which reads and
// decodes every job file of the queue on each call: 10, 1,000 and 10,000 job
// files, as a ratio to 10 files timed in the same run. Job files are never
// deleted, so the queue only grows.

#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/call_timing.hpp"
#include "desk/desk_storage.hpp"
#include "model/testing_screens.hpp"
#include "platform/runtime/clock/manual_clock.hpp"

namespace {

const tw::platform::ManualClock& benchClock() {
  static const tw::platform::ManualClock clock{std::chrono::seconds(1'700'000'000)};
  return clock;
}

// A queue of `files` jobs, all finished but the last one.
struct Queue {
  std::unique_ptr<QTemporaryDir> folder = std::make_unique<QTemporaryDir>();
  tw::DeskStorage store{folder->path().toStdString(), {}, benchClock()};

  explicit Queue(int files) {
    const std::filesystem::path queue = std::filesystem::path(folder->path().toStdString()) / "desk-edits";
    std::filesystem::create_directories(queue);
    const double now = std::chrono::duration<double>(benchClock().wallNow()).count();
    for (int i = 0; i < files; ++i) {
      char id[37];
      std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
      tw::DeskJob job;
      job.edit.id = id;
      job.edit.baseRevision = "empty";
      job.edit.screens = {tw::testing::makeScreen("mac", "U1", {0, 0, 1920, 1080})};
      job.state = i + 1 == files ? "pending" : "applied";
      job.createdAt = tw::Date::fromUnixSeconds(now);
      std::ofstream(queue / (std::string(id) + ".json")) << tw::json::encode(job, tw::DateForm::referenceSeconds);
    }
  }

  bool next() const {
    const auto job = store.nextPending();
    return job && job->has_value();
  }
};

void BM_NextPending(benchmark::State& state) {
  const Queue queue(static_cast<int>(state.range(0)));
  if (!queue.next()) {
    state.SkipWithError("no pending job was found");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(queue.next());
  const Queue baseline(10);
  state.counters["vs_10_files"] =
      tw::bench::ratioToBaseline([&] { return queue.next(); }, [&] { return baseline.next(); });
}

BENCHMARK(BM_NextPending)->Arg(10)->Arg(1'000)->Arg(10'000)->ArgName("files")->Unit(benchmark::kMillisecond);

}  // namespace
