#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_coding.hpp"
#include "remote/control/control_publication_screen.hpp"
#include "remote/control/control_work_publication_binding.hpp"

namespace tw {

// What a display command may touch, fixed when it was approved: the owner
// and displays it was checked against, the shared-setting groups it reads and
// publishes, a digest of the exact command, the displays it targets and, for
// agent mode, the work display it binds. It travels whole inside execution
// contexts and native permits, so its JSON form keeps integers as integers
// and leaves an absent `work` out: decoded and written again, it gives the
// same canonical bytes.
struct ControlPublicationPlan {
  std::string action;
  std::string branch;  // which kind of change the command makes
  std::string ownerID;
  std::vector<ControlPublicationScreen> screens;  // ascending by screenID
  std::vector<std::string> requiredReads;         // ascending
  std::vector<std::string> requiredPublications;  // ascending
  std::string commandDigest;                      // unpadded base64url of SHA-256
  std::vector<std::string> targetDisplayUUIDs;    // ascending, no repeats
  std::optional<ControlWorkPublicationBinding> work;  // "setAgentMode" only

  std::set<std::string> expectedDisplayUUIDs() const;
  std::set<std::string> expectedScreenIDs() const;

  // The actions that change native display state, and those that change the
  // arrangement or size directly; together the geometry actions.
  static const std::set<std::string_view>& nativeActions();
  static const std::set<std::string_view>& directGeometryActions();
  static const std::set<std::string_view>& geometryActions();
  // The shared-setting groups a geometry action publishes.
  static const std::set<std::string_view>& geometryEffects();

  friend bool operator==(const ControlPublicationPlan&, const ControlPublicationPlan&) = default;

  // Presence and types only.
  static ControlPublicationPlan fromJson(const json::Json& j);
  json::Json toJson() const;
};

}  // namespace tw
