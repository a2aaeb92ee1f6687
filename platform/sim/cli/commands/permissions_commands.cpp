#include <map>
#include <optional>

#include "platform/sim/cli/commands.hpp"
#include "platform/sim/cli/commands/state_change_command.hpp"
#include "platform/sim/security/sim_permissions.hpp"
#include "platform/sim/state/state_file.hpp"

namespace tw::platform::sim {

namespace {

std::optional<bool> permissionSwitch(const std::string& word) {
  if (word == "on") return true;
  if (word == "off") return false;
  return std::nullopt;
}

}  // namespace

// set <bundle id> [accessibility on|off] [listen granted|denied|undetermined]
// [post on|off] [capture on|off]: the user changes the application's grants
// in Privacy & Security.
Outcome permissionsSet(const SimHome& home, const CommandArgs& args) {
  const auto& words = args.positional;
  const std::string usage =
      "<bundle id> [accessibility on|off] [listen granted|denied|undetermined] [post on|off] [capture on|off]";
  if (words.size() < 3 || words.size() % 2 == 0) return Outcome::usage(usage);
  const std::string& bundleID = words[0];
  if (!isDocumentEntryKey(bundleID)) return Outcome::usage("no bundle identifier " + bundleID);
  static const std::map<std::string, std::string> kMembers = {
      {"accessibility", "accessibility"}, {"listen", "listenEvent"}, {"post", "postEvent"}, {"capture", "screenCapture"}};
  json::Json changes = json::Json::object();
  for (size_t i = 1; i + 1 < words.size(); i += 2) {
    const auto member = kMembers.find(words[i]);
    if (member == kMembers.end()) return Outcome::usage(usage);
    if (words[i] == "listen") {
      if (!listenAccessNamed(words[i + 1])) return Outcome::usage("listen is granted, denied or undetermined");
      changes[member->second] = words[i + 1];
    } else if (const auto on = permissionSwitch(words[i + 1])) {
      changes[member->second] = *on;
    } else {
      return Outcome::usage(words[i] + " is on or off");
    }
  }
  json::Json data = {{"bundleID", bundleID}, {"changes", changes}};
  return changeStateDocument(
      home, "permissions", [] { return json::Json::object(); },
      [&](json::Json& grants) {
        if (!grants.contains(bundleID) || !grants[bundleID].is_object()) grants[bundleID] = initialPermissionEntry();
        grants[bundleID].update(changes);
        return std::string();
      },
      std::move(data), bundleID + ": " + changes.dump());
}

// The prompts and requests the applications made, oldest first.
Outcome permissionsRequests(const SimHome& home, const CommandArgs& args) {
  return shownRecords(home, args, "launches.jsonl", [](const json::Json& record) {
    return record.value("via", std::string()).rfind("permissions.", 0) == 0;
  });
}

}  // namespace tw::platform::sim
