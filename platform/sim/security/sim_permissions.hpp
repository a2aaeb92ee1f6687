#pragma once

#include <optional>
#include <string>

#include "base/json_coding.hpp"
#include "platform/mac/security/permissions.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// The simulated Mac's privacy grants: permissions.json, keyed by bundle
// identifier, each entry {"accessibility", "listenEvent", "postEvent",
// "screenCapture"}. An application without an entry has been granted
// nothing and was never asked about listening ("undetermined"). Prompts and
// requests change nothing: they are recorded in launches.jsonl ("via"
// "permissions.accessibilityPrompt" or "permissions.requestListen"), and the
// grant changes only through `tarnwick-sim permissions set`.
class SimPermissions final : public Permissions {
 public:
  explicit SimPermissions(std::optional<SimHome> home) : home_(std::move(home)) {}

  bool accessibilityTrusted(const std::string& bundleID, bool prompt) override;
  ListenAccess listenAccess(const std::string& bundleID) override;
  bool postAccess(const std::string& bundleID) override;
  bool screenCapture(const std::string& bundleID) override;
  bool requestListen(const std::string& bundleID) override;

 private:
  json::Json entry(const std::string& bundleID) const;

  std::optional<SimHome> home_;
};

// The listen access named by its text in permissions.json, if it is one.
std::optional<ListenAccess> listenAccessNamed(const std::string& name);

// A permissions.json entry in its first form: nothing granted.
json::Json initialPermissionEntry();

}  // namespace tw::platform::sim
