#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>

namespace tw::LocalMCPTools {

// The fixed vocabulary of the local agent service: every tool a local agent
// can be approved for and call, the remote command each one sends, and the
// read tools a change tool must be approved with. The tables are built once,
// on first use, and never change; any thread may read them.

// Tool name to the action of the remote command schema it sends: every tool
// but "twk_unlock_request". Two tools share "setDisplay".
const std::map<std::string_view, std::string_view>& actions();

// Tool name to the further tools that must be approved with it.
const std::map<std::string_view, std::set<std::string_view>>& dependencies();

// Every tool name: the keys of `actions` and "twk_unlock_request".
const std::set<std::string_view>& knownTools();
// The same set, under the name the approval and the session read.
const std::set<std::string_view>& names();

// The mutation flag of the tool's action in the schema; for a name without
// an action (or an action outside the schema) true only for
// "twk_unlock_request", which changes something by its very name.
bool isMutation(std::string_view tool);

// The tools that must all be approved before `tool` may run: its
// dependencies and the tool itself. Never fails; any other name gives
// itself alone.
std::set<std::string> requiredTools(std::string_view tool);

// Whether every tool `requiredTools(tool)` names is in `approved`.
bool isCovered(std::string_view tool, const std::set<std::string>& approved);

}  // namespace tw::LocalMCPTools
