#include "remote_modes/remote_mac_settings_service.hpp"

#include "controller/model/quorvane_model.hpp"
#include "controller/settings/display_settings_model.hpp"
#include "remote_modes/remote_settings_failure.hpp"

namespace tw {

bool RemoteMacSettingsService::local(QuorvaneModel& owner) const { return RemoteMacSettings::local(owner); }

bool RemoteMacSettingsService::namesLocal(QuorvaneModel& owner) const { return RemoteMacSettings::namesLocal(owner); }

bool RemoteMacSettingsService::available(QuorvaneModel& owner, const std::optional<std::string>& transaction,
                                         const std::optional<std::string>& action) const {
  return RemoteMacSettings::available(owner, transaction, action);
}

Expected<void, RemoteError> RemoteMacSettingsService::requireShared(QuorvaneModel& owner,
                                                                    const RemoteExecutionContext& context,
                                                                    const std::string& action,
                                                                    const std::set<std::string>& fields) const {
  return RemoteMacSettings::requireShared(owner, context, action, fields);
}

RemoteSharedControlAdapter RemoteMacSettingsService::adapter(QuorvaneModel& owner) const {
  return RemoteMacSettings::adapter(owner);
}

QCoro::Task<Expected<RemoteJSON::Object, RemoteError>> RemoteMacSettingsService::execute(
    RemoteCommand command, QPointer<QuorvaneModel> owner, RemoteExecutionContext context,
    std::optional<RemoteNativePermit> permit, std::filesystem::path directory,
    std::optional<std::string> inheritedTransaction, NativeWrite nativeWrite, ControlContext control,
    platform::TaskContext task) const {
  return RemoteMacSettings::execute(std::move(command), std::move(owner), std::move(context), std::move(permit),
                                    std::move(directory), std::move(inheritedTransaction), std::move(nativeWrite),
                                    std::move(control), std::move(task), environment_);
}

void RemoteMacSettingsService::installSavedPreferences(QuorvaneModel& model) {
  model.displaySettings().savedPreferences =
      [owner = QPointer<QuorvaneModel>(&model)](
          const RemoteMacSettings::Inventories& usable) -> Expected<DisplayTextSizePreferences, HelperFailure> {
    if (!owner) return Unexpected{HelperFailure(RemoteFailure::offline)};
    auto saved = RemoteMacSettings::savedPreferences(*owner, usable);
    if (!saved) return Unexpected{RemoteSettingsFailure::toHelper(saved.error())};
    return std::move(*saved);
  };
}

}  // namespace tw
