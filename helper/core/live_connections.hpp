#pragma once

#include <optional>
#include <vector>

#include "model/live_edge_region.hpp"

namespace tw {

// What Universal Control reports live about this Mac's links.
struct LiveConnections {
  // The live edge regions, or none when they cannot be had: the region class
  // missing (then never asked again in this process), an error, an element
  // that does not decode, or no answer within `timeout` seconds. One reader
  // serves the whole process, one read at a time, and keeps its connection
  // between reads that succeed; a read that fails drops it.
  static std::optional<std::vector<LiveEdgeRegion>> readRegions(double timeout = 1.5);
};

}  // namespace tw
