#include "routing/geometry/routing_display.hpp"

#include "contracts/raw_value.hpp"

namespace tw {

std::string_view rawValue(RoutingEdge edge) { return rawValue<RoutingEdge>(routingEdgeNames, edge); }

std::optional<RoutingEdge> routingEdgeFromRaw(std::string_view raw) {
  return fromRawValue<RoutingEdge>(routingEdgeNames, raw);
}

}  // namespace tw
