// The Mac settings page's read of every Mac, and its rotation of this Mac's
// displays, through a controller's central
// model whose helper sessions start the installed helper of a simulated Mac
// (the test's HOME), and, over a loopback sshd, a second Mac that has no
// helper installed.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/power/mac_power_settings_model.hpp"
#include "bundle/app_build_scope.hpp"
#include "controller/model/quorvane_model.hpp"
#include "links/ssh_connections.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/sim/state/state_file.hpp"
#include "tests/simulated_mac.hpp"
#include "tests/ssh_test_host.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;

fs::path installedHelper() { return buildDirectory() / "Tarnwick.app/Contents/Helpers/Tarnwick Helper"; }

// Whether the page's reads of every Mac have ended.
bool readsEnded(const MacPowerSettingsModel& page) { return page.reads.empty(); }

const MacPowerSettingsModel::Host* recordOf(const MacPowerSettingsModel& page, const std::string& address) {
  for (const auto& each : page.hosts.get()) {
    if (each.address == address) return &each;
  }
  return nullptr;
}

// What the page shows for this Mac after one refresh, as the simulated Mac
// left its settings: the name, the "ac" display-off time and a rotation
// record of the same Mac.
void expectThisMacRead(const MacPowerSettingsModel& page) {
  const auto* mac = recordOf(page, "");
  ASSERT_NE(mac, nullptr);
  EXPECT_EQ(mac->error, std::nullopt);
  EXPECT_EQ(mac->rotationError, std::nullopt);
  ASSERT_TRUE(mac->snapshot);
  EXPECT_EQ(mac->name, "Power Desk");
  EXPECT_EQ(mac->snapshot->macName, "Power Desk");
  EXPECT_EQ(mac->snapshot->value(MacPowerSetting::displayOff, std::string("ac")),
            (MacPowerValue{.seconds = 600}));
  ASSERT_TRUE(mac->rotation);
  EXPECT_EQ(mac->rotation->machineID, mac->snapshot->machineID);
  EXPECT_FALSE(mac->rotation->displays.empty());
}

void prepareThisMac(const std::string& home) {
  ASSERT_EQ(platform::sim::runCommand({"mac", "set", "name", "Power Desk"}).exit, 0);
  ASSERT_EQ(platform::sim::runCommand({"power", "set", "ac", "displaysleep", "10"}).exit, 0) << home;
  // The helper reads the rotation through displayplacer.
  ASSERT_EQ(platform::sim::runCommand({"program", "install", "displayplacer", "/opt/homebrew/bin"}).exit, 0);
}

class MacPowerSettingsReadTest : public EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    ASSERT_TRUE(fs::exists(installedHelper())) << "build with scripts/build";
    ASSERT_TRUE(mac_.initialized());
    ASSERT_TRUE(storage_.isValid());
    home_ = std::make_unique<ScopedHome>(mac_.home());
    ASSERT_NO_FATAL_FAILURE(prepareThisMac(mac_.home()));
    model_ = std::make_unique<QuorvaneModel>(installedHelper().string(), storage_.path().toStdString());
  }
  void TearDown() override {
    page_.reset();
    if (model_) model_->helperSessions.close();
    model_.reset();
    home_.reset();
  }

  SimulatedMac mac_;
  QTemporaryDir storage_;
  std::unique_ptr<ScopedHome> home_;
  std::unique_ptr<QuorvaneModel> model_;
  std::unique_ptr<MacPowerSettingsModel> page_;
};

TEST_F(MacPowerSettingsReadTest, OneRefreshReadsThisMacsPowerSettingsAndRotationFromItsHelper) {
  page_ = std::make_unique<MacPowerSettingsModel>(model_.get());
  page_->refresh();
  ASSERT_TRUE(spinUntil([&] { return readsEnded(*page_); }, 60'000));
  expectThisMacRead(*page_);
}

// The rotation of the simulated Mac's display at `index`, from displays.json.
int64_t storedRotation(const SimulatedMac& mac, size_t index) {
  const platform::sim::SimHome home(mac.home());
  return platform::sim::readStateFile(home.path("displays.json")).value()["displays"][index]["rotation"];
}

TEST_F(MacPowerSettingsReadTest, TheExternalDisplayTurnsThroughTheHelperAndAResetTurnsEveryDisplayBack) {
  page_ = std::make_unique<MacPowerSettingsModel>(model_.get());
  page_->controllerAllowed = true;
  page_->refresh();
  ASSERT_TRUE(spinUntil([&] { return readsEnded(*page_); }, 60'000));
  const auto* mac = recordOf(*page_, "");
  ASSERT_TRUE(mac && mac->rotation);
  const std::string external = mac_.displayUUID(1);
  const auto entry = std::find_if(mac->rotation->displays.begin(), mac->rotation->displays.end(),
                                  [&](const auto& display) { return display.uuid == external; });
  ASSERT_NE(entry, mac->rotation->displays.end());
  const auto settled = [&] { return !page_->isBusy && readsEnded(*page_); };

  page_->performRotation({.action = DisplayRotationAction::rotate,
                          .displayUUID = external,
                          .displayID = entry->number,
                          .degrees = 90,
                          .machineID = mac->rotation->machineID},
                         "");
  ASSERT_TRUE(spinUntil(settled, 60'000));
  EXPECT_EQ(page_->error.get(), std::nullopt);
  EXPECT_EQ(storedRotation(mac_, 1), 90);
  mac = recordOf(*page_, "");
  ASSERT_TRUE(mac && mac->rotation);
  for (const auto& display : mac->rotation->displays) {
    EXPECT_EQ(display.degrees, display.uuid == external ? 90 : 0) << display.uuid;
  }

  page_->performRotation({.action = DisplayRotationAction::resetAll}, "");
  ASSERT_TRUE(spinUntil(settled, 60'000));
  EXPECT_EQ(page_->error.get(), std::nullopt);
  EXPECT_EQ(storedRotation(mac_, 0), 0);
  EXPECT_EQ(storedRotation(mac_, 1), 0);
  mac = recordOf(*page_, "");
  ASSERT_TRUE(mac && mac->rotation);
  for (const auto& display : mac->rotation->displays) EXPECT_EQ(display.degrees, 0) << display.uuid;
  EXPECT_FALSE(model_->busy);
}

// This Mac as above, and a peer reached over SSH whose account has no
// helper where the remote command looks.
class MacPowerSettingsReadOverSsh : public EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    ASSERT_TRUE(fs::exists(installedHelper())) << "build with scripts/build";
    ASSERT_TRUE(folder_.isValid());
    host_.start();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string home = std::getenv("HOME");
    const auto made = platform::sim::runCommand({"mac", "init", "--quiet", "--home", home});
    ASSERT_EQ(made.exit, 0) << made.err;
    ASSERT_NO_FATAL_FAILURE(prepareThisMac(home));
    ModelEnvironment environment;
    environment.remote = {[this](const std::string& address, const std::string& command) {
                            return connections_.arguments(address, command);
                          },
                          AppBuildScope::remoteHelperCommand(folder_.path().toStdString() + "/Applications")};
    model_ = std::make_unique<QuorvaneModel>(installedHelper().string(), folder_.path().toStdString() + "/storage",
                                             std::nullopt, false, std::move(environment));
  }
  void TearDown() override {
    page_.reset();
    if (model_) model_->helperSessions.close();
    model_.reset();
    connections_.close();
    host_.stop();
  }

  QTemporaryDir folder_;
  SshTestHost host_{"tw-power-read.test"};
  SSHConnections connections_;
  std::unique_ptr<QuorvaneModel> model_;
  std::unique_ptr<MacPowerSettingsModel> page_;
};

TEST_F(MacPowerSettingsReadOverSsh, APeerWithoutAHelperGetsAnErrorWhileThisMacsRecordFills) {
  model_->peers = std::vector<Peer>{Peer("Studio", host_.address())};
  page_ = std::make_unique<MacPowerSettingsModel>(model_.get());
  page_->refresh();
  ASSERT_TRUE(spinUntil([&] { return readsEnded(*page_); }, 90'000));

  expectThisMacRead(*page_);
  const auto* peer = recordOf(*page_, host_.address());
  ASSERT_NE(peer, nullptr);
  EXPECT_EQ(peer->name, "Studio");
  EXPECT_TRUE(peer->error && !peer->error->empty());
  EXPECT_FALSE(peer->snapshot);
  EXPECT_FALSE(peer->rotation);
}

}  // namespace
}  // namespace tw::testing
