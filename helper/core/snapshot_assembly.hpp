#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "helper/core/local_displays.hpp"
#include "helper/core/runtime_connection_observation.hpp"
#include "helper/core/uc_configuration.hpp"
#include "helper/core/unified_log_show.hpp"
#include "model/screen.hpp"
#include "model/snapshot.hpp"

namespace tw {

// The arrangement of all Macs' displays that a snapshot is built from, and
// the one Universal Control itself logged, or a cached copy of it that is
// still current (none when there is neither).
struct LoggedFrameObservation {
  std::vector<FrameEntry> frames;
  std::optional<std::vector<FrameEntry>> runtimeFrames;

  friend bool operator==(const LoggedFrameObservation&, const LoggedFrameObservation&) = default;
};

// This Mac's snapshot: its own displays, every Mac's displays as Universal
// Control last logged their arrangement, the configured links and the live
// connections. Universal Control publishes the arrangement only in the
// unified log ("Display Layout Rects:" lines), so the last answers are kept
// in the data directory and stand in while the log has nothing new.
struct SnapshotAssembly {
  static constexpr char version[] = "0.1.0";
  static constexpr char layoutMarker[] = "Display Layout Rects:";

  // Files of the data directory.
  static constexpr char ownDeviceFile[] = "own-device.txt";
  static constexpr char layoutCacheFile[] = "layout-cache.json";
  static constexpr char runtimeLayoutCacheFile[] = "runtime-layout-cache.json";
  static constexpr char runtimeLayoutCoverageFile[] = "runtime-layout-coverage.json";

  // Fails when there is no arrangement and no saved device identifier, the
  // configuration cannot be read, the displays cannot be listed or this Mac's
  // device cannot be told; the log and the edge regions never make it fail.
  static Expected<Snapshot, QuorvaneError> snapshot();

  // Every device that a link record of the configuration's graph names, in
  // any node; empty when there is none or the graph cannot be read.
  static std::set<std::string> configuredDeviceIDs(const std::optional<UCPreferences>& preferences);

  // The frames of a "Display Layout Rects: [...]" line; none unless every
  // entry is well-formed, names a known device by a prefix no other known
  // device shares, and appears once, and entries are joined by ", " exactly.
  static std::optional<std::vector<FrameEntry>> parseLoggedFrames(const std::string& line,
                                                                  const std::set<std::string>& knownDevices);

  // The frames from the newest layout line of the first window that has one
  // (short window first), else from the cached screens: `cached` the last
  // global screens, `rawCached` the last runtime screens, which still hold
  // when `recentSilenceCovered` says the short window covers everything
  // since they were read. Fails only when the configuration has no graph.
  static UCResult<LoggedFrameObservation> loggedFrameObservation(const UCPreferences& preferences,
                                                                 const std::vector<Screen>& cached,
                                                                 const std::vector<Screen>& rawCached,
                                                                 const std::string& firstWindow,
                                                                 bool recentSilenceCovered,
                                                                 const UnifiedLogReader& readLog);

  // The screen that stands for a display of another Mac, or one this Mac
  // does not list.
  static Screen placeholderScreen(const FrameEntry& entry);

  // The snapshot's runtime fields from the live connections.
  static void setRuntime(Snapshot& snapshot, const RuntimeConnectionObservation& runtime);
};

}  // namespace tw
