// "setTextSize" and "setIndividualSize": choose a display's text-size step,
// or switch it between the shared size and its own, through the display
// settings model's shared desk edit, against the revision last read.

#include "controller/model/quorvane_model.hpp"
#include "controller/settings/display_settings_model.hpp"
#include "desk/desk_edit.hpp"
#include "desk/desk_reconciliation.hpp"
#include "remote/permits/remote_input.hpp"
#include "remote_modes/remote_mac_settings.hpp"
#include "remote_modes/remote_settings_failure.hpp"
#include "remote_modes/remote_settings_write_steps.hpp"

namespace tw {
namespace {

constexpr int64_t maximumSizeIndex = 1023;

// The change of one size write to the draft; protocolError for an argument
// of the wrong type or out of range.
Expected<void, RemoteError> changeDraft(const RemoteMacSettings::Write& write, DisplaySettingsModel& settings,
                                        const DisplaySettingsInventory& display) {
  const auto& arguments = write.command.arguments;
  if (write.command.action == "setIndividualSize") {
    const auto enabled = RemoteJSON::boolean(arguments, "enabled");
    if (!enabled) return writeRefusal(RemoteFailure::protocolError);
    settings.setIndividual(*enabled, display.screenID, write.control);
    return {};
  }
  const auto found = arguments.find("index");
  auto index = RemoteInput::number(found == arguments.end() ? nullptr : &found->second, 0, maximumSizeIndex);
  if (!index) return Unexpected{index.error()};
  const size_t stops =
      settings.isIndividual(display) ? settings.choices(display).size() : settings.sharedSliderTargets().size();
  if (static_cast<size_t>(*index) >= stops) return writeRefusal(RemoteFailure::protocolError);
  settings.setSlider(static_cast<double>(*index), display.screenID, write.control);
  return {};
}

std::set<std::string> screenIDsOf(const RemoteMacSettings::Inventories& inventories) {
  std::set<std::string> ids;
  for (const auto& display : inventories) ids.insert(display.screenID);
  return ids;
}

QCoro::Task<Expected<RemoteMacSettings::Result, RemoteError>> writeSize(RemoteMacSettings::Write write) {
  using Settings = RemoteMacSettings;
  const std::string action = write.command.action;
  const QPointer<QuorvaneModel> model = write.owner;
  auto binding = Settings::observe(*model, action);
  if (!binding) co_return Unexpected{binding.error()};

  // This Mac's inventory read again and planned under the binding's
  // preferences, once the result could still leave.
  const Settings::ProjectionBinding observed = *binding;
  const DisplaySettingsModel::PreferencePolicy policy =
      [model, observed, context = write.context, control = write.control,
       action](const Settings::Inventories& usable) -> Expected<DisplayTextSizePreferences, HelperFailure> {
    if (!model) return Unexpected{HelperFailure(RemoteFailure::offline)};
    if (auto checked = Settings::resultChecks(*model, observed, context, control, action, screenIDsOf(usable));
        !checked) {
      return Unexpected{RemoteSettingsFailure::toHelper(checked.error())};
    }
    auto preferences = Settings::policy(observed, usable);
    if (!preferences) return Unexpected{RemoteSettingsFailure::toHelper(preferences.error())};
    return std::move(*preferences);
  };
  auto refreshed = co_await model->displaySettings().remoteRefresh(policy, write.control);
  if (!model) co_return writeRefusal(RemoteFailure::offline);
  if (!refreshed) co_return Unexpected{RemoteSettingsFailure::from(refreshed.error())};
  auto current = co_await write.context.requireCurrent(write.task);
  if (!current) co_return Unexpected{current.error()};
  if (!model) co_return writeRefusal(RemoteFailure::offline);

  // The revision the caller read must be the one of this moment.
  DisplaySettingsModel& settings = model->displaySettings();
  const auto expected = textArgument(write, "expected");
  if (!expected) co_return writeRefusal(RemoteFailure::conflict);
  auto inForce = Settings::policy(*binding, settings.currentInventories());
  if (!inForce) co_return Unexpected{inForce.error()};
  auto before = Settings::sizing(*model, settings.currentInventories(), *inForce);
  if (!before) co_return Unexpected{before.error()};
  const auto revision = before->find("revision");
  if (revision == before->end() || !revision->second.is_string() || revision->second.get<std::string>() != *expected) {
    co_return writeRefusal(RemoteFailure::conflict);
  }
  const auto screenID = textArgument(write, "screenID");
  if (!screenID) co_return writeRefusal(RemoteFailure::conflict);
  const auto& inventories = settings.inventories();
  const auto display = std::find_if(inventories.begin(), inventories.end(),
                                    [&](const DisplaySettingsInventory& entry) { return entry.screenID == *screenID; });
  if (display == inventories.end()) co_return writeRefusal(RemoteFailure::conflict);

  SharedSettingsEdit change;
  change.base = settings.preferences();
  change.observations = DeskReconciliation::observations(settings.currentInventories());
  change.includeSizeChanges = true;
  if (auto changed = changeDraft(write, settings, *display); !changed) co_return Unexpected{changed.error()};
  change.desired = settings.preferences();

  // Carried out as a desk edit of this Mac, which admits itself through the
  // write's commit hook.
  DeskEdit edit;
  edit.id = write.command.operationId.value_or("");
  edit.baseRevision = model->sharedRevision.value_or("empty");
  edit.screens = model->screens.get();
  edit.aliases = {model->aliases.get().begin(), model->aliases.get().end()};
  edit.intent = "settings";
  edit.settings = std::move(change);
  const bool executed = co_await settings.executeShared(std::move(edit), write.control);
  if (!model) co_return writeRefusal(RemoteFailure::offline);
  if (!executed) {
    model->displaySettings().resetDraft();
    co_return writeRefusal(RemoteFailure::conflict);
  }
  auto admitted = co_await readmit(write);
  if (!admitted) co_return Unexpected{admitted.error()};

  auto fresh = Settings::observe(*model, action);
  if (!fresh) co_return Unexpected{fresh.error()};
  const auto values = Settings::withoutVirtual(model->displaySettings().currentInventories());
  auto preferences = Settings::policy(*fresh, values);
  if (!preferences) co_return Unexpected{preferences.error()};
  auto result = Settings::sizing(*model, values, *preferences);
  if (!result) co_return Unexpected{result.error()};
  auto released = co_await Settings::authorized(std::move(*result), std::move(*fresh), model, std::move(write.context),
                                                std::move(write.control), action, screenIDsOf(values),
                                                std::move(write.task));
  co_return released;
}

}  // namespace

QCoro::Task<Expected<RemoteMacSettings::Result, RemoteError>> RemoteMacSettings::setTextSize(Write write) {
  auto outcome = co_await writeSize(std::move(write));
  co_return outcome;
}

QCoro::Task<Expected<RemoteMacSettings::Result, RemoteError>> RemoteMacSettings::setIndividualSize(Write write) {
  auto outcome = co_await writeSize(std::move(write));
  co_return outcome;
}

}  // namespace tw
