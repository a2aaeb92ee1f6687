#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "model/frame.hpp"
#include "model/screen.hpp"

namespace tw::ApplyLayout {

// The arrangement to restore on its own after displays came back: known
// screens return to their saved places (external monitors of Macs with a
// helper to where they were last observed, when that is known), a group of
// returning screens takes its former place, new screens attach without
// breaking the contacts that held, and the whole is valid. Only origins
// change; sizes stay as observed.
//
// `screens` is the observed arrangement of all Macs; `original` holds the
// connection keys (physicalID "|" Screen.id) of the arrangement before the
// change. The maps are keyed by physical identifier; `attachmentPositions`,
// when present, replaces `savedPositions` as the source of edge attachments.
// `requireExternalReflow` asks for an answer even when nothing moves, and for
// no fallback beyond the external reflow. `connectionReference` is where a
// group of returning screens last stood.
//
// Absent when there is nothing to repair: no screen, a disconnected screen,
// a repeated id, an unreadable frame, nothing new or nothing old, or nothing
// that moves. Fails with a message saying why the restore is held back when
// no arrangement can be found safely; the caller then applies nothing.
Expected<std::optional<std::vector<Screen>>, QuorvaneError> repairNewConnections(
    const std::vector<Screen>& screens, const std::set<std::string>& original,
    const std::map<std::string, Frame>& savedPositions, const std::map<std::string, Screen>& savedScreens,
    const std::optional<std::map<std::string, Frame>>& attachmentPositions,
    const std::map<std::string, Frame>& observedExternalPositions, bool requireExternalReflow,
    const std::vector<Screen>& connectionReference);

}  // namespace tw::ApplyLayout
