#pragma once

#include <map>
#include <set>
#include <string_view>

#include "remote/protocol/remote_capability.hpp"

namespace tw::RemoteExternalEnrollmentProtocol {

// The fixed vocabulary of what an outside controller can be enrolled for:
// the capabilities it may be granted, the tools a scope may name with the
// capability and the remote command action of each, and the groupings that
// make a scope whole. Capabilities and actions are their wire names. Every
// table is built once, on first use, and never changes; any thread may read
// them.

// One tool's row: the capability it needs and the action it sends.
struct ToolEntry {
  RemoteCapability capability;
  std::string_view action;
};

// The 13 capabilities enrolment can grant: every RemoteCapability but the two
// file capabilities, which an outside controller is never given.
const std::set<std::string_view>& capabilities();

// Tool name to its capability and action: 32 tools naming 31 actions (two
// tools send "setDisplay").
const std::map<std::string_view, ToolEntry>& toolMap();

// A tool to the further tools a scope must list with it (10 rows).
const std::map<std::string_view, std::set<std::string_view>>& prerequisites();

// The capture tools and their actions: a scope lists all three tools with all
// three actions, or none of the tools.
const std::set<std::string_view>& captureTools();
const std::set<std::string_view>& captureActions();

// The 12 actions on the shared desk, which need the person's shared-desk
// approval besides the enrolment itself.
const std::set<std::string_view>& sharedDeskActions();

// The 4 capabilities that shorten a credential's lifetime: they reach the
// screen, the input or the settings.
const std::set<std::string_view>& sensitiveCapabilities();

}  // namespace tw::RemoteExternalEnrollmentProtocol
