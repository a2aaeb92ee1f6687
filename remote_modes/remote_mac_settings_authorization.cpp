// When a settings result may leave this Mac: at its release, and again each
// time the execution context's result authorization validates.

#include <algorithm>

#include "controller/model/quorvane_model.hpp"
#include "desk/desk_storage.hpp"
#include "remote/native/remote_profile_guard.hpp"
#include "remote_modes/remote_mac_settings.hpp"
#include "remote_modes/remote_settings_failure.hpp"

namespace tw {
namespace {

RemoteCapability capabilityOf(std::string_view action) {
  return RemoteCommand::schema().at(action).capability;
}

}  // namespace

Expected<void, RemoteError> RemoteMacSettings::resultChecks(QuorvaneModel& owner, const ProjectionBinding& binding,
                                                            const RemoteExecutionContext& context,
                                                            const ControlContext& control, std::string_view action,
                                                            const std::set<std::string>& screenIDs) {
  const auto forbidden = Unexpected{RemoteError(RemoteFailure::forbidden)};
  if (auto active = RemoteControlTaskScope::requireActive(control); !active) return Unexpected{active.error()};
  if (owner.profileName.get() != binding.target.name) return forbidden;
  if (!context.sharedGrant) return forbidden;
  const auto& covered = context.sharedGrant->screens;
  if (!std::all_of(screenIDs.begin(), screenIDs.end(), [&](const std::string& id) { return covered.contains(id); })) {
    return forbidden;
  }
  const DeskStorage store(owner.storage);
  if (auto same = store.requireObservedProfileTarget(binding.target); !same) {
    return Unexpected{RemoteSettingsFailure::from(same.error())};
  }
  if (binding.usesLegacy) {
    auto current = RemoteProfileGuard::storedData((owner.storage / textSizeFile).string());
    if (!current) return Unexpected{RemoteError(RemoteFailure::storage)};
    if (*current != binding.legacy) return Unexpected{RemoteError(RemoteFailure::conflict)};
  }
  if (auto shared = requireShared(owner, context, action, {}); !shared) return shared;
  return adapter(owner).admit(action, capabilityOf(action));
}

QCoro::Task<Expected<RemoteMacSettings::Result, RemoteError>> RemoteMacSettings::authorized(
    Result result, ProjectionBinding binding, QPointer<QuorvaneModel> owner, RemoteExecutionContext context,
    ControlContext control, std::string action, std::set<std::string> screenIDs, platform::TaskContext task) {
  if (!owner) co_return Unexpected{RemoteError(RemoteFailure::offline)};
  if (auto checked = resultChecks(*owner, binding, context, control, action, screenIDs); !checked) {
    co_return Unexpected{checked.error()};
  }
  // The validator runs where the result authorization is validated, on the
  // main thread, where the model lives; it holds the model weakly. It runs in
  // the control context of the work that validates, not in the execution's:
  // the result is validated where it is released, after the execution has
  // ended and closed its token, and a check bound to that token would refuse
  // every result it was registered to let through.
  context.resultAuthorization->add([owner, validation = context.validationCopy(), binding, action,
                                    screenIDs]() -> QCoro::Task<Expected<void, RemoteError>> {
    if (!owner) return []() -> QCoro::Task<Expected<void, RemoteError>> {
      co_return Unexpected{RemoteError(RemoteFailure::expired)};
    }();
    const ControlContext releasing;  // validation runs outside every execution
    auto checked = resultChecks(*owner, binding, validation, releasing, action, screenIDs);
    return [](Expected<void, RemoteError> outcome) -> QCoro::Task<Expected<void, RemoteError>> {
      co_return outcome;
    }(std::move(checked));
  });
  auto current = co_await context.requireCurrent(task);
  if (!current) co_return Unexpected{current.error()};
  if (!owner) co_return Unexpected{RemoteError(RemoteFailure::offline)};
  if (auto checked = resultChecks(*owner, binding, context, control, action, screenIDs); !checked) {
    co_return Unexpected{checked.error()};
  }
  co_return result;
}

}  // namespace tw
