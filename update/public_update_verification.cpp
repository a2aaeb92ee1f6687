#include "update/public_update_verification.hpp"

#include "links/signing_team.hpp"

namespace tw {

using Verification = PublicUpdateVerification;

std::string_view Verification::team() { return signingTeam(); }

// TW_SIGNING_LEAF comes from the build (CMakeLists.txt), for this file only.
std::string_view Verification::leaf() { return TW_SIGNING_LEAF; }

const std::vector<Verification::Role>& Verification::roles() {
  static const std::vector<Role> table = {
      {"Contents/Helpers/Tarnwick Helper.app", "com.vesk.Quorvane.helper", "Tarnwick Helper", true},
      {"Contents/Library/LoginItems/Tarnwick Background.app", "com.vesk.Quorvane.background", "Tarnwick Background",
       true},
      {"Contents/Library/LoginItems/Tarnwick Login.app", "com.vesk.Quorvane.login", "Tarnwick Login", false},
      {"Contents/Library/LoginItems/Tarnwick Local MCP Bridge.app", "com.vesk.Quorvane.local-mcp-bridge",
       "QuorvaneLocalMCPBridge", false},
      {"Contents/Helpers/Tarnwick Updater.app", "com.vesk.Quorvane.updater", "Tarnwick Updater", false},
      {"", "com.vesk.Quorvane", "Tarnwick", true},
  };
  return table;
}

std::optional<std::vector<Verification::Role>> Verification::selectedRoles(std::string_view signingPolicy) {
  if (signingPolicy == policy) return roles();
  if (signingPolicy != legacyPolicy) return std::nullopt;
  std::vector<Role> selected;
  for (const auto& role : roles()) {
    if (!role.id.ends_with(".updater")) selected.push_back(role);
  }
  return selected;
}

}  // namespace tw
