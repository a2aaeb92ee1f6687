#pragma once

#include <string>

#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// What the simulated Mac says on its notification bus. These names never
// reach the system's own observers: only the platform layer listens.
//
// After a committed change: userInfo {"facilities": [...], "generation": the
// Mac's new state generation, "diff": {"displays": [{"number", "flags"}]}}.
inline constexpr char kChangedAnnouncement[] = "tarnwick.sim.changed";
// To running log streams: userInfo {"event": "gap"} (messages were lost) or
// {"event": "end"} (the stream ends).
inline constexpr char kLogStreamAnnouncement[] = "tarnwick.sim.logStream";
// To the process that shows the menu-bar item: userInfo {"event": "remove"}
// (the user dragged it out of the menu bar), "restore" (back into it) or
// "click" (a left mouse-down on its button).
inline constexpr char kStatusItemAnnouncement[] = "tarnwick.sim.statusItem";
// The workspace's notices: userInfo {"event": "willSleep", "didWake",
// "screensDidSleep", "screensDidWake" or "didActivateApplication"}.
inline constexpr char kWorkspaceAnnouncement[] = "tarnwick.sim.workspace";
// To a process with published windows: userInfo {"event": "positionSet",
// "pid": the owner, "window": the element's id}, after another process set
// one of its windows' "AXPosition".
inline constexpr char kWindowAnnouncement[] = "tarnwick.sim.window";

// Posts `name` on the bus of the Mac of `home`. A Mac whose bus was never
// created has nobody listening, and then nothing is sent.
Expected<void> announce(const SimHome& home, const std::string& name, const json::Json& userInfo);

}  // namespace tw::platform::sim
