// The desk edit a follower submits, built from the draft, and the pending
// record that holds it on disk until the coordinator reports its outcome: it
// is written before the edit leaves the Mac, so that a restarted model takes
// the follow-up up again.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "base/json_coding.hpp"
#include "controller/model/quorvane_model.hpp"
#include "geometry/external_layout.hpp"
#include "geometry/physical_configuration.hpp"
#include "platform/runtime/crypto/random.hpp"
#include "platform/runtime/files/atomic_write.hpp"
#include "platform/runtime/files/private_directory.hpp"

namespace tw {
namespace {

// The record names displays: private from its first byte.
constexpr mode_t kPendingDeskEditMode = 0600;

}  // namespace

Expected<void, ModelError> QuorvaneModel::storePendingDeskEdit(const PendingDeskEdit& pending) {
  if (auto made = platform::makeDirectories(std::filesystem::absolute(storage).string()); !made) {
    return Unexpected{QuorvaneError(made.error())};
  }
  std::string bytes;
  try {
    bytes = json::encode(pending, DateForm::referenceSeconds);
  } catch (const json::EncodeError& failure) {
    return Unexpected{QuorvaneError(failure.what())};
  }
  if (auto written = platform::writeFileAtomically(pendingDeskEditFile().string(), bytes, kPendingDeskEditMode);
      !written) {
    return Unexpected{QuorvaneError(written.error())};
  }
  pendingDeskEdit = pending;
  return {};
}

std::optional<std::string> QuorvaneModel::missingDeskCapability(const std::optional<std::string>& intent,
                                                                const std::optional<std::string>& newPhysicalID) {
  const auto needs = [&](bool required, const char* capability) -> std::optional<std::string> {
    if (required && !sharedCapabilities.contains(capability)) return capability;
    return std::nullopt;
  };
  const bool pairing = intent == "pairIdentity";
  const bool helperlessPairing = pairing && newPhysicalID && newPhysicalID->starts_with("unregistered:");
  const auto profile = committedProfile();
  const bool physical = (profile && profile->nativeProjection) || (!intent && PhysicalConfiguration::requiresBridge(screens.get()));
  for (auto missing : {needs(pairing, "identity-pairing-v1"),
                       needs(intent == "pairOfflineIdentity", "offline-identity-pairing-v1"),
                       needs(helperlessPairing, "helperless-identity-pairing-v1"),
                       needs(!deferredDisplayEdits.empty(), "deferred-display-edits-v1"),
                       needs(physical, "physical-layout-v1")}) {
    if (missing) return missing;
  }
  return std::nullopt;
}

PendingDeskEdit QuorvaneModel::pendingDeskEditOfDraft(const std::optional<std::string>& intent,
                                                      const std::optional<std::string>& oldPhysicalID,
                                                      const std::optional<std::string>& newPhysicalID) const {
  DeskEdit edit;
  edit.id = platform::crypto::newUuid();
  edit.baseRevision = sharedRevision.value_or("");
  edit.screens = screens;
  edit.aliases = CanonicalTextMap<std::string>(aliases->begin(), aliases->end());
  edit.intent = intent;
  if (!observedScreens.empty()) edit.observationFingerprint = ExternalLayout::fingerprint(observedScreens);
  edit.oldPhysicalID = oldPhysicalID;
  edit.newPhysicalID = newPhysicalID;
  if (!deferredDisplayEdits.empty()) edit.deferredEdits = deferredEdits();

  PendingDeskEdit pending;
  pending.address = coordinatorAddress.value_or("");
  pending.edit = std::move(edit);
  pending.createdAt = wallDate();
  pending.baseline = baseline;
  pending.baselineAliases = baselineAliases;
  pending.cancelRequested = false;
  if (!deferredDisplayEdits.empty()) pending.deferredBaseline = deferredBaseline();
  return pending;
}

Date QuorvaneModel::wallDate() const {
  return Date::fromUnixSeconds(std::chrono::duration<double>(environment_.clock->wallNow()).count());
}

}  // namespace tw
