#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "helper/core/runtime_connection_observation.hpp"
#include "helper/core/unified_log_show.hpp"
#include "model/live_edge_region.hpp"
#include "model/screen.hpp"

namespace tw {

// What Universal Control reports live about this Mac's links. Its unified
// log says which links it has made ("Connected links changed:" lines); its
// edge regions say where on this Mac's displays the pointer leaves for
// another Mac. Links count only when the regions confirm them.
struct LiveConnections {
  // Where the live edge regions come from; none when they cannot be had.
  using RegionProvider = std::function<std::optional<std::vector<LiveEdgeRegion>>()>;

  static constexpr char linksMarker[] = "Connected links changed:";

  // The live edge regions, or none when they cannot be had: the region class
  // missing (then never asked again in this process), an error, an element
  // that does not decode, or no answer within `timeout` seconds. One reader
  // serves the whole process, one read at a time, and keeps its connection
  // between reads that succeed; a read that fails drops it.
  static std::optional<std::vector<LiveEdgeRegion>> readRegions(double timeout = 1.5);

  // The identifier of the running boot session, when the host has one of 2
  // to 255 bytes.
  static std::optional<std::string> bootSession();

  // The links line of the log, read with the links-only predicate: 3 s for
  // "2m", 7 s for any other window.
  static Expected<std::string, QuorvaneError> readLinksLog(const std::string& window);

  // The live connections of this Mac (`own`, whose displays are `locals`).
  // Reads the edge regions (from `regions`, else `readRegions(1.5)`) and,
  // only when there are some, the log (through `readLog`, else
  // `readLinksLog`) from the shortest window that covers what is not known
  // yet. The newest links line, or the one kept in "runtime-connections.json"
  // of `directory` when the log has none, counts once the regions confirm it;
  // the confirmed line is then kept there with `now` (uptime) and `boot`.
  // Never fails: what cannot be learned is absent.
  static RuntimeConnectionObservation readRuntime(const std::string& own, const std::vector<Screen>& locals,
                                                  const std::set<std::string>& knownDevices,
                                                  const std::filesystem::path& directory,
                                                  const UnifiedLogReader& readLog, double now,
                                                  const std::optional<std::string>& boot,
                                                  const RegionProvider& regions = {});

  // The decision on one links line (none: the log had no new one) with the
  // kept record `cached`; `regions` is not empty. `logAvailable` false: the
  // log could not be read at all.
  static RuntimeConnectionObservation runtime(const std::string& own, const std::vector<Screen>& locals,
                                              const std::set<std::string>& knownDevices,
                                              const std::vector<LiveEdgeRegion>& regions,
                                              const std::optional<std::string>& line,
                                              const std::optional<RuntimeConnectionCache>& cached, bool logAvailable);

  // The links after the last " to " of a "Connected links changed:" line;
  // none when any item of the list is not a well-formed link between two
  // known devices on facing edges.
  static std::optional<RuntimeLinks> parseRuntimeLinks(const std::string& line,
                                                       const std::set<std::string>& knownDevices);

  // This Mac and the one Mac that each of its edge regions leads to, sorted;
  // none when a region is not one of this Mac's, or no link or more than one
  // Mac's links explain it.
  static std::optional<std::vector<std::string>> devices(const std::string& own, const std::vector<Screen>& locals,
                                                         const RuntimeLinks& links,
                                                         const std::vector<LiveEdgeRegion>& regions);
};

}  // namespace tw
