#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "remote/control/control_work_publication_identity.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/shared/remote_shared_selector.hpp"

namespace tw {

// What the console user approved for one controller: its capabilities and
// actions, the desk storage and profile, the setting groups it may read and
// publish, the screens and shortcut switches it may touch, until when, and
// for agent mode the work display. Every list is ascending by byte order,
// without repeats; validation refuses any other and never sorts.
struct RemoteSharedApprovalScope {
  std::string approvalId;  // lower-case version-4 UUID; names the marker file
  RemoteSharedSelector sid;
  std::vector<std::string> caps;  // capability wire names
  std::string installation;       // the root bundle identifier
  uint32_t userID = 0;
  std::string consoleSessionID;
  std::optional<uint32_t> consoleAuditID;
  std::string storage;  // absolute path of the desk storage folder
  std::string profileName;
  std::vector<std::string> actions;
  std::vector<std::string> reads;
  std::vector<std::string> publications;
  std::vector<std::string> screens;  // screen keys: owner device key, "/", display UUID
  std::vector<std::string> shortcutFields;
  std::optional<int64_t> expiresAt;  // whole seconds since 1970
  std::optional<ControlWorkPublicationIdentity> workIdentity;

  // The scope's rules in order, the first unmet deciding. The selector's and
  // the work identity's own failures pass through; every other is storage.
  Expected<void, RemoteError> validate() const;

  friend bool operator==(const RemoteSharedApprovalScope&, const RemoteSharedApprovalScope&) = default;

  static RemoteSharedApprovalScope fromJson(const json::Json& j);
  json::Json toJson() const;
};

}  // namespace tw
