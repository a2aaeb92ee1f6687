#pragma once

#include <cstdint>
#include <string>

#include "base/expected.hpp"
#include "tools/stager/archive_paths.hpp"
#include "tools/stager/directory_handle.hpp"
#include "tools/stager/stage_deadline.hpp"
#include "tools/stager/zip_archive.hpp"

namespace tw {

// The bounds of an extraction under each of the stager's two policies.
struct ArchiveExtractionLimits {
  int64_t size;   // the largest sum of uncompressed sizes, in bytes
  int64_t paths;  // the most entries, and the most distinct paths

  static constexpr ArchiveExtractionLimits publicPolicy() { return {268'435'456, 20'000}; }
  static constexpr ArchiveExtractionLimits generalPolicy() { return {8'589'934'592, 100'000}; }
};

// The check of the whole archive that comes before anything is written:
// names, types, sizes, links (inside the payload, existing, no cycle) and
// the limits, with the arguments first. The paths it accepted, every link's
// text and resolved path set. `deadline` is checked before each entry and
// read.
Expected<ArchivePaths> checkZIPRootPolicyContext(const StageDeadline& deadline, const ZipArchive& archive,
                                                 const std::string& root, int64_t sizeLimit, int64_t pathLimit);

// Unpacks the folder `root` of the ZIP archive at `archivePath` into
// `destination` (made 0700 when missing; else it must be an empty real
// folder). The whole archive is checked first, as above, before anything is
// written. Then folders, files and links are made, in that order, only
// through a handle on the destination that cannot leave it; files are 0755
// when the entry has any execute bit and 0644 otherwise, folders 0755. A
// failure while writing removes the root's folder again. `deadline` is
// checked before each entry, folder, link and read. `seam` lets a test fail
// a file's writes.
Expected<void> extractZIPRootPolicyContext(const StageDeadline& deadline, const std::string& archivePath,
                                           const std::string& destination, const std::string& root,
                                           int64_t sizeLimit, int64_t pathLimit, DirectoryWriteSeam seam = {});

}  // namespace tw
