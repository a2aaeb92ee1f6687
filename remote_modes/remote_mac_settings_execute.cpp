// One settings action from its admission to its result: the entry every
// action passes, the three reads, and a write's checks, its binding to the
// central model and its release.

#include <algorithm>
#include <map>

#include "base/scope_exit.hpp"
#include "controller/model/quorvane_model.hpp"
#include "controller/settings/display_settings_model.hpp"
#include "desk/desk_storage.hpp"
#include "remote_modes/remote_mac_settings.hpp"
#include "remote_modes/remote_settings_failure.hpp"

namespace tw {
namespace {

using Result = RemoteMacSettings::Result;
using Outcome = Expected<Result, RemoteError>;

Unexpected<RemoteError> refusal(RemoteFailure failure) { return Unexpected{RemoteError(failure)}; }

// "textSize": this Mac's inventory read through its helper, planned under
// the binding's preferences.
QCoro::Task<Outcome> readTextSize(QPointer<QuorvaneModel> owner, RemoteExecutionContext context,
                                  ControlContext control, platform::TaskContext task) {
  const std::string action = "textSize";
  auto binding = RemoteMacSettings::observe(*owner, action);
  if (!binding) co_return Unexpected{binding.error()};
  auto inventory = co_await owner->displaySettings().remoteInventory(control);
  if (!owner) co_return refusal(RemoteFailure::offline);
  if (!inventory) co_return Unexpected{RemoteSettingsFailure::from(inventory.error())};
  auto current = co_await context.requireCurrent(task);
  if (!current) co_return Unexpected{current.error()};
  if (!owner) co_return refusal(RemoteFailure::offline);

  RemoteMacSettings::Inventories values;
  std::set<std::string> ids;
  for (const auto& display : *inventory) {
    if (display.isVirtual.value_or(false)) continue;
    values.push_back(display);
    ids.insert(display.screenID);
  }
  if (values.size() > RemoteMacSettings::maximumDisplays || ids.size() < values.size()) {
    co_return refusal(RemoteFailure::indeterminate);
  }
  if (auto checked = RemoteMacSettings::resultChecks(*owner, *binding, context, control, action, ids); !checked) {
    co_return Unexpected{checked.error()};
  }
  auto preferences = RemoteMacSettings::policy(*binding, values);
  if (!preferences) co_return Unexpected{preferences.error()};
  auto result = RemoteMacSettings::sizing(*owner, values, *preferences);
  if (!result) co_return Unexpected{result.error()};
  auto released = co_await RemoteMacSettings::authorized(std::move(*result), std::move(*binding), owner,
                                                         std::move(context), std::move(control), action,
                                                         std::move(ids), std::move(task));
  co_return released;
}

// "displayNames" and "layout": results of the central model alone.
QCoro::Task<Outcome> readModel(std::string action, QPointer<QuorvaneModel> owner, RemoteExecutionContext context,
                               ControlContext control, platform::TaskContext task) {
  auto binding = RemoteMacSettings::observe(*owner, action);
  if (!binding) co_return Unexpected{binding.error()};
  Outcome result = action == "displayNames" ? Outcome(RemoteMacSettings::nameResult(*owner, *binding))
                                            : RemoteMacSettings::layoutResult(*owner);
  if (!result) co_return Unexpected{result.error()};
  auto ids = RemoteMacSettings::resultIDs(*result, "screens");
  auto released = co_await RemoteMacSettings::authorized(std::move(*result), std::move(*binding), owner,
                                                         std::move(context), std::move(control), std::move(action),
                                                         std::move(ids), std::move(task));
  co_return released;
}

}  // namespace

QCoro::Task<Outcome> RemoteMacSettings::writeProcedure(Write write) {
  using Procedure = QCoro::Task<Outcome> (*)(Write);
  static const std::map<std::string, Procedure, std::less<>> procedures = {
      {"setDisplayName", &setDisplayName},
      {"setLayout", &setLayout},
      {"setTextSize", &setTextSize},
      {"setIndividualSize", &setIndividualSize},
  };
  const auto found = procedures.find(write.command.action);
  if (found == procedures.end()) co_return refusal(RemoteFailure::unsupported);
  auto outcome = co_await found->second(std::move(write));
  co_return outcome;
}

QCoro::Task<Outcome> RemoteMacSettings::execute(RemoteCommand command, QPointer<QuorvaneModel> owner,
                                                RemoteExecutionContext context,
                                                std::optional<RemoteNativePermit> permit,
                                                std::filesystem::path directory,
                                                std::optional<std::string> inheritedTransaction,
                                                NativeWrite nativeWrite, ControlContext control,
                                                platform::TaskContext task, Environment environment) {
  // Entry: the context first, before anything touches the model.
  auto current = co_await context.requireCurrent(task);
  if (!current) co_return Unexpected{current.error()};
  if (!owner) co_return refusal(RemoteFailure::offline);
  const std::string action = command.action;
  const auto& schema = RemoteCommand::schema();
  const auto entry = schema.find(action);
  if (!actions().contains(action) || entry == schema.end()) co_return refusal(RemoteFailure::unsupported);
  if (auto shared = requireShared(*owner, context, action, {}); !shared) co_return Unexpected{shared.error()};
  const RemoteCapability capability = entry->second.capability;
  if (auto admitted = adapter(*owner).admit(action, capability); !admitted) co_return Unexpected{admitted.error()};

  if (!writes().contains(action)) {
    if (action == "textSize") {
      auto read = co_await readTextSize(owner, std::move(context), std::move(control), std::move(task));
      co_return read;
    }
    auto read = co_await readModel(action, owner, std::move(context), std::move(control), std::move(task));
    co_return read;
  }

  // A write: W1 to W7.
  if (!available(*owner, inheritedTransaction, action)) co_return refusal(RemoteFailure::busy);
  if (!permit) co_return refusal(RemoteFailure::busy);
  if (auto admitted =
          requireWrite(*owner, context, control, *permit, directory, action, capability, environment.console);
      !admitted) {
    co_return Unexpected{admitted.error()};
  }

  // W8: bind the transaction, or join the bound one.
  const bool opens = !inheritedTransaction;
  std::string transaction;
  if (opens) {
    if (owner->remoteTransactionID) co_return refusal(RemoteFailure::busy);
    if (!control.token || !control.token->active()) co_return refusal(RemoteFailure::expired);
    transaction = control.token->id();
    owner->remoteTransactionID = transaction;
    owner->processingDeskRequest = true;
  } else {
    if (owner->remoteTransactionID != inheritedTransaction) co_return refusal(RemoteFailure::expired);
    if (!owner->remoteProfileTarget) co_return refusal(RemoteFailure::expired);
    if (auto same = DeskStorage(owner->storage).requireProfileTarget(*owner->remoteProfileTarget); !same) {
      co_return Unexpected{RemoteSettingsFailure::from(same.error())};
    }
    transaction = *inheritedTransaction;
  }
  // The finish step, on every way out from here: a write that opened the
  // transaction releases it while it is still its own; a joined write leaves
  // it, hooks included, to the transaction's owner.
  const ScopeExit finish([owner, transaction, opens] {
    if (!opens || !owner || owner->remoteTransactionID != transaction) return;
    owner->remoteNativeRequest = nullptr;
    owner->remoteCommitAdmission = nullptr;
    owner->remoteProfileTarget.reset();
    owner->remoteTransactionID.reset();
    owner->processingDeskRequest = false;
  });
  if (opens) {
    auto target = DeskStorage(owner->storage).captureProfileTarget(owner->profileName.get());
    if (!target) co_return Unexpected{RemoteSettingsFailure::from(target.error())};
    owner->remoteProfileTarget = std::move(*target);
  }

  // W9 and W10.
  installHooks(*owner, Hooks{owner, context, control, *permit, directory, action, capability, transaction,
                             std::move(nativeWrite), environment.console});

  // W11.
  const WriteProcedure write = environment.write ? std::move(environment.write) : WriteProcedure(&writeProcedure);
  Write run{std::move(command), owner, std::move(context), std::move(control), std::move(task), adapter(*owner),
            capability};
  auto outcome = co_await write(std::move(run));
  co_return outcome;
}

}  // namespace tw
