#include "remote/permits/remote_native_permit.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>

#include "base/uuid_text.hpp"
#include "platform/mac/displays/displays.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/clock/unix_seconds.hpp"
#include "platform/runtime/clock/uptime_seconds.hpp"
#include "remote/native/remote_authority.hpp"
#include "remote/native/remote_display_list.hpp"
#include "remote/native/remote_private_file.hpp"
#include "remote/permits/remote_local_consent.hpp"
#include "remote/permits/remote_native_console.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/protocol/remote_canonical_json.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMaximumAuthorityRecord = 65536;

Unexpected<RemoteError> refuse(RemoteFailure failure) { return Unexpected{RemoteError(failure)}; }

// The plan held against the displays D that are online now.
Expected<void, RemoteError> requirePlan(const RemoteNativePermit& permit, const std::set<std::string>& online,
                                        const std::optional<std::string>& ownedWorkToken) {
  const ControlPublicationPlan& plan = *permit.publicationPlan;
  const std::set<std::string> expected = plan.expectedDisplayUUIDs();
  const auto withWork = [&] {
    std::set<std::string> displays = expected;
    displays.insert(plan.work->identity.expectedWorkUUID);
    return displays;
  };

  if (permit.publicationAllocationToken) {
    // The permit itself carries the allocated work display: it must be online.
    if (ownedWorkToken || !plan.work) return refuse(RemoteFailure::forbidden);
    if (*permit.publicationAllocationToken != plan.work->expectedAllocationToken) {
      return refuse(RemoteFailure::forbidden);
    }
    if (online != withWork()) return refuse(RemoteFailure::conflict);
    return {};
  }
  if (ownedWorkToken) {
    // The checker owns the work display, which may or may not be up yet.
    if (!plan.work || *ownedWorkToken != plan.work->expectedAllocationToken) return refuse(RemoteFailure::forbidden);
    if (online != expected && online != withWork()) return refuse(RemoteFailure::conflict);
    return {};
  }
  if (online != expected) return refuse(RemoteFailure::conflict);
  return {};
}

Expected<void, RemoteError> requireAuthorityRecord(const RemoteNativePermit& permit, const std::string& directory) {
  if (!permit.authorityRecordID) {
    if (permit.authorityRecordDigest) return refuse(RemoteFailure::forbidden);
    return {};
  }
  // The identifier names a file, so its form is settled before the path is made.
  if (!isUuidText(*permit.authorityRecordID, UuidCase::lower) || !permit.authorityRecordDigest ||
      !RemoteBytes::decode(*permit.authorityRecordDigest, 32)) {
    return refuse(RemoteFailure::forbidden);
  }
  const fs::path file =
      fs::path(directory) / RemoteNativePermit::sharedAuthorityFolder / (*permit.authorityRecordID + ".json");
  const auto bytes = RemotePrivateFile::read(file.string(), {1, kMaximumAuthorityRecord});
  if (!bytes) return refuse(RemoteFailure::forbidden);
  const auto* data = reinterpret_cast<const uint8_t*>(bytes->data());
  if (RemoteBytes::id({data, bytes->size()}) != *permit.authorityRecordDigest) return refuse(RemoteFailure::forbidden);
  return {};
}

}  // namespace

Expected<void, RemoteError> RemoteNativePermit::require(const Check& check) const {
  const platform::Clock& clock = check.clock ? *check.clock : platform::Clock::system();
  const std::string& directory = check.directory;
  const int64_t time = std::max(check.now, platform::unixSeconds(clock));

  if (profileGuard) {
    if (auto proved = profileGuard->require(directory); !proved) return Unexpected{proved.error()};
  }

  if (publicationPlan) {
    std::set<std::string> online;
    if (check.displayUUIDs) {
      online = *check.displayUUIDs;
    } else {
      auto current = check.displays ? currentDisplayUUIDs(*check.displays) : currentDisplayUUIDs();
      if (!current) return Unexpected{current.error()};
      online = std::move(*current);
    }
    if (auto held = requirePlan(*this, online, check.ownedWorkToken); !held) return held;
  } else if (publicationAllocationToken || check.ownedWorkToken) {
    return refuse(RemoteFailure::forbidden);
  }

  if (auto record = requireAuthorityRecord(*this, directory); !record) return record;

  // From here on every failure means the permit has run out.
  const auto expired = refuse(RemoteFailure::expired);
  if (monotonicDeadline) {
    if (!(platform::uptimeSeconds(clock) < *monotonicDeadline)) return expired;
  } else if (localAuthorityID) {
    return expired;  // a local agent's permit always carries an uptime bound
  }
  if (!consentGeneration || RemoteLocalConsent::generation(directory) != consentGeneration) return expired;
  if (RemoteLocalConsent::active(directory)) return expired;
  if (!check.trusted) return expired;
  if (!check.requestDigest || *check.requestDigest != requestDigest || !RemoteBytes::decode(requestDigest, 32)) {
    return expired;
  }
  // The id names the lease file, so its form is settled before the path is made.
  if (!RemoteBytes::uuid(id)) return expired;
  if (deadline > time + window) return expired;
  if (check.parentPID < 2 || check.parentPID != parentPID) return expired;
  if (!(time < deadline)) return expired;

  const RemoteConsoleScope scope = check.scope ? *check.scope : RemoteNativeConsole::current();
  if (!scope.permitsGUI() || scope.userID != userID || scope.sessionID != sessionID ||
      scope.epoch != consoleEpoch.value_or("")) {
    return expired;
  }
  if (!RemoteAuthority::matches(authority, directory, localAuthorityID)) return expired;

  const auto encoded = canonical();
  if (!encoded) return expired;
  const fs::path lease = fs::path(directory) / leasesFolder / id;
  const auto stored = RemotePrivateFile::read(lease.string(), {encoded->size(), encoded->size()});
  if (!stored || *stored != *encoded) return expired;
  if (!(platform::unixSeconds(clock) < deadline)) return expired;
  return {};
}

Expected<std::set<std::string>, RemoteError> RemoteNativePermit::currentDisplayUUIDs(
    const platform::Displays& displays) {
  const auto numbers = RemoteDisplayList::online(RemoteDisplayList::defaultMaximum,
                                                 RemoteDisplayList::platformFetch(displays));
  if (!numbers) return refuse(RemoteFailure::indeterminate);
  std::set<std::string> uuids;
  for (const uint32_t number : *numbers) {
    const auto facts = displays.facts(number);
    if (!facts || !facts->uuid) return refuse(RemoteFailure::indeterminate);
    if (!uuids.insert(*facts->uuid).second) return refuse(RemoteFailure::conflict);
  }
  return uuids;
}

Expected<std::set<std::string>, RemoteError> RemoteNativePermit::currentDisplayUUIDs() {
  return currentDisplayUUIDs(platform::Displays::system());
}

Expected<std::string, RemoteError> RemoteNativePermit::canonical() const {
  json::Json encoded;
  try {
    encoded = toJson();
  } catch (const json::EncodeError& e) {
    return Unexpected{RemoteError(RemoteError::Decoding{e.what()})};
  }
  return RemoteCanonicalJSON::encode(nlohmann::json(encoded), RemoteCanonicalJSON::Solidus::plain);
}

RemoteNativePermit RemoteNativePermit::fromJson(const json::Json& j) {
  return {json::required<std::string>(j, "id"),
          json::required<int32_t>(j, "parentPID"),
          json::required<int64_t>(j, "deadline"),
          json::required<uint32_t>(j, "userID"),
          json::required<std::string>(j, "sessionID"),
          json::required<std::string>(j, "authority"),
          json::required<std::string>(j, "requestDigest"),
          json::optional<std::string>(j, "consoleEpoch"),
          json::optional<std::string>(j, "consentGeneration"),
          json::optional<std::string>(j, "localAuthorityID"),
          json::optional<double>(j, "monotonicDeadline"),
          json::optional<std::string>(j, "authorityRecordID"),
          json::optional<std::string>(j, "authorityRecordDigest"),
          json::optional<RemoteProfileGuard>(j, "profileGuard"),
          json::optional<ControlPublicationPlan>(j, "publicationPlan"),
          json::optional<std::string>(j, "publicationAllocationToken")};
}

json::Json RemoteNativePermit::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "id", id);
  json::put(j, "parentPID", parentPID);
  json::put(j, "deadline", deadline);
  json::put(j, "userID", userID);
  json::put(j, "sessionID", sessionID);
  json::put(j, "authority", authority);
  json::put(j, "requestDigest", requestDigest);
  json::put(j, "consoleEpoch", consoleEpoch);
  json::put(j, "consentGeneration", consentGeneration);
  json::put(j, "localAuthorityID", localAuthorityID);
  json::put(j, "monotonicDeadline", monotonicDeadline);
  json::put(j, "authorityRecordID", authorityRecordID);
  json::put(j, "authorityRecordDigest", authorityRecordDigest);
  json::put(j, "profileGuard", profileGuard);
  json::put(j, "publicationPlan", publicationPlan);
  json::put(j, "publicationAllocationToken", publicationAllocationToken);
  return j;
}

}  // namespace tw
