#pragma once

// A stand-in for the central model as the display settings model sees it:
// plain fields the test sets, a clock that moves only when the test moves
// it, an enabled recorder, a helper route that keeps every request and
// answers it from `answers` by address, else with {"ok":true}, and a desk
// read and desk queue that count their runs and do what `deskRead` and
// `deskQueue` say (nothing when unset).

#include <gtest/gtest.h>

#include <QObject>
#include <QTemporaryDir>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "contracts/testing_modes.hpp"
#include "controller/settings/display_settings_model.hpp"
#include "controller/settings/display_settings_owner.hpp"
#include "diagnostics/debug_flight_recorder.hpp"
#include "diagnostics/operation_timing.hpp"
#include "platform/runtime/clock/manual_clock.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"

namespace tw::testing {

class FakeSettingsOwner : public QObject, public DisplaySettingsOwner {
 public:
  using Answer = std::function<QCoro::Task<Expected<RPCResponse, HelperFailure>>(std::string, RPCRequest)>;
  using DeskRead = std::function<QCoro::Task<Expected<void, HelperFailure>>()>;
  using DeskQueue = std::function<QCoro::Task<>()>;

  FakeSettingsOwner(std::filesystem::path folder, const platform::Clock& clock)
      : storagePath(std::move(folder)), clockRef(clock) {}

  DisplaySettingsOwner& settingsOwner() { return *this; }

  QCoro::Task<Expected<RPCResponse, HelperFailure>> rpc(std::string address, RPCRequest request,
                                                        ControlContext) override {
    request.protocolVersion = 2;
    routed.emplace_back(address, request);
    if (const auto found = answers.find(address); found != answers.end()) {
      co_return co_await found->second(std::move(address), std::move(request));
    }
    co_return RPCResponse{.ok = true};
  }
  const std::filesystem::path& storage() const override { return storagePath; }
  bool isSettingsClient() const override { return settingsClient; }
  const std::vector<Screen>& screens() const override { return screenList; }
  const std::map<std::string, std::string>& addresses() const override { return addressMap; }
  const std::vector<Peer>& peers() const override { return peerList; }
  std::optional<std::string> selection() const override { return selected; }
  std::optional<std::string> coordinatorAddress() const override { return coordinator; }
  const std::map<std::string, std::string>& aliases() const override { return aliasMap; }
  std::optional<std::string> sharedRevision() const override { return deskRevision; }
  QCoro::Task<Expected<void, HelperFailure>> synchronizeDesk(ControlContext) override {
    ++synchronizations;
    if (deskRead) co_return co_await deskRead();
    co_return Expected<void, HelperFailure>{};
  }
  QCoro::Task<> processDeskRequests(ControlContext) override {
    ++deskRuns;
    if (deskQueue) co_await deskQueue();
  }
  bool busy() const override { return centralBusy; }
  void setBusy(bool busy) override { centralBusy = busy; }
  void takeBusyForPreview() override {
    centralBusy = true;
    ++revision;
  }
  QCoro::Task<> localDisplaySettingsChanged(ControlContext) override {
    ++localChanges;
    co_return;
  }
  bool processingDeskRequest() const override { return processing; }
  std::optional<std::string> remoteTransactionID() const override { return transaction; }
  bool editingLocked(const ControlContext&) const override { return locked; }
  bool hasRemoteNativeRequest() const override { return nativeRoute; }
  std::function<Expected<void, HelperFailure>()> remoteCommitAdmission() const override { return admission; }
  std::optional<DeskProfileTarget> remoteProfileTarget() const override { return profileTarget; }
  void setRemoteProfileTarget(std::optional<DeskProfileTarget> target) override { profileTarget = std::move(target); }
  std::shared_ptr<OperationTiming> activeDeskTiming() const override { return timing; }
  std::optional<Profile> committedProfile() override { return profile; }
  const std::set<std::string>& sharedCapabilities() const override { return capabilities; }
  bool layoutPreservesTarget() const override { return preserves; }
  void noteNativeTopologyTransition() override { ++topologyTransitions; }
  void prepareResolutionSlider(const std::vector<std::map<std::string, DisplayModeOption>>& stops) override {
    preparedStops.push_back(stops);
  }
  void clearResolutionPreview() override { ++clearedPreviews; }
  void finishResolutionPreview(bool succeeded) override { finishedPreviews.push_back(succeeded); }
  DebugFlightRecorder& recorder() const override { return recorderValue; }
  const platform::Clock& clock() const override { return clockRef; }

  // The operations routed so far, in order.
  std::vector<std::string> operations() const {
    std::vector<std::string> list;
    for (const auto& [address, request] : routed) list.push_back(request.operation);
    return list;
  }
  // What the recorder holds, as "action/reason" of the stage settings.
  std::vector<std::string> settingsEvents() const {
    std::vector<std::string> list;
    const auto exported = recorderValue.snapshot();
    for (const auto& event : exported["events"]) {
      if (event["stage"] != "settings") continue;
      list.push_back(event["action"].get<std::string>() + "/" + event["reason"].get<std::string>());
    }
    return list;
  }

  std::filesystem::path storagePath;
  const platform::Clock& clockRef;
  bool settingsClient = false;
  std::vector<Screen> screenList;
  std::map<std::string, std::string> addressMap;
  std::vector<Peer> peerList;
  std::optional<std::string> selected;
  std::optional<std::string> coordinator;
  std::map<std::string, std::string> aliasMap;
  std::optional<std::string> deskRevision;
  DeskRead deskRead;
  DeskQueue deskQueue;
  int synchronizations = 0;
  int deskRuns = 0;
  bool centralBusy = false;
  bool processing = false;
  std::optional<std::string> transaction;
  bool locked = false;
  int64_t revision = 0;
  int localChanges = 0;
  bool nativeRoute = false;
  std::function<Expected<void, HelperFailure>()> admission;
  std::optional<DeskProfileTarget> profileTarget;
  std::shared_ptr<OperationTiming> timing;
  std::optional<Profile> profile;
  std::set<std::string> capabilities;
  bool preserves = false;
  int topologyTransitions = 0;
  std::vector<std::vector<std::map<std::string, DisplayModeOption>>> preparedStops;
  int clearedPreviews = 0;
  std::vector<bool> finishedPreviews;
  mutable DebugFlightRecorder recorderValue{true, DebugFlightRecorder::maximumCapacity, [] { return 0.0; }};
  std::map<std::string, Answer> answers;
  std::vector<std::pair<std::string, RPCRequest>> routed;
};

// A display of the desk: `screenID` doubles as its UUID unless given.
inline DisplaySettingsInventory settingsDisplay(const std::string& screenID, bool isMain = false,
                                                std::vector<DisplayModeOption> modes = {}) {
  DisplaySettingsInventory display;
  display.screenID = screenID;
  display.displayUUID = screenID;
  display.physicalID = "edid:1:" + screenID + ":1";
  display.isMain = isMain;
  display.modes = std::move(modes);
  return display;
}

// A display of a 480 × 270 mm panel running one of two HiDPI modes, 1920 and
// 1280 points wide (0.25 and 0.375 mm per point): `current` names the mode's id.
inline DisplaySettingsInventory sizedDisplay(const std::string& screenID, bool isMain = false, uint32_t current = 1) {
  auto large = makeMode(1920, 1080, 3840, 2160, 1);
  auto small = makeMode(1280, 720, 2560, 1440, 2);
  large.isCurrent = current == 1;
  small.isCurrent = current == 2;
  auto display = settingsDisplay(screenID, isMain, {large, small});
  display.hardware = DisplayHardware{false, 480, 270, 0, 0, std::nullopt, std::nullopt, std::nullopt};
  return display;
}

// A test of one display settings model over a fake owner in a data folder
// of its own; the wall clock starts at 2026-01-01.
class SettingsModelTest : public EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    ASSERT_TRUE(folder_.isValid());
    clock_.setWall(std::chrono::seconds(1'767'225'600));
    owner_ = std::make_unique<FakeSettingsOwner>(folder_.path().toStdString(), clock_);
  }
  void TearDown() override {
    model_.reset();
    owner_.reset();
  }

  DisplaySettingsModel& make() {
    model_.reset();
    model_ = std::make_unique<DisplaySettingsModel>(owner_.get());
    return *model_;
  }

  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(owner_->storagePath / name, std::ios::binary | std::ios::trunc) << bytes;
  }

  Date now() const { return Date::fromUnixSeconds(std::chrono::duration<double>(clock_.wallNow()).count()); }

  QTemporaryDir folder_;
  std::unique_ptr<FakeSettingsOwner> owner_;
  std::unique_ptr<DisplaySettingsModel> model_;
};

}  // namespace tw::testing
