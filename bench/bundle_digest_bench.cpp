// Cost of the digests a deep signature check of the simulated Mac takes: a
// bundle of two large executables and forty small files with a bundle nested
// in it that holds one of the executables, as a ratio to reading every file
// whole and hashing it on one thread, once for the bundle and again for the
// nested one. One listing read on several threads serves both digests, so
// the ratio should stay well below one; near one means the files are read
// twice or on one thread again.

#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/call_timing.hpp"
#include "platform/runtime/files/testing_tree_digests.hpp"
#include "platform/sim/security/bundle_listing.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* kDigestedNestedBundle = "Contents/Helpers/Nested.app";

void writeDigestedFile(const fs::path& path, size_t size, unsigned seed) {
  fs::create_directories(path.parent_path());
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = char((seed = seed * 1103515245u + 12345u) >> 24);
  std::ofstream(path, std::ios::binary) << bytes;
}

struct DigestedBundle {
  QTemporaryDir folder;
  fs::path top = fs::path(folder.path().toStdString()) / "Tarnwick.app";

  DigestedBundle() {
    writeDigestedFile(top / "Contents/MacOS/Tarnwick", size_t(12) << 20, 1);
    writeDigestedFile(top / kDigestedNestedBundle / "Contents/MacOS/Nested", size_t(6) << 20, 2);
    for (unsigned i = 0; i < 40; ++i) {
      writeDigestedFile(top / "Contents/Resources" / ("file" + std::to_string(i)), 4096, i + 3);
    }
  }

  bool listed() const {
    const auto listing = tw::platform::sim::BundleListing::read(top.string());
    return listing && listing->digest() != listing->digest(kDigestedNestedBundle);
  }

  bool readTwice() const {
    return tw::testing::treeDigests(top).size() > tw::testing::treeDigests(top / kDigestedNestedBundle).size();
  }
};

void BM_DeepCheckDigests(benchmark::State& state) {
  const DigestedBundle bundle;
  if (!bundle.listed()) {
    state.SkipWithError("the bundle could not be listed");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(bundle.listed());
  state.counters["vs_serial_whole_reads"] =
      tw::bench::medianRatioToBaseline([&] { return bundle.listed(); }, [&] { return bundle.readTwice(); }, 5);
}

BENCHMARK(BM_DeepCheckDigests)->Unit(benchmark::kMillisecond);

}  // namespace
