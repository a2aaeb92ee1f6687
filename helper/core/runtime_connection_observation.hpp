#pragma once

#include <optional>
#include <string>
#include <vector>

#include "helper/core/runtime_connection_cache.hpp"
#include "model/anchor.hpp"
#include "model/live_edge_region.hpp"

namespace tw {

// A list of links between Macs, each a list of endpoints (two, when read
// from the log).
using RuntimeLinks = std::vector<std::vector<Endpoint>>;

// What the unified log and the live edge regions together say about which
// Macs are connected to this one right now, and through which edges. A new
// observation knows nothing: every optional field absent.
struct RuntimeConnectionObservation {
  std::optional<RuntimeLinks> links;             // the confirmed live links
  std::optional<std::vector<std::string>> devices;  // this Mac and every Mac linked to it, ascending
  std::optional<RuntimeConnectionCache> cache;   // the record written after a confirmation
  std::optional<std::vector<LiveEdgeRegion>> regions;
  // The log was readable and had no new links line, and no link could be
  // confirmed: the caller may fall back on geometry.
  bool geometryFallbackAllowed = false;
  std::optional<RuntimeLinks> candidateLinks;  // parsed and well-formed, but not confirmed

  bool available() const { return links && devices; }

  friend bool operator==(const RuntimeConnectionObservation&, const RuntimeConnectionObservation&) = default;
};

}  // namespace tw
