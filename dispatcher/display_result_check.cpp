#include "dispatcher/display_result_check.hpp"

#include <algorithm>
#include <exception>

#include "controller/model/quorvane_model.hpp"
#include "desk/desk_storage.hpp"
#include "remote/checks/control_shared_grant_check.hpp"
#include "remote/permits/remote_native_console.hpp"
#include "remote/permits/remote_native_permit.hpp"

namespace tw {
namespace {

// The checks in order; false at the first that does not hold. Exceptions
// are left to the caller, which reports them as any other failure.
bool displayResultHolds(const std::vector<DisplaySettingsInventory>& inventories, const ControlPublicationPlan& plan,
                        const DeskProfileTarget& target, const QuorvaneModel& owner,
                        const RemoteExecutionContext& context, const DisplayResultSources& sources) {
  if (plan.action != "setDisplay") return false;
  if (!context.publicationPlan || !(*context.publicationPlan == plan)) return false;
  if (owner.profileName.get() != target.name) return false;

  std::set<std::string> localDevices;
  for (const auto& [device, address] : owner.addresses) {
    if (address.empty()) localDevices.insert(device);
  }
  if (localDevices != std::set<std::string>{plan.ownerID}) return false;

  if (inventories.size() != plan.screens.size()) return false;
  std::set<std::string> screenIDs;
  std::set<std::string> displayUUIDs;
  for (const DisplaySettingsInventory& inventory : inventories) {
    screenIDs.insert(inventory.screenID);
    displayUUIDs.insert(inventory.displayUUID);
  }
  if (screenIDs.size() != inventories.size() || displayUUIDs.size() != inventories.size()) return false;
  const std::set<std::string> expectedUUIDs = plan.expectedDisplayUUIDs();
  if (screenIDs != plan.expectedScreenIDs() || displayUUIDs != expectedUUIDs) return false;
  for (const DisplaySettingsInventory& inventory : inventories) {
    const bool planned = std::any_of(plan.screens.begin(), plan.screens.end(), [&](const auto& screen) {
      return screen.ownerID == plan.ownerID && screen.screenID == inventory.screenID &&
             screen.displayUUID == inventory.displayUUID;
    });
    if (!planned) return false;
    if (inventory.mirrorsDisplayUUID && !expectedUUIDs.contains(*inventory.mirrorsDisplayUUID)) return false;
  }

  if (!context.sharedGrant) return false;
  const RemoteConsoleScope console = sources.console ? sources.console() : RemoteNativeConsole::current();
  if (!(console == context.scope)) return false;
  if (!ControlSharedGrantCheck::requirePublication(*context.sharedGrant, plan, context, owner.storage,
                                                   owner.profileName.get(), *context.clock)) {
    return false;
  }
  if (!DeskStorage(owner.storage).requireObservedProfileTarget(target)) return false;

  const auto online = sources.onlineDisplays ? sources.onlineDisplays() : RemoteNativePermit::currentDisplayUUIDs();
  return online && *online == expectedUUIDs;
}

}  // namespace

Expected<void, RemoteError> requireDisplayResult(const std::vector<DisplaySettingsInventory>& inventories,
                                                 const ControlPublicationPlan& plan, const DeskProfileTarget& target,
                                                 const QuorvaneModel& owner, const RemoteExecutionContext& context,
                                                 const DisplayResultSources& sources) {
  bool holds = false;
  try {
    holds = displayResultHolds(inventories, plan, target, owner, context, sources);
  } catch (const std::exception&) {
    holds = false;
  }
  if (!holds) return Unexpected{RemoteError(RemoteFailure::indeterminate)};
  return {};
}

RemoteResultAuthorization::Check displayResultCheck(QPointer<QuorvaneModel> owner,
                                                    std::vector<DisplaySettingsInventory> inventories,
                                                    ControlPublicationPlan plan, DeskProfileTarget target,
                                                    RemoteExecutionContext validation, DisplayResultSources sources) {
  return [owner, inventories = std::move(inventories), plan = std::move(plan), target = std::move(target),
          validation = std::move(validation),
          sources = std::move(sources)]() -> QCoro::Task<Expected<void, RemoteError>> {
    // Everything is decided before the first suspension, so the coroutine
    // needs no copy of this closure, which may be gone when it resumes.
    Expected<void, RemoteError> outcome = owner
        ? requireDisplayResult(inventories, plan, target, *owner, validation, sources)
        : Expected<void, RemoteError>(Unexpected{RemoteError(RemoteFailure::indeterminate)});
    return [](Expected<void, RemoteError> decided) -> QCoro::Task<Expected<void, RemoteError>> {
      co_return decided;
    }(std::move(outcome));
  };
}

}  // namespace tw
