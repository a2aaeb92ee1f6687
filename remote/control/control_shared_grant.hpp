#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "remote/control/control_work_publication_identity.hpp"

namespace tw {

// What one actor may read and publish of the shared desk settings, for which
// desk storage and profile, on which screens and until when. Made when the
// user approves a local agent or when a shared-authority record is resolved;
// it rides in the execution context of each request. An in-memory value:
// never stored, never sent. The last five fields may be left out.
struct ControlSharedGrant {
  std::string actorID;            // must equal the context's authorizationID
  std::string consentGeneration;  // must equal the context's consentGeneration
  std::string storage;            // canonical path of the desk storage directory
  std::string profileName;
  std::set<std::string> actions;       // command actions admitted
  std::set<std::string> reads;         // drawn from groups()
  std::set<std::string> publications;  // drawn from publicationGroups()
  std::set<std::string> screens;       // screen ids admitted actions may touch
  std::set<std::string> shortcutFields;
  std::set<std::string> shortcutReadFields;
  std::optional<int64_t> expiresAt;  // absent: the grant sets no expiry
  std::optional<std::string> authorityRecordID;      // absent for a local approval
  std::optional<std::string> authorityRecordDigest;  // absent for a local approval
  std::optional<ControlWorkPublicationIdentity> workIdentity;

  // The groups a grant may read: "names", "layout", "size", "shortcuts".
  static const std::set<std::string_view>& groups();
  // The groups it may publish: those, and "inventory".
  static const std::set<std::string_view>& publicationGroups();
  // The actions that write shared settings.
  static const std::set<std::string_view>& writers();
  // The raw names of the seven shortcut switches.
  static const std::set<std::string_view>& shortcutSwitches();
  // The group an action reads or writes; none for actions outside the groups.
  static std::optional<std::string_view> group(std::string_view action);
};

}  // namespace tw
