#pragma once

// A Mac on which a shared-desk approval can be given: a console that permits
// GUI work, a running local consent, an enabled configuration with one
// controller pin named in the authority file, a selected desk profile "P",
// two local screens, and an alert answered by a script.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/mac/apps/alert.hpp"
#include "platform/runtime/clock/manual_clock.hpp"
#include "remote/native/remote_authority.hpp"
#include "remote/permits/remote_local_consent.hpp"
#include "remote/protocol/testing_remote_identities.hpp"
#include "remote/relay/testing_remote_configuration.hpp"
#include "remote/relay/testing_remote_deployment.hpp"
#include "remote/shared/remote_shared_authority.hpp"

namespace tw::testing {

inline constexpr int64_t kApprovalNow = 1'800'000'000;
inline constexpr const char* kWorkPanelA = "11111111-2222-4333-8444-555555555555";
inline constexpr const char* kWorkPanelB = "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE";

inline void writePrivateFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::remove(path);
  std::ofstream(path, std::ios::binary) << bytes;
  ::chmod(path.c_str(), 0600);
}

class SharedApprovalMac : public ::testing::Test {
 public:
  void SetUp() override {
    console_ = {501, "session-1", RemoteConsoleScope::State::unlocked, "epoch-1", 100007, false};
    std::filesystem::create_directories(control());
    std::filesystem::create_directories(data());
    startConsent();
    configuration_ = configurationOf(5, 6);
    configuration_.enabled = true;
    auto pin = pinOf(identityOf(7, 8), {RemoteCapability::settingsRead, RemoteCapability::settingsWrite,
                                        RemoteCapability::displayRead, RemoteCapability::displayWrite,
                                        RemoteCapability::agentMode, RemoteCapability::powerRead,
                                        RemoteCapability::inputControl});
    pin.controlVersion = 1;
    configuration_.pins = {pin};
    writeAuthority();
    selectProfile("P");
    snapshot_.deviceID = "d1";
    snapshot_.localScreens = {screen("U1", "Studio"), screen("U2", "Side")};
  }

  std::filesystem::path root() const { return temporary_.path().toStdString(); }
  std::string control() const { return (root() / "control").string(); }
  std::filesystem::path data() const { return root() / "data"; }
  std::string device() const { return configuration_.pins.front().id(); }

  static Screen screen(const std::string& uuid, const std::string& name, const std::string& device = "d1") {
    Screen screen;
    screen.device = device;
    screen.uuid = uuid;
    screen.name = name;
    return screen;
  }

  void startConsent() {
    consent_.reset();
    auto started = RemoteLocalConsent::start(control(), [this] { return console_; });
    ASSERT_TRUE(started) << started.error();
    consent_ = std::move(*started);
  }
  void writeAuthority() { ASSERT_TRUE(RemoteAuthority::write(RemoteAuthority::tag(configuration_).value(), control())); }
  void selectProfile(const std::string& name) {
    writePrivateFile(data() / "preferences.json", R"({"name":")" + name + R"("})");
  }

  // A registered work display beside two physical screens, which become
  // this Mac's local screens; the readers give `workProfile_` and
  // `panelProfile_` as they are at each read.
  void registerWorkDisplay() {
    snapshot_.localScreens = {screen(kWorkPanelA, "Studio"), screen(kWorkPanelB, "Side")};
    const auto folder = root() / "work";
    std::filesystem::create_directories(folder);
    writePrivateFile(folder / ControlWorkPublicationRegistration::workProfileFileName, R"({"identity":"W"})");
    writePrivateFile(folder / ControlWorkPublicationRegistration::panelProfileFileName, R"({"revision":"R"})");
    workProfile_ = {"3F2504E0-4F89-41D3-9A0C-0305E82C3301", 1920, 1080, "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d"};
    panelProfile_ = {"7d3f5a2c-1b4e-4c6d-8e9f-0a1b2c3d4e5f",      501,
                     "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d",      {kWorkPanelA, kWorkPanelB},
                     configuration_.identity().value().id(), "0C6B3E1A-5D2F-4A8B-9C7E-1F2A3B4C5D6E"};
    registration_ = {folder,
                     [this](const std::filesystem::path&)
                         -> Expected<ControlWorkPublicationRegistration::WorkProfile, RemoteError> { return workProfile_; },
                     [this](const std::filesystem::path&)
                         -> Expected<ControlWorkPublicationRegistration::PanelProfile, RemoteError> {
                       return panelProfile_;
                     }};
  }

  RemoteSharedAuthority::Environment environment() {
    RemoteSharedAuthority::Environment environment(registration_);
    environment.currentConsole = [this] { return console_; };
    environment.controlDirectory = control();
    environment.dataDirectory = data();
    environment.snapshot = [this]() -> Expected<Snapshot, RemoteError> { return snapshot_; };
    environment.showAlert = [this](const platform::Alert& alert, const platform::CancellationToken&) {
      shown_.push_back(alert);
      if (!answer_) return platform::AlertResponse{};
      platform::AlertPanel panel(alert);
      const auto applied = panel.answer(answer_(alert));
      EXPECT_TRUE(applied) << (applied ? "" : applied.error());
      return panel.response();
    };
    environment.clock = &clock_;
    environment.effectiveUserID = 501;
    environment.installationID = [] { return std::string("com.vesk.Quorvane"); };
    return environment;
  }

  // Presses `button` with the boxes titled in `on` checked.
  void answerWith(std::string button, std::vector<std::string> on = {}) {
    answer_ = [button = std::move(button), on = std::move(on)](const platform::Alert&) {
      platform::AlertAnswer answer;
      answer.button = button;
      for (const auto& title : on) answer.switches.emplace_back(title, true);
      return answer;
    };
  }

  Expected<std::optional<RemoteSharedAuthority::Prepared>, RemoteError> prepare(
      RemoteCapabilitySet caps, std::optional<std::set<std::string>> requested = std::nullopt,
      std::optional<int64_t> expiresAt = std::nullopt) {
    return RemoteSharedAuthority::prepare(environment(), configuration_, device(), caps, expiresAt, requested);
  }

  ScopedRemoteDeployment deployment_{std::string("https://relay.example")};
  QTemporaryDir temporary_;
  platform::ManualClock clock_{std::chrono::seconds(kApprovalNow), std::chrono::seconds(1000)};
  RemoteConsoleScope console_{501, "session-1", RemoteConsoleScope::State::unlocked, "epoch-1", 100007, false};
  std::unique_ptr<RemoteLocalConsent> consent_;
  RemoteConfiguration configuration_;
  Snapshot snapshot_;
  ControlWorkPublicationRegistration::Environment registration_ = ControlWorkPublicationRegistration::Environment::standard();
  ControlWorkPublicationRegistration::WorkProfile workProfile_;
  ControlWorkPublicationRegistration::PanelProfile panelProfile_;
  std::function<platform::AlertAnswer(const platform::Alert&)> answer_;
  std::vector<platform::Alert> shown_;
};

}  // namespace tw::testing
