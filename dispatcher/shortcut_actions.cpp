#include "dispatcher/shortcut_actions.hpp"

#include <optional>
#include <set>
#include <string>
#include <utility>

#include "bundle/app_notifications.hpp"
#include "contracts/shortcut_settings_store.hpp"
#include "controller/model/quorvane_model.hpp"
#include "desk/desk_signals.hpp"
#include "dispatcher/result_objects.hpp"

namespace tw {
namespace {

using Execution = NativeControlDispatcher::Execution;
using Result = NativeControlDispatcher::Result;
using Outcome = Expected<Result, RemoteError>;

}  // namespace

QCoro::Task<Outcome> shortcutsAction(Execution&, ShortcutSettingsSnapshot snapshot) {
  co_return shortcutObject(snapshot);
}

QCoro::Task<Outcome> setShortcutsAction(Execution& execution, ShortcutEdit edit, RemoteNativePermit permit) {
  QuorvaneModel* owner = execution.owner();
  if (owner == nullptr) co_return Unexpected{RemoteError(RemoteFailure::offline)};
  const ShortcutSettingsStore store(owner->storage.string());
  const auto seen = store.snapshot();
  if (!seen) co_return Unexpected{RemoteError(RemoteError::Platform{seen.error().message})};
  if (seen->revision != edit.expected) co_return Unexpected{RemoteError(RemoteFailure::conflict)};

  // The grant, the desk and the permit are admitted once more at the moment
  // of writing, under the store's lock: a grant withdrawn since the permit
  // was issued writes nothing. The store carries a message only, so the
  // admission's own failure is kept aside to be passed on as it was.
  std::set<std::string> fields;
  for (const auto& entry : edit.changes) fields.emplace(ShortcutSettingInfo::rawValue(entry.first));
  const auto admission = execution.shortcutAdmission(permit, std::move(fields));
  std::optional<RemoteError> refusal;
  const ShortcutSettingsAdmission atCommit = [&]() -> Expected<void, QuorvaneError> {
    auto admitted = admission();
    if (admitted) return {};
    refusal = admitted.error();
    return Unexpected{QuorvaneError(admitted.error().description())};
  };
  const auto edited = store.editSnapshot(edit.changes, seen->target, atCommit);
  if (!edited) {
    // The file changed under the lock, or could not be written: the edit
    // met another writer's, as far as the caller can tell.
    if (refusal && refusal->failure()) co_return Unexpected{*refusal};
    co_return Unexpected{RemoteError(RemoteFailure::conflict)};
  }
  DeskSignals::post(AppNotifications::powerPolicyChanged());
  auto refreshing = execution.current(execution.context);
  if (auto refreshed = co_await std::move(refreshing); !refreshed) co_return Unexpected{refreshed.error()};
  co_return shortcutObject(*edited);
}

}  // namespace tw
