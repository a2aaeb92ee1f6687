#pragma once

// An application delegate for one test, over the central model of
// ModelTest: an enabled flight recorder, the test's clock under the pulses,
// and recording doubles of the components the delegate owns.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/quorvane_delegate.hpp"
#include "controller/settings/display_settings_model.hpp"
#include "controller/model/testing_model.hpp"
#include "rpc/display_sleep_command.hpp"

namespace tw::testing {

// Blanking whose close waits for the test to open `gate`, when one is set.
class RecordingBlanking : public DisplayBlankingController {
 public:
  QCoro::Task<bool> close() override {
    ++closes;
    if (gate) co_await gate->done();
    co_return closeResult;
  }
  std::optional<std::string> recoveryError() const override { return recovery; }

  int closes = 0;
  bool closeResult = true;
  std::optional<std::string> recovery;
  std::optional<TaskHandle> gate;
};

class RecordingRotationKeys : public DisplayRotationShortcutKeys {
 public:
  Expected<void, QuorvaneError> start(bool, bool, bool, Action pressed) override {
    action = std::move(pressed);
    return {};
  }
  std::optional<DisplayRotationChange> pointerTarget() const override { return target; }

  Action action;
  std::optional<DisplayRotationChange> target;
};

class RecordingDismissShortcut : public NotificationDismissShortcut {
 public:
  RecordingDismissShortcut() : NotificationDismissShortcut(NotificationDismissKey::focus) {}
  void close() override { ++closes; }

  int closes = 0;
};

class RecordingDismissal : public NotificationDismissController {
 public:
  void request(Completion completion) override {
    ++requests;
    if (completion) completion(report);
  }

  DismissReport report;
  int requests = 0;
};

class RecordingRouting : public DeskRoutingRuntime {
 public:
  void displayParametersChanged() override { ++parameterChanges; }
  void close() override { ++closes; }

  int parameterChanges = 0;
  int closes = 0;
};

class RecordingMenu : public MonitorStatusMenu {
 public:
  RecordingMenu() : MonitorStatusMenu(false) {}
  // Keeps what it is given and installs nothing.
  void start(QuorvaneModel&, std::function<void()> openSettings, Rotate rotate, Sleep sleep,
             Available available) override {
    keep(std::move(openSettings), std::move(rotate), std::move(sleep), std::move(available));
  }
  void show() override { ++shows; }
  QCoro::Task<> prepareForTermination() override { co_return; }
  void setStatusItemVisible(bool visible) override { visibility.push_back(visible); }
  void presentFailure(const std::string& message) override { failures.push_back(message); }
  void refresh() override { ++refreshes; }
  void refreshKeyboardPermission() override { ++keyboardRefreshes; }

  std::vector<bool> visibility;
  std::vector<std::string> failures;
  int refreshes = 0;
  int keyboardRefreshes = 0;
  int shows = 0;
};

class RecordingPowerSettings : public MacPowerSettingsModel {
 public:
  explicit RecordingPowerSettings(QuorvaneModel* owner) : MacPowerSettingsModel(owner) {}
  void performRotation(const DisplayRotationChange& change, const std::string& address) override {
    rotations.emplace_back(change, address);
  }
  void reloadShortcutPreferences() override { ++reloads; }

  std::vector<std::pair<DisplayRotationChange, std::string>> rotations;
  int reloads = 0;
};

class RecordingDisplaySettings : public DisplaySettingsModel {
 public:
  using DisplaySettingsModel::DisplaySettingsModel;
  bool previewActive() const override { return preview; }
  QCoro::Task<> refresh(bool force) override {
    forcedRefreshes += force ? 1 : 0;
    co_return;
  }

  bool preview = false;
  int forcedRefreshes = 0;
};

// A local agent broker that serves nothing, so that no delegate test binds
// the product's local control socket.
class StandInBroker : public LocalMCPBroker {
 public:
  using LocalMCPBroker::LocalMCPBroker;
  Expected<void, QuorvaneError> start() override { return {}; }
  QCoro::Task<> close() override { co_return; }
};

class DelegateTest : public ModelTest {
 protected:
  // The model's environment, with the recording display settings model.
  ModelEnvironment delegateModelEnvironment() {
    ModelEnvironment given = environment();
    given.makeSettingsModel = [this](QuorvaneModel& owner) {
      auto made = std::make_unique<RecordingDisplaySettings>(&owner);
      displaySettings_ = made.get();
      return made;
    };
    return given;
  }

  QuorvaneModel& makeModel(std::optional<std::string> coordinator = std::nullopt, bool settingsClient = false) {
    return make(settingsClient, std::move(coordinator), delegateModelEnvironment());
  }

  QuorvaneDelegateEnvironment delegateEnvironment() {
    QuorvaneDelegateEnvironment given;
    given.clock = &clock_;
    given.recorder = &recorder_;
    given.makeDisplayBlanking = [this] {
      auto made = std::make_unique<RecordingBlanking>();
      blanking_ = made.get();
      return made;
    };
    given.makeRotationShortcuts = [this] {
      auto made = std::make_unique<RecordingRotationKeys>();
      rotationKeys_ = made.get();
      return made;
    };
    given.makeRouting = [this] {
      auto made = std::make_unique<RecordingRouting>();
      routing_ = made.get();
      return made;
    };
    given.makeMonitorMenu = [this](bool) {
      ++menusMade_;
      auto made = std::make_unique<RecordingMenu>();
      menu_ = made.get();
      return made;
    };
    given.makeNotificationDismissShortcut = [this](NotificationDismissKey) {
      auto made = std::make_unique<RecordingDismissShortcut>();
      dismissShortcut_ = made.get();
      return made;
    };
    given.makeNotificationDismiss = [this] {
      auto made = std::make_unique<RecordingDismissal>();
      dismissal_ = made.get();
      return made;
    };
    given.updateDisplaySleepShortcuts = [this](QuorvaneDelegate&, bool local, bool all) {
      shortcutUpdates_.emplace_back(local, all);
    };
    given.postDistributed = [this](const std::string& name) { posted_.push_back(name); };
    given.makeLocalMCP = [](QuorvaneModel& owner, NativeActionServices::Allowed allowed,
                            NativeActionServices::Menu menu,
                            NotificationDismissController& notifications) -> std::unique_ptr<LocalMCPBroker> {
      return std::make_unique<StandInBroker>(owner, std::move(allowed), std::move(menu), notifications);
    };
    given.turnOffMacDisplays = [this](QuorvaneDelegate& delegate, std::optional<std::string> address) {
      turnOffAddresses_.push_back(address);
      if (turnOff_) turnOff_(delegate);
    };
    return given;
  }

  QuorvaneDelegate& makeDelegate(std::optional<QuorvaneDelegateEnvironment> given = std::nullopt) {
    delegate_ = std::make_unique<QuorvaneDelegate>(given ? std::move(*given) : delegateEnvironment());
    return *delegate_;
  }

  void TearDown() override {
    delegate_.reset();
    ModelTest::TearDown();
  }

  // The recorded events of `stage` and `action`, oldest first.
  std::vector<json::Json> events(std::string_view stage, std::string_view action) const {
    std::vector<json::Json> found;
    const json::Json snapshot = recorder_.snapshot();
    for (const auto& event : snapshot["events"]) {
      if (event["stage"].get<std::string>() == stage && event["action"].get<std::string>() == action) {
        found.push_back(event);
      }
    }
    return found;
  }

  // The requests routed to helpers with this operation, as (address, request).
  std::vector<std::pair<std::string, RPCRequest>> routedOperation(std::string_view operation) const {
    std::vector<std::pair<std::string, RPCRequest>> found;
    for (const auto& [address, request] : routed_) {
      if (request.operation == operation) found.emplace_back(address, request);
    }
    return found;
  }

  int64_t counted(const std::string& name) const {
    const auto found = delegate_->diagnosticCounts.find(name);
    return found == delegate_->diagnosticCounts.end() ? 0 : found->second;
  }

  // A helper's acknowledgement of a display-blanking write.
  static Answer blankingAcknowledged() {
    return [](std::string, RPCRequest) -> QCoro::Task<Expected<RPCResponse, ModelError>> {
      co_return RPCResponse{.ok = true, .details = std::string(DisplaySleepCommand::acknowledgement)};
    };
  }
  static QCoro::Task<Expected<RPCResponse, ModelError>> failWith(std::string message) {
    co_return Unexpected{ModelError(QuorvaneError(std::move(message)))};
  }
  // A request function for the multi-Mac display sleep operation that goes
  // through the model, as the delegate's own does.
  static QCoro::Task<Expected<RPCResponse, AllMacDisplaySleepOperation::RPCFailure>> viaModel(
      QuorvaneModel* model, std::string address, RPCRequest request) {
    const ControlContext context;
    auto reply = co_await model->rpc(std::move(address), std::move(request), context);
    if (!reply) {
      co_return Unexpected{AllMacDisplaySleepOperation::RPCFailure::failure(
          QuorvaneError(reply.error().errorDescription()))};
    }
    co_return std::move(*reply);
  }
  static Answer failing(std::string message) {
    return [message](std::string, RPCRequest) { return failWith(message); };
  }

  DebugFlightRecorder recorder_{true, DebugFlightRecorder::maximumCapacity, [] { return 0.0; }};
  std::unique_ptr<QuorvaneDelegate> delegate_;
  RecordingBlanking* blanking_ = nullptr;
  RecordingRotationKeys* rotationKeys_ = nullptr;
  RecordingRouting* routing_ = nullptr;
  RecordingMenu* menu_ = nullptr;
  RecordingDismissShortcut* dismissShortcut_ = nullptr;
  RecordingDismissal* dismissal_ = nullptr;
  std::vector<std::pair<bool, bool>> shortcutUpdates_;
  std::vector<std::string> posted_;
  int menusMade_ = 0;
  RecordingDisplaySettings* displaySettings_ = nullptr;
  std::vector<std::optional<std::string>> turnOffAddresses_;
  std::function<void(QuorvaneDelegate&)> turnOff_;
};

}  // namespace tw::testing
