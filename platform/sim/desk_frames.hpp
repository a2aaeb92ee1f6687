#pragma once

#include "platform/sim/sim_home.hpp"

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

}  // namespace tw::platform::sim
