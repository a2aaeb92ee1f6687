#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "app/local_mcp/local_mcp_management_error.hpp"
#include "base/expected.hpp"
#include "remote/control/control_shared_grant.hpp"
#include "remote/protocol/remote_json.hpp"

namespace tw {

// The choices of one "approve" request of the approval sheet, read and
// checked in the order that decides which refusal a faulty request gets.
// What needs the broker (the prepared scope, the lease, the session) is
// checked by the caller between these steps. Pure apart from reading the
// consent generation.
struct LocalMCPApprovalArguments {
  std::set<std::string> tools;
  std::string generation;  // the local consent generation at the approval
  std::set<std::string> reads;
  std::set<std::string> publications;
  std::set<std::string> screens;  // ids of this Mac's connected screens
  std::set<std::string> shortcutFields;
  RemoteJSON::Value duration;  // checked later, by `expiry`

  // The nine keys, the tools, the consent generation in `directory`, the
  // shared groups, the screens among `localScreenIDs` and the shortcut
  // fields, in that order; every refusal is "invalidRequest".
  static Expected<LocalMCPApprovalArguments, LocalMCPManagementError> read(const RemoteJSON::Object& request,
                                                                           const std::string& directory,
                                                                           const std::set<std::string>& localScreenIDs);

  // The approval touches the desk profile: it reads or publishes a group
  // other than the shortcuts, which belong to the Mac.
  bool requiresProfile() const;
  // The approval lets agent mode change the whole geometry, so it must be
  // bound to the registered work display.
  bool requiresWork() const;

  // The expiry in Unix milliseconds from `nowMilliseconds`: none for a
  // null duration; "invalidRequest" for anything but 300, 900 or 3600
  // seconds, written as a whole number (300.0 counts, true does not).
  Expected<std::optional<int64_t>, LocalMCPManagementError> expiry(int64_t nowMilliseconds) const;

  // The shared grant of an approval whose authority record is `authorityID`:
  // the tools' actions, these groups, screens and fields, the storage as
  // resolved text. It carries no expiry: the session holds that.
  ControlSharedGrant grant(std::string authorityID, std::string storage, std::string profileName,
                           std::optional<ControlWorkPublicationIdentity> workIdentity) const;

  static constexpr std::string_view keys[] = {"action",      "managementId",       "connectionId",
                                              "tools",       "durationSeconds",    "sharedReads",
                                              "sharedPublications", "screens", "shortcutFields"};
};

// Whether `object` has exactly the member names `names` (given without repeats).
bool hasExactKeys(const RemoteJSON::Object& object, std::span<const std::string_view> names);

}  // namespace tw
