#pragma once

#include <optional>
#include <string>
#include <utility>

#include "platform/mac/services/universal_control.hpp"
#include "platform/sim/state/display_table.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// What the desk learns when a Mac's displays change: the Mac publishes its
// arranged displays in the desk's members/<deviceID>.json, and, when they
// changed, the desk's log gets Universal Control's "Display Layout Rects:"
// line for the arrangement of all connected members (explicit rects when
// desk.json says so; otherwise the first member at its own origins and the
// others placed along the links so that the two anchor points of a link
// meet). A Mac whose desk is not in use yet (no desk.json) publishes nothing.
// Best effort, as Universal Control's own logging is.
void publishDeskFrames(const SimHome& mac);

// Logs the "Display Layout Rects:" line of the desk's arrangement as `mac`
// sees it now, from what every connected member published: for a change of
// the links, which moves the Macs against each other.
void logDeskFrames(const SimHome& mac);

// The point of a link end on its display's frame.
std::pair<double, double> linkAnchorPoint(const UniversalControlEnd& end, const DisplayBounds& frame);

// The frame of `display` as the member `device` last published it in the
// desk folder `folder`; nothing when it published none.
std::optional<DisplayBounds> publishedDeskFrame(const std::string& folder, const std::string& device,
                                                const std::string& display);

}  // namespace tw::platform::sim
