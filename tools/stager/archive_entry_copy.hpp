#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "base/expected.hpp"
#include "tools/stager/stage_deadline.hpp"
#include "tools/stager/zip_archive.hpp"

namespace tw {

// Where an entry's bytes go: all of `size` bytes at `data`, or the reason why not.
using ArchiveSink = std::function<Expected<void>(const char* data, size_t size)>;

// Streams the data of `entry` into `sink`, checking `deadline` before each
// read, and never reads more than the recorded size and one byte: an entry
// whose data runs past its size, or ends before it, is "archive size
// mismatch: %q"; a failed read or write is "extract %q: " and its reason.
// The read to the end lets the reader check the entry's CRC-32.
Expected<void> copyZIPEntryContext(const StageDeadline& deadline, const ArchiveSink& sink, const ZipArchive& archive,
                                   const ZipEntry& entry);

}  // namespace tw
