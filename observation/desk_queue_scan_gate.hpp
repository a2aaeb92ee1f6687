#pragma once

#include <filesystem>
#include <limits>
#include <optional>
#include <string>

namespace tw {

// Lets the desk-edit worker skip listing its queue folder while the folder is
// unchanged, with a full rescan at least every 30 s in case a change slipped
// past the folder's times.
struct DeskQueueScanGate {
  std::optional<std::string> generation;  // the folder's identity at the last scan
  double lastScan = -std::numeric_limits<double>::infinity();

  // "inode|mtime seconds|mtime nanoseconds|ctime seconds|ctime nanoseconds" of
  // the folder after following symbolic links, or "missing".
  static std::string folderGeneration(const std::filesystem::path& folder);

  // Whether to list the folder now (`now` in seconds of system uptime).
  // Records the scan when it answers true.
  bool shouldScan(const std::filesystem::path& folder, double now);
  // The same at the current system uptime.
  bool shouldScan(const std::filesystem::path& folder);

  // The worker changed the queue itself: the next call scans.
  void active() { generation.reset(); }
};

}  // namespace tw
