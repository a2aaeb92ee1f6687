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

PublicUpdateResult<void> Verification::require(bool condition, std::source_location) {
  if (!condition) return publicUpdateFailure(PublicUpdateError::verification);
  return {};
}

std::string Verification::requirement(std::string_view identifier, std::string_view teamID) {
  std::string text = "anchor apple generic and identifier \"";
  text += identifier;
  text +=
      "\" and (certificate leaf[field.1.2.840.113635.100.6.1.9] /* exists */ or certificate "
      "1[field.1.2.840.113635.100.6.2.6] /* exists */ and certificate leaf[field.1.2.840.113635.100.6.1.13] /* "
      "exists */ and certificate leaf[subject.OU] = ";
  text += teamID;
  text += ")";
  return text;
}

}  // namespace tw
