// Changing one power or lock setting of one Mac from the settings page: the
// checks against the Mac's latest snapshot, the request to its helper, the
// password the helper may ask for with the request sent again, and the reply
// confirmed against what was asked.

#include <algorithm>
#include <utility>

#include "app/power/mac_power_settings_model.hpp"
#include "app/power/mac_power_text.hpp"
#include "app/power/mac_power_authenticated_transport.hpp"
#include "app/power/mac_power_authentication.hpp"
#include "contracts/mac_power_contract.hpp"
#include "controller/model/quorvane_model.hpp"
#include "controller/settings/display_settings_model.hpp"

namespace tw {
namespace {

constexpr const char* kChangeConflict = "Settings changed in macOS. Try again.";
constexpr const char* kChangeUnconfirmed = "macOS did not confirm the change";

// The change as the helper gets it, made from the Mac's current snapshot.
MacPowerChange powerChangeOf(const MacPowerSnapshot& snapshot, const std::string& source, MacPowerSetting field,
                             const MacPowerValue& desired, const MacPowerValue& expected) {
  MacPowerChange change{.machineID = snapshot.machineID,
                        .field = field,
                        .source = source,
                        .expected = expected,
                        .desired = desired};
  if (field == MacPowerSetting::lockDelay) {
    change.expectedMirroringAutomaticAuthentication = snapshot.mirroringAutomaticAuthentication;
    // A delay other than "immediately" would let iPhone Mirroring in without
    // the lock; the helper is asked to turn its automatic sign-in off.
    if (desired.seconds != int64_t{0} && snapshot.mirroringAutomaticAuthentication == true) {
      change.disableMirroringAutomaticAuthentication = true;
    }
  }
  return change;
}

bool authenticationRequired(const RPCResponse& reply) {
  return reply.ok && reply.details == MacPowerContract::authenticationRequired;
}

// Whether the reply shows the Mac holding what was asked.
bool confirms(const RPCResponse& reply, const MacPowerChange& change, const std::string& source) {
  if (!reply.ok || authenticationRequired(reply) || !reply.macPower) return false;
  const MacPowerSnapshot& snapshot = *reply.macPower;
  if (snapshot.machineID != change.machineID) return false;
  const auto value = snapshot.value(change.field, source);
  if (!value || *value != change.desired) return false;
  return !change.disableMirroringAutomaticAuthentication || snapshot.mirroringAutomaticAuthentication == false;
}

}  // namespace

// What a change task holds from its start.
struct MacPowerSettingsModel::PowerChangeJob {
  std::string address;
  std::string source;
  MacPowerSetting field = MacPowerSetting::screenSaver;
  MacPowerChange change;
  RPCRequest request;
  Host host;  // the record as it was when the change began
  int64_t version = 0;
};

namespace {

// Ends a change on every way out, the task's frame destroyed unfinished
// included: the model is no longer busy, forgets the task and reads again.
struct PowerChangeEnd {
  QPointer<MacPowerSettingsModel> self;
  TaskHandle handle;
  ~PowerChangeEnd() {
    handle.finish();
    if (!self) return;
    self->isBusy = false;
    if (self->mutation == handle) self->mutation.reset();
    self->refresh();
  }
};

}  // namespace

void MacPowerSettingsModel::change(const std::string& address, const std::string& source, MacPowerSetting field,
                                   MacPowerValue desired, MacPowerValue expected,
                                   std::optional<std::string> machineID) {
  if (closed_ || isBusy || !owner_) return;
  const auto& current = hosts.get();
  const auto record =
      std::find_if(current.begin(), current.end(), [&](const Host& each) { return each.address == address; });
  if (record == current.end() || record->error || !record->snapshot) return;
  const DisplaySettingsModel& settings = owner_->displaySettings();
  const bool free = (!canStartOperation || canStartOperation()) && !owner_->editingLocked(ControlContext{}) &&
                    !owner_->processingDeskRequest && !owner_->isRestoringLayout && !settings.isBusy() &&
                    !settings.previewActive() && !settings.hasPendingOperation() && !settings.isRecovering();
  if (!free) return;

  const MacPowerSnapshot& snapshot = *record->snapshot;
  if (machineID && *machineID != snapshot.machineID) {
    error = MacPowerText::string(kChangeConflict);
    return;
  }
  const MacPowerChange powerChange = powerChangeOf(snapshot, source, field, desired, expected);
  if (auto valid = MacPowerContract::validate(powerChange, snapshot); !valid) {
    error = failureText(valid.error().message);
    return;
  }
  if (desired == expected && !powerChange.disableMirroringAutomaticAuthentication) return;

  PowerChangeJob job{.address = address, .source = source, .field = field, .change = powerChange, .host = *record};
  job.request.operation = std::string(MacPowerContract::write);
  job.request.protocolVersion = RPCRequest::currentProtocolVersion;
  job.request.macPowerChange = powerChange;

  isBusy = true;
  error = std::nullopt;
  job.version = ++sequence;
  const TaskHandle handle;
  mutation = handle;
  changeSetting(QPointer<MacPowerSettingsModel>(this), owner_, std::move(job), handle);
}

QCoro::Task<> MacPowerSettingsModel::changeSetting(QPointer<MacPowerSettingsModel> self, QPointer<QuorvaneModel> owner,
                                                   PowerChangeJob job, TaskHandle handle) {
  const PowerChangeEnd end{self, handle};
  // A task of its own: it starts after the call that made it has returned.
  co_await nextMainLoopTurn();
  const auto current = [&] {
    return self && !self->closed_ && self->sequence == job.version && !handle.isCancelled();
  };
  if (!self || !current() || !owner) co_return;

  const ControlContext context;
  auto sent = co_await owner->rpc(job.address, job.request, context);
  if (!self) co_return;
  if (!sent) {
    self->error = failureText(sent.error().errorDescription());
    co_return;
  }
  if (!current()) co_return;
  RPCResponse reply = std::move(*sent);

  if (authenticationRequired(reply)) {
    if (reply.macPower) {
      const MacPowerSnapshot asked = *reply.macPower;
      self->receive(asked, job.address);
      if (auto valid = MacPowerContract::validate(job.change, asked); !valid) {
        self->error = failureText(valid.error().message);
        co_return;
      }
    }
    auto resent = co_await authorisedResend(self, owner, job);
    if (!self || !resent) co_return;
    if (!*resent) {
      self->error = failureText(resent->error().message);
      co_return;
    }
    if (!current()) co_return;
    reply = std::move(**resent);
  }

  if (!confirms(reply, job.change, job.source)) {
    self->error = failureText(reply.error.value_or(MacPowerText::string(kChangeUnconfirmed)));
    co_return;
  }
  // A read of this Mac begun before the change must not overwrite it.
  self->readVersions[job.address] += 1;
  self->receive(*reply.macPower, job.address);
}

QCoro::Task<std::optional<Expected<RPCResponse, QuorvaneError>>> MacPowerSettingsModel::authorisedResend(
    QPointer<MacPowerSettingsModel> self, QPointer<QuorvaneModel> owner, const PowerChangeJob& job) {
  // The alert holds this task until it is answered; the model may close or
  // move on to another operation meanwhile.
  std::optional<MacPowerSecret> secret = self->authenticate ? self->authenticate(job.host, job.field)
                                                            : MacPowerAuthentication::request(job.host, job.field);
  if (!secret) co_return std::nullopt;
  if (!self || self->closed_ || self->sequence != job.version || !owner) {
    secret->clear();
    co_return std::nullopt;
  }
  if (owner->isSettingsClient) {
    co_return co_await MacPowerAuthenticatedTransport::sendThroughController(job.address, job.request, *secret);
  }
  co_return co_await MacPowerAuthenticatedTransport::send(job.address, owner->helper, owner->helperSessions,
                                                          job.request, *secret);
}

}  // namespace tw
