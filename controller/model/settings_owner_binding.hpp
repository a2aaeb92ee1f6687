#pragma once

#include "controller/settings/display_settings_owner.hpp"

namespace tw {

class QuorvaneModel;

// The central model as its display settings model sees it: every member
// reads or calls the model it was made for, which outlives it.
class SettingsOwnerBinding final : public DisplaySettingsOwner {
 public:
  explicit SettingsOwnerBinding(QuorvaneModel& model) : model_(model) {}

  QCoro::Task<Expected<RPCResponse, HelperFailure>> rpc(std::string address, RPCRequest request,
                                                        ControlContext context) override;
  const std::filesystem::path& storage() const override;
  bool isSettingsClient() const override;
  const std::vector<Screen>& screens() const override;
  const std::map<std::string, std::string>& addresses() const override;
  const std::vector<Peer>& peers() const override;
  std::optional<std::string> selection() const override;
  std::optional<std::string> coordinatorAddress() const override;
  const std::map<std::string, std::string>& aliases() const override;
  std::optional<std::string> sharedRevision() const override;
  QCoro::Task<Expected<void, HelperFailure>> synchronizeDesk(ControlContext context) override;
  QCoro::Task<> processDeskRequests(ControlContext context) override;
  bool busy() const override;
  void setBusy(bool busy) override;
  void takeBusyForPreview() override;
  QCoro::Task<> localDisplaySettingsChanged(ControlContext context) override;
  bool processingDeskRequest() const override;
  std::optional<std::string> remoteTransactionID() const override;
  bool editingLocked(const ControlContext& context) const override;
  bool hasRemoteNativeRequest() const override;
  std::function<Expected<void, HelperFailure>()> remoteCommitAdmission() const override;
  std::optional<DeskProfileTarget> remoteProfileTarget() const override;
  void setRemoteProfileTarget(std::optional<DeskProfileTarget> target) override;
  std::shared_ptr<OperationTiming> activeDeskTiming() const override;
  std::optional<Profile> committedProfile() override;
  const std::set<std::string>& sharedCapabilities() const override;
  bool layoutPreservesTarget() const override;
  void noteNativeTopologyTransition() override;
  void prepareResolutionSlider(const std::vector<std::map<std::string, DisplayModeOption>>& stops) override;
  void clearResolutionPreview() override;
  void finishResolutionPreview(bool succeeded) override;
  DebugFlightRecorder& recorder() const override;
  const platform::Clock& clock() const override;

 private:
  QuorvaneModel& model_;
};

}  // namespace tw
