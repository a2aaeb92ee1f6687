// Cost of writing a release-like test archive (two large compressible
// executables and forty small files, all deflated) as a ratio to libzip
// deflating the same entries itself on one thread. The large entries are
// deflated in pieces on several threads, so the ratio should stay well below
// one on a machine with a few cores; near one means they are deflated whole
// on one thread again.

#include <benchmark/benchmark.h>
#include <zip.h>

#include <QTemporaryDir>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/call_timing.hpp"
#include "tools/stager/testing_zip_archives.hpp"

namespace {

using tw::testing::ZipFixtureEntry;

// Text of words drawn from a small vocabulary: about as compressible as an
// executable.
std::string compressibleArchiveBytes(size_t size, unsigned seed) {
  static const char* const kArchiveWords[] = {"display ", "arrange ", "monitor ", "\x01\x02", "0000", "Tarnwick ",
                                       "\xff\xfe\xfd", "layout ", "mac ", "helper ", "\x7f", "signature "};
  std::string bytes;
  while (bytes.size() < size) bytes += kArchiveWords[((seed = seed * 1103515245u + 12345u) >> 16) % 12];
  bytes.resize(size);
  return bytes;
}

std::vector<ZipFixtureEntry> releaseLikeEntries() {
  std::vector<ZipFixtureEntry> entries = {tw::testing::zipFolder("Tarnwick.app")};
  for (unsigned i = 0; i < 2; ++i) {
    entries.push_back(tw::testing::zipFile("Tarnwick.app/Program" + std::to_string(i),
                                           compressibleArchiveBytes(size_t(4) << 20, i + 1), 0755));
  }
  for (unsigned i = 0; i < 40; ++i) {
    entries.push_back(tw::testing::zipFile("Tarnwick.app/File" + std::to_string(i), compressibleArchiveBytes(4096, i + 7)));
  }
  for (auto& entry : entries) entry.deflated = entry.mode != (S_IFDIR | 0755);
  return entries;
}

// The same archive with every entry deflated by libzip as it closes the archive.
bool writeArchiveOnOneThread(const std::string& path, const std::vector<ZipFixtureEntry>& entries) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!archive) return false;
  for (const auto& entry : entries) tw::testing::addZipEntry(archive, entry);
  return zip_close(archive) == 0;
}

void BM_ReleaseArchiveWrite(benchmark::State& state) {
  QTemporaryDir folder;
  const std::string path = folder.path().toStdString() + "/release.zip";
  const std::string baselinePath = folder.path().toStdString() + "/one-thread.zip";
  const auto entries = releaseLikeEntries();
  const auto write = [&] {
    tw::testing::writeZip(path, entries);
    return true;
  };
  for (auto _ : state) benchmark::DoNotOptimize(write());
  state.counters["vs_libzip_one_thread"] = tw::bench::medianRatioToBaseline(
      write, [&] { return writeArchiveOnOneThread(baselinePath, entries); }, 3);
  // Deflated in pieces, the archive is hardly larger.
  state.counters["size_vs_libzip_one_thread"] =
      double(std::filesystem::file_size(path)) / double(std::filesystem::file_size(baselinePath));
}

BENCHMARK(BM_ReleaseArchiveWrite)->Unit(benchmark::kMillisecond);

}  // namespace
