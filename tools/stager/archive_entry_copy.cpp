#include "tools/stager/archive_entry_copy.hpp"

#include <algorithm>
#include <array>

#include "tools/stager/archive_path.hpp"

namespace tw {

Expected<void> copyZIPEntryContext(const StageDeadline& deadline, const ArchiveSink& sink, const ZipArchive& archive,
                                   const ZipEntry& entry) {
  auto stream = archive.openEntry(entry.index);
  if (!stream) return Unexpected(stream.error());
  const auto failed = [&](const std::string& reason) {
    return Unexpected("extract " + quoteArchivePath(entry.name) + ": " + reason);
  };
  const auto mismatch = [&] { return Unexpected("archive size mismatch: " + quoteArchivePath(entry.name)); };

  std::array<char, 64 * 1024> buffer;
  // One byte past the recorded size is enough to see data that runs longer.
  const uint64_t budget = entry.size == UINT64_MAX ? entry.size : entry.size + 1;
  uint64_t copied = 0;
  while (copied < budget) {
    if (auto live = deadline.check(); !live) return failed(live.error());
    const size_t want = size_t(std::min<uint64_t>(buffer.size(), budget - copied));
    auto got = stream->read(buffer.data(), want);
    if (!got) {
      // The reader's own finding that the data ended before its recorded
      // size is that mismatch, not damage.
      if (got.error().sizeInconsistent && copied != entry.size) return mismatch();
      return failed(got.error().text);
    }
    if (*got == 0) break;
    if (auto written = sink(buffer.data(), *got); !written) return failed(written.error());
    copied += *got;
  }
  if (copied != entry.size) return mismatch();
  return {};
}

}  // namespace tw
