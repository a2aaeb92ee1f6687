// Cost of checking an update archive's central directory before anything
// is written: 2,000 and 20,000 entries, as a ratio to 2,000 timed in the same
// run. Every name passes the path rule, two hash tables and the case fold,
// so ten times the entries should cost about ten times as much: a scan that
// compared names pairwise would show a hundred.

#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/call_timing.hpp"
#include "platform/runtime/clock/manual_clock.hpp"
#include "tools/stager/archive_extraction.hpp"
#include "tools/stager/archive_paths.hpp"
#include "tools/stager/testing_zip_archives.hpp"
#include "tools/stager/zip_archive.hpp"

namespace {

const tw::platform::ManualClock& scanClock() {
  static const tw::platform::ManualClock clock{std::chrono::hours(1), std::chrono::hours(1)};
  return clock;
}

// An archive of `files` small files, 100 to a folder.
struct ScannedArchive {
  std::unique_ptr<QTemporaryDir> folder = std::make_unique<QTemporaryDir>();
  std::string path = folder->path().toStdString() + "/archive.zip";
  tw::ZipArchive archive;

  explicit ScannedArchive(int files) : archive(make(path, files)) {}

  static tw::ZipArchive make(const std::string& path, int files) {
    std::vector<tw::testing::ZipFixtureEntry> entries;
    for (int i = 0; i < files; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "Tarnwick.app/Contents/Part%03d/File%05d.txt", i / 100, i);
      entries.push_back(tw::testing::zipFile(name, "x"));
    }
    tw::testing::writeZip(path, entries);
    return tw::ZipArchive::open(path).value();
  }

  bool scan() const {
    const auto deadline = tw::StageDeadline::after(scanClock(), std::chrono::seconds(300));
    const auto limits = tw::ArchiveExtractionLimits::generalPolicy();
    return tw::scanArchive(deadline, archive, "Tarnwick.app", uint64_t(limits.size), uint64_t(limits.paths))
        .hasValue();
  }
};

void BM_ArchiveScan(benchmark::State& state) {
  const ScannedArchive archive(static_cast<int>(state.range(0)));
  if (!archive.scan()) {
    state.SkipWithError("the archive was refused");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(archive.scan());
  const ScannedArchive baseline(2'000);
  state.counters["vs_2000_entries"] =
      tw::bench::medianRatioToBaseline([&] { return archive.scan(); }, [&] { return baseline.scan(); }, 7);
}

BENCHMARK(BM_ArchiveScan)->Arg(2'000)->Arg(20'000)->ArgName("entries")->Unit(benchmark::kMillisecond);

}  // namespace
