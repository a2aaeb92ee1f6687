// Turning displays from the Mac settings page, the rotation hot keys and the
// status menu: one rotation request to one Mac's helper, its reply checked
// against what was asked, and the desk told that its displays changed.

#include <algorithm>
#include <utility>

#include "app/power/mac_power_settings_model.hpp"
#include "contracts/display_rotation_contract.hpp"
#include "controller/model/quorvane_model.hpp"
#include "controller/settings/display_settings_model.hpp"

namespace tw {
namespace {

constexpr const char* kRotationRefused = "설정 변경이 끝난 뒤 다시 시도해 주세요.";
constexpr const char* kRotationUnconfirmed = "화면 회전 결과를 확인할 수 없습니다.";
constexpr const char* kRotationOtherMac = "회전 결과의 Mac이 변경되었습니다.";
constexpr const char* kRotationMismatch = "회전 결과가 요청한 화면과 일치하지 않습니다.";
constexpr const char* kRotationResetUnconfirmed = "모든 화면의 회전 복원을 확인할 수 없습니다.";

// Ends a rotation task on every way out: the central model's busy flag,
// set when the rotation started, never outlives the task, even when the
// power model was released while the task waited.
struct RotationEnd {
  QPointer<QuorvaneModel> owner;
  TaskHandle handle;
  ~RotationEnd() {
    if (owner) owner->busy = false;
    handle.finish();
  }
};

// Tells the central model's observation and its display settings that the
// displays changed; not waited for.
QCoro::Task<> rotationFollowUp(QPointer<QuorvaneModel> owner) {
  if (!owner) co_return;
  auto observed = owner->localDisplaySettingsChanged(ControlContext{});
  co_await observed;
  if (!owner) co_return;
  auto refreshed = owner->displaySettings().refresh(true);
  co_await refreshed;
}

// The rotation record of a change's reply when it shows what was asked,
// else why not.
Expected<DisplayRotationSnapshot, std::string> checkedRotation(const DisplayRotationChange& change,
                                                               const RPCResponse& reply) {
  if (!reply.ok || !reply.rotation) return Unexpected{reply.error.value_or(kRotationUnconfirmed)};
  const DisplayRotationSnapshot& rotation = *reply.rotation;
  if (change.machineID && *change.machineID != rotation.machineID) return Unexpected{std::string(kRotationOtherMac)};
  switch (change.action) {
    case DisplayRotationAction::rotate: {
      const auto* entry = rotation.display(change.displayUUID.value_or(""));
      if (!entry || change.displayID != entry->number || change.degrees != entry->degrees) {
        return Unexpected{std::string(kRotationMismatch)};
      }
      break;
    }
    case DisplayRotationAction::resetAll:
      if (rotation.displays.empty() ||
          !std::all_of(rotation.displays.begin(), rotation.displays.end(),
                       [](const auto& display) { return display.degrees == 0; })) {
        return Unexpected{std::string(kRotationResetUnconfirmed)};
      }
      break;
    case DisplayRotationAction::saveBaseline:
      break;
  }
  return rotation;
}

}  // namespace

void MacPowerSettingsModel::rotateSelected(int64_t degrees) {
  if (!owner_) return;
  const auto& selection = owner_->selection.get();
  if (!selection) return;
  const std::vector<Screen>& screens = owner_->screens;
  const auto screen =
      std::find_if(screens.begin(), screens.end(), [&](const Screen& each) { return each.id() == *selection; });
  if (screen == screens.end()) return;
  const auto record = host(screen->id());
  if (!record || record->error || !record->rotation) return;
  const auto* entry = record->rotation->display(screen->uuid);
  if (!entry) return;
  performRotation(DisplayRotationChange{.action = DisplayRotationAction::rotate,
                                        .displayUUID = entry->uuid,
                                        .displayID = entry->number,
                                        .degrees = degrees,
                                        .machineID = record->rotation->machineID},
                  record->address);
}

void MacPowerSettingsModel::performRotation(const DisplayRotationChange& change, const std::string& address) {
  if (!controllerAllowed || closed_ || isBusy || !owner_) return;
  const DisplaySettingsModel& settings = owner_->displaySettings();
  const bool free = (!canStartOperation || canStartOperation()) && !owner_->editingLocked(ControlContext{}) &&
                    !owner_->processingDeskRequest && !owner_->isRestoringLayout && owner_->dragStart.empty() &&
                    !settings.isBusy() && !settings.previewActive() && !settings.hasPendingOperation() &&
                    !settings.isRecovering();
  if (!free) {
    error = kRotationRefused;
    return;
  }
  isBusy = true;
  owner_->busy = true;
  error = std::nullopt;
  // A read of this Mac already on its way must not overwrite the rotation.
  readVersions[address] += 1;
  const TaskHandle handle;
  mutation = handle;
  rotate(QPointer<MacPowerSettingsModel>(this), owner_, address, change, handle);
}

QCoro::Task<> MacPowerSettingsModel::rotate(QPointer<MacPowerSettingsModel> self, QPointer<QuorvaneModel> owner,
                                            std::string address, DisplayRotationChange change, TaskHandle handle) {
  const RotationEnd end{owner, handle};
  // A task of its own: it starts after the call that made it has returned.
  co_await nextMainLoopTurn();
  if (!self) co_return;

  std::optional<std::string> failure;
  std::optional<DisplayRotationSnapshot> passed;
  const auto& current = self->hosts.get();
  const bool known = std::any_of(current.begin(), current.end(), [&](const Host& record) {
    return record.address == address && record.rotation.has_value();
  });
  if (!known && owner) {
    RPCRequest probe;
    probe.operation = "hello";
    const ControlContext context;
    auto offered = co_await owner->rpc(address, std::move(probe), context);
    if (!self) co_return;
    if (!offered) {
      failure = offered.error().errorDescription();
    } else if (!offers(*offered, DisplayRotationContract::capability)) {
      failure = oldRotationHelperMessage;
    }
  }
  if (!failure && owner) {
    RPCRequest request;
    request.operation = std::string(DisplayRotationContract::write);
    request.protocolVersion = RPCRequest::currentProtocolVersion;
    request.rotationChange = change;
    const ControlContext context;
    auto reply = co_await owner->rpc(address, std::move(request), context);
    if (!self) co_return;
    if (!reply) {
      failure = reply.error().errorDescription();
    } else if (auto checked = checkedRotation(change, *reply)) {
      passed = std::move(*checked);
    } else {
      failure = checked.error();
    }
  }

  if (passed) {
    self->readVersions[address] += 1;
    self->updateHost(address, [&](Host& record) {
      record.rotation = *passed;
      record.rotationError.reset();
    });
  } else if (failure) {
    self->error = *failure;
  }
  if (owner) {
    owner->busy = false;
    owner->rotationDidComplete();
    rotationFollowUp(owner);
    owner->busy = false;
  }
  self->isBusy = false;
  if (self->mutation == handle) self->mutation.reset();
  self->refresh();
}

}  // namespace tw
