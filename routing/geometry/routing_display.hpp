#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "model/frame.hpp"

namespace tw {

// One display as desk routing sees it. Both frames have y growing downward:
// the native one lies in its own Mac's display space, in points, where
// pointer positions and movements are given; the physical one stands in the
// desk's saved arrangement, one space shared by every Mac.
struct RoutingDisplay {
  std::string id;  // unique within a display list: the physical monitor key
  std::string deviceID;
  Frame nativeFrame;
  Frame physicalFrame;

  friend bool operator==(const RoutingDisplay&, const RoutingDisplay&) = default;
};

// An edge of a display's physical frame.
enum class RoutingEdge { left, right, top, bottom };

inline constexpr std::pair<RoutingEdge, std::string_view> routingEdgeNames[] = {
    {RoutingEdge::left, "left"},
    {RoutingEdge::right, "right"},
    {RoutingEdge::top, "top"},
    {RoutingEdge::bottom, "bottom"},
};

std::string_view rawValue(RoutingEdge edge);
std::optional<RoutingEdge> routingEdgeFromRaw(std::string_view raw);

}  // namespace tw
