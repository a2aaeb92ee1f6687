#include "helper/core/display_settings_requests.hpp"

#include "helper/core/local_displays.hpp"
#include "helper/core/machine_identity.hpp"
#include "platform/runtime/crypto/random.hpp"

namespace tw {
namespace {

namespace C = DisplaySettingsControl;

HelperOutcome missingField(std::string message) { return Unexpected{HelperFailure(QuorvaneError(std::move(message)))}; }

}  // namespace

DisplaySettingsPreviewFacilities DisplaySettingsRequests::facilities() {
  return DisplaySettingsPreviewFacilities::system([] { return machineIdentity(); },
                                                  [] { return LocalDisplays::savedOwnDevice(); });
}

HelperOutcome DisplaySettingsRequests::settings(const DisplaySettingsPreviewFacilities& facilities) {
  auto inventory = C::inventory(facilities.reading);
  if (!inventory) return Unexpected{HelperFailure(inventory.error())};
  RPCResponse reply;
  reply.ok = true;
  reply.settings = std::move(*inventory);
  return reply;
}

HelperOutcome DisplaySettingsRequests::previewActive(const DisplaySettingsPreviewFacilities& facilities) {
  auto pending = C::pending(facilities);
  if (!pending) return Unexpected{pending.error()};
  RPCResponse reply;
  reply.ok = true;
  if (!*pending) {
    reply.details = "inactive";
    return reply;
  }
  reply.token = (*pending)->token;
  reply.previewExpiresAt = (*pending)->expiresAt;
  reply.details = "active";
  return reply;
}

HelperOutcome DisplaySettingsRequests::preview(const DisplaySettingsPreviewFacilities& facilities,
                                               const RPCRequest& request) {
  if (!request.settingsChanges) return missingField("변경할 디스플레이 설정이 없습니다.");
  std::string token;
  if (request.token) {
    token = *request.token;
  } else {
    auto fresh = platform::crypto::randomUuid(platform::crypto::LetterCase::upper);
    if (!fresh) return Unexpected{HelperFailure(QuorvaneError(fresh.error()))};
    token = std::move(*fresh);
  }
  const C::PreviewAdmission admitAll = []() -> Expected<void, RemoteFailure> { return {}; };
  return C::preview(facilities, *request.settingsChanges, request.settingsCommitImmediately.value_or(false), token,
                    request.expectedSettings, false, admitAll);
}

HelperOutcome DisplaySettingsRequests::remotePreview(const DisplaySettingsPreviewFacilities& facilities,
                                                     const RPCRequest& request, const AdmissionHook& admission) {
  return C::preview(facilities, request.settingsChanges.value_or(std::vector<DisplaySettingsChange>()), true,
                    request.token.value_or(""), request.expectedSettings, true, admission);
}

HelperOutcome DisplaySettingsRequests::confirm(const DisplaySettingsPreviewFacilities& facilities,
                                               const RPCRequest& request) {
  if (!request.token) return missingField("확인할 디스플레이 설정이 없습니다.");
  return C::confirm(facilities, *request.token);
}

HelperOutcome DisplaySettingsRequests::cancel(const DisplaySettingsPreviewFacilities& facilities,
                                              const RPCRequest& request) {
  if (!request.token) return missingField("되돌릴 디스플레이 설정이 없습니다.");
  return C::cancel(facilities, *request.token);
}

HelperOutcome DisplaySettingsRequests::finalize(const DisplaySettingsPreviewFacilities& facilities,
                                                const RPCRequest& request) {
  if (!request.token) return missingField("저장할 디스플레이 설정이 없습니다.");
  HelperOutcome finalized = C::finalize(facilities, *request.token);
  if (finalized && finalized->ok) {
    // The caller that changed the displays answers with them as they now
    // stand; a failed read leaves the finalize's own answer as it is.
    if (auto inventory = C::inventory(facilities.reading)) finalized->settings = std::move(*inventory);
  }
  return finalized;
}

void DisplaySettingsRequests::watchdog(const std::string& token) { C::watchdog(facilities(), token); }

}  // namespace tw
