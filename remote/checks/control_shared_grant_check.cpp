#include "remote/checks/control_shared_grant_check.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "remote/host/remote_command.hpp"

namespace tw {

namespace {

bool grantExpired(const ControlSharedGrant& grant, const platform::Clock& clock) {
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(clock.wallNow()).count();
  return grant.expiresAt && now >= *grant.expiresAt;
}

bool actorMatches(const ControlSharedGrant& grant, const RemoteExecutionContext& context) {
  return grant.actorID == context.authorizationID && context.consentGeneration &&
         *context.consentGeneration == grant.consentGeneration;
}

template <class Needed, class Granted>
bool coveredBy(const Needed& needed, const Granted& granted) {
  return std::all_of(needed.begin(), needed.end(),
                     [&](const auto& name) { return granted.contains(typename Granted::key_type(name)); });
}

}  // namespace

// The storage the request names, standardized and with its links resolved,
// must be the grant's own; a path that cannot be resolved is refused.
bool ControlSharedGrantCheck::storageMatches(const ControlSharedGrant& grant, const std::filesystem::path& storage) {
  const auto resolved = resolvedStorage(storage);
  return resolved && *resolved == grant.storage;
}

std::optional<std::string> ControlSharedGrantCheck::resolvedStorage(const std::filesystem::path& storage) {
  if (!storage.is_absolute()) return std::nullopt;
  std::error_code failed;
  const auto resolved = std::filesystem::weakly_canonical(storage, failed);
  if (failed) return std::nullopt;
  return resolved.string();
}

Expected<void, RemoteError> ControlSharedGrantCheck::require(const ControlSharedGrant& grant,
                                                             const RemoteExecutionContext& context,
                                                             std::string_view action,
                                                             const std::filesystem::path& storage,
                                                             std::string_view profileName,
                                                             const std::set<std::string>& screenIDs,
                                                             const std::set<std::string>& fields,
                                                             const platform::Clock& clock) {
  const auto forbidden = [] { return Unexpected{RemoteFailure::forbidden}; };
  if (grantExpired(grant, clock)) return Unexpected{RemoteFailure::expired};
  const auto group = ControlSharedGrant::group(action);
  if (group == "shortcuts" && !coveredBy(ControlSharedGrant::shortcutSwitches(), grant.shortcutReadFields))
    return forbidden();
  if (!grant.actions.contains(std::string(action))) return forbidden();
  if (!group) return forbidden();
  if (!actorMatches(grant, context)) return forbidden();
  if (!storageMatches(grant, storage)) return forbidden();
  // Shortcut switches belong to the Mac, not to a desk profile.
  if (*group != "shortcuts" && grant.profileName != profileName) return forbidden();
  if (!grant.reads.contains(std::string(*group))) return forbidden();
  if (ControlSharedGrant::writers().contains(action) && !grant.publications.contains(std::string(*group)))
    return forbidden();
  if (!coveredBy(screenIDs, grant.screens) || !coveredBy(fields, grant.shortcutFields)) return forbidden();
  return {};
}

Expected<void, RemoteError> ControlSharedGrantCheck::requirePublication(const ControlSharedGrant& grant,
                                                                        const ControlPublicationPlan& plan,
                                                                        const RemoteExecutionContext& context,
                                                                        const std::filesystem::path& storage,
                                                                        std::string_view profileName,
                                                                        const platform::Clock& clock) {
  const auto forbidden = [] { return Unexpected{RemoteFailure::forbidden}; };
  if (grantExpired(grant, clock)) return Unexpected{RemoteFailure::expired};
  const auto& schema = RemoteCommand::schema();
  const auto entry = schema.find(plan.action);
  if (entry == schema.end() || !context.grantedCaps.contains(entry->second.capability)) return forbidden();
  if (!grant.actions.contains(plan.action)) return forbidden();
  if (!actorMatches(grant, context)) return forbidden();
  if (!storageMatches(grant, storage)) return forbidden();
  if (grant.profileName != profileName) return forbidden();
  if (!coveredBy(plan.expectedScreenIDs(), grant.screens) || !coveredBy(plan.requiredReads, grant.reads) ||
      !coveredBy(plan.requiredPublications, grant.publications))
    return forbidden();
  if (!plan.work) return {};

  if (auto checked = plan.work->validate(); !checked) return checked;
  if (!grant.workIdentity || *grant.workIdentity != plan.work->identity) return forbidden();
  const auto& identity = plan.work->identity;
  const auto& console = context.scope;
  if (identity.userID != console.userID || identity.consoleSessionID != console.sessionID || !console.auditID ||
      *console.auditID != identity.consoleAuditID)
    return forbidden();
  return {};
}

}  // namespace tw
