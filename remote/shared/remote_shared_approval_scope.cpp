#include "remote/shared/remote_shared_approval_scope.hpp"

#include <algorithm>
#include <set>

#include "remote/control/control_publication_plan.hpp"
#include "remote/control/control_shared_grant.hpp"
#include "remote/host/remote_command.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/protocol/remote_capability.hpp"
#include "remote/shared/remote_shared_groups.hpp"

namespace tw {

namespace {

// Strictly ascending by byte order: sorted, and no text twice.
bool ascendingWithoutRepeats(const std::vector<std::string>& list) {
  return std::adjacent_find(list.begin(), list.end(), [](const std::string& a, const std::string& b) {
           return a.compare(b) >= 0;
         }) == list.end();
}

bool within(const std::string& text, size_t lower, size_t upper) {
  return text.size() >= lower && text.size() <= upper;
}

bool holds(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

template <class Names>
bool allAmong(const std::vector<std::string>& list, const Names& names) {
  return std::all_of(list.begin(), list.end(), [&](const std::string& entry) { return names.contains(entry); });
}

// The schema's capability for an action is among the scope's caps.
bool capabilityHeld(const std::vector<std::string>& caps, std::string_view action) {
  const auto& schema = RemoteCommand::schema();
  const auto entry = schema.find(action);
  return entry != schema.end() && holds(caps, rawValue(entry->second.capability));
}

// The display UUID of a screen key: what follows its last "/".
std::string_view displayOfScreenKey(std::string_view key) {
  const auto slash = key.rfind('/');
  return slash == std::string_view::npos ? key : key.substr(slash + 1);
}

}  // namespace

Expected<void, RemoteError> RemoteSharedApprovalScope::validate() const {
  const auto storageFault = [] { return Unexpected{RemoteFailure::storage}; };
  if (auto checked = sid.validate(); !checked) return checked;
  if (!RemoteBytes::uuid(approvalId)) return storageFault();
  if (!within(installation, 1, 256)) return storageFault();
  if (!within(consoleSessionID, 1, 512)) return storageFault();
  if (!storage.starts_with('/') || storage.size() > 4096) return storageFault();
  if (!within(profileName, 1, 512)) return storageFault();
  constexpr int64_t largestExpiry = (int64_t{1} << 53) - 2;
  if (expiresAt && (*expiresAt < 1 || *expiresAt > largestExpiry)) return storageFault();
  for (const auto* list : {&caps, &actions, &reads, &publications, &screens, &shortcutFields})
    if (!ascendingWithoutRepeats(*list)) return storageFault();
  if (caps.empty() || caps.size() > allRemoteCapabilities().size()) return storageFault();
  if (actions.empty() || actions.size() > 12) return storageFault();
  if (!allAmong(reads, ControlSharedGrant::groups())) return storageFault();
  if (!allAmong(publications, ControlSharedGrant::publicationGroups())) return storageFault();
  if (screens.size() > 64) return storageFault();
  if (shortcutFields.size() > 7) return storageFault();
  for (const auto& screen : screens)
    if (!within(screen, 1, 180)) return storageFault();
  if (!allAmong(shortcutFields, ControlSharedGrant::shortcutSwitches())) return storageFault();
  for (const auto& cap : caps)
    if (!remoteCapabilityFromRawValue(cap)) return storageFault();

  const auto onlyShortcuts = [](const std::vector<std::string>& groups) {
    return std::all_of(groups.begin(), groups.end(), [](const std::string& group) { return group == "shortcuts"; });
  };
  if ((!onlyShortcuts(reads) || !onlyShortcuts(publications)) && screens.empty()) return storageFault();

  for (const auto& group : reads) {
    const auto action = RemoteSharedGroups::readAction(group);
    if (!action || !holds(actions, *action) || !capabilityHeld(caps, *action)) return storageFault();
  }

  const auto publishesGeometry = [&] {
    const auto& effects = ControlPublicationPlan::geometryEffects();
    return std::all_of(effects.begin(), effects.end(), [&](std::string_view group) { return holds(publications, group); });
  };
  for (const auto& action : actions) {
    if (!capabilityHeld(caps, action)) return storageFault();
    if (ControlPublicationPlan::nativeActions().contains(action)) {
      if (screens.empty() || !publishesGeometry()) return storageFault();
      if (action != "setAgentMode") continue;
      if (!workIdentity) return storageFault();
      if (auto checked = workIdentity->validate(); !checked) return checked;
      if (workIdentity->hostID != sid.hostId || workIdentity->userID != userID ||
          workIdentity->consoleSessionID != consoleSessionID || !consoleAuditID ||
          *consoleAuditID != workIdentity->consoleAuditID)
        return storageFault();
      const std::set<std::string_view> physical(workIdentity->physicalDisplayUUIDs.begin(),
                                                workIdentity->physicalDisplayUUIDs.end());
      std::set<std::string_view> shown;
      for (const auto& screen : screens) shown.insert(displayOfScreenKey(screen));
      if (physical != shown) return storageFault();
      continue;
    }
    if (ControlPublicationPlan::directGeometryActions().contains(action) && !publishesGeometry()) return storageFault();
    const auto group = ControlSharedGrant::group(action);
    if (!group || !holds(reads, *group)) return storageFault();
    if (ControlSharedGrant::writers().contains(action) && !holds(publications, *group)) return storageFault();
  }
  return {};
}

RemoteSharedApprovalScope RemoteSharedApprovalScope::fromJson(const json::Json& j) {
  return {json::required<std::string>(j, "approvalId"),
          json::required<RemoteSharedSelector>(j, "sid"),
          json::required<std::vector<std::string>>(j, "caps"),
          json::required<std::string>(j, "installation"),
          json::required<uint32_t>(j, "userID"),
          json::required<std::string>(j, "consoleSessionID"),
          json::optional<uint32_t>(j, "consoleAuditID"),
          json::required<std::string>(j, "storage"),
          json::required<std::string>(j, "profileName"),
          json::required<std::vector<std::string>>(j, "actions"),
          json::required<std::vector<std::string>>(j, "reads"),
          json::required<std::vector<std::string>>(j, "publications"),
          json::required<std::vector<std::string>>(j, "screens"),
          json::required<std::vector<std::string>>(j, "shortcutFields"),
          json::optional<int64_t>(j, "expiresAt"),
          json::optional<ControlWorkPublicationIdentity>(j, "workIdentity")};
}

json::Json RemoteSharedApprovalScope::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "approvalId", approvalId);
  json::put(j, "sid", sid);
  json::put(j, "caps", caps);
  json::put(j, "installation", installation);
  json::put(j, "userID", userID);
  json::put(j, "consoleSessionID", consoleSessionID);
  json::put(j, "consoleAuditID", consoleAuditID);
  json::put(j, "storage", storage);
  json::put(j, "profileName", profileName);
  json::put(j, "actions", actions);
  json::put(j, "reads", reads);
  json::put(j, "publications", publications);
  json::put(j, "screens", screens);
  json::put(j, "shortcutFields", shortcutFields);
  json::put(j, "expiresAt", expiresAt);
  json::put(j, "workIdentity", workIdentity);
  return j;
}

}  // namespace tw
