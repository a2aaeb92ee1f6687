#pragma once

#include "dispatcher/remote_mac_settings_interface.hpp"
#include "remote_modes/remote_mac_settings.hpp"

namespace tw {

// The desk settings actions as the native control dispatcher reaches them:
// each member hands on to RemoteMacSettings, with the environment it was
// made with.
class RemoteMacSettingsService final : public RemoteMacSettingsInterface {
 public:
  explicit RemoteMacSettingsService(RemoteMacSettings::Environment environment = {})
      : environment_(std::move(environment)) {}

  bool local(QuorvaneModel& owner) const override;
  bool namesLocal(QuorvaneModel& owner) const override;
  bool available(QuorvaneModel& owner, const std::optional<std::string>& transaction,
                 const std::optional<std::string>& action) const override;
  Expected<void, RemoteError> requireShared(QuorvaneModel& owner, const RemoteExecutionContext& context,
                                            const std::string& action,
                                            const std::set<std::string>& fields) const override;
  RemoteSharedControlAdapter adapter(QuorvaneModel& owner) const override;
  QCoro::Task<Expected<RemoteJSON::Object, RemoteError>> execute(
      RemoteCommand command, QPointer<QuorvaneModel> owner, RemoteExecutionContext context,
      std::optional<RemoteNativePermit> permit, std::filesystem::path directory,
      std::optional<std::string> inheritedTransaction, NativeWrite nativeWrite, ControlContext control,
      platform::TaskContext task) const override;

  // Hands the display settings model of `model` the text-size preferences
  // in force, for its refreshes without a policy of their own; the function
  // holds the model weakly.
  static void installSavedPreferences(QuorvaneModel& model);

 private:
  RemoteMacSettings::Environment environment_;
};

}  // namespace tw
