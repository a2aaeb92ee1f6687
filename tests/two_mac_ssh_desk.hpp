#pragma once

// Two simulated Macs joined by Universal Control: this Mac (the follower,
// this process's HOME) and a coordinator that is another account reached
// through a loopback sshd. Both share one applications folder holding the
// built helper, which the coordinator's account can read and run. A test
// derives from it, calls SetUp first and returns when it was skipped or
// failed, and makes its model with `remoteEnvironment()`.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/json_coding.hpp"
#include "bundle/app_build_scope.hpp"
#include "controller/model/quorvane_model.hpp"
#include "links/process_runner.hpp"
#include "links/ssh_connections.hpp"
#include "platform/runtime/files/file_contents.hpp"
#include "platform/runtime/files/run_folder.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/sim/cli/commands.hpp"
#include "tests/fixture_bundle.hpp"
#include "tests/ssh_test_host.hpp"

namespace tw::testing {

// "<device>:<display>" of a Mac's display at `index` of its state files, the
// main one first: one end of a Universal Control link.
inline std::string displayEnd(const std::filesystem::path& home, size_t index = 0) {
  const auto state = [&](const char* name) {
    const auto bytes = platform::readFileContents((home / ".tarnwick-sim" / name).string());
    return bytes ? json::Json::parse(*bytes, nullptr, false) : json::Json();
  };
  const json::Json mac = state("mac.json");
  const json::Json displays = state("displays.json");
  if (!mac.is_object() || !displays.is_object()) return "unreadable";
  return mac["deviceID"].get<std::string>() + ":" + displays["displays"][index]["uuid"].get<std::string>();
}

class TwoMacSshDesk : public EventLoopTest {
 protected:
  // `alias` names the coordinator's server; `backgroundStub` also stages a
  // background application that starts and does nothing, so that no
  // controller ever takes a job.
  TwoMacSshDesk(std::string alias, bool backgroundStub) : host_(std::move(alias)), backgroundStub_(backgroundStub) {}

  static std::filesystem::path builtHelper() {
    return buildDirectory() / "Tarnwick.app/Contents/Helpers/Tarnwick Helper";
  }

  void SetUp() override {
    EventLoopTest::SetUp();
    ASSERT_TRUE(std::filesystem::exists(builtHelper())) << "build with scripts/build";
    ASSERT_TRUE(folder_.isValid());
    host_.start();
    if (IsSkipped() || HasFatalFailure()) return;
    followerHome_ = std::getenv("HOME");
    ASSERT_NO_FATAL_FAILURE(stageApplications());
    const auto follower = platform::sim::runCommand(
        {"mac", "init", "--quiet", "--home", followerHome_, "--applications", applications().string()});
    ASSERT_EQ(follower.exit, 0) << follower.err;
    // The coordinator's Mac belongs to its account, as its helper writes there.
    const auto coordinator = asCoordinator(
        {"mac", "init", "--quiet", "--home", host_.remoteHome().string(), "--applications", applications().string()});
    ASSERT_TRUE(coordinator) << coordinator.error().message;
    // The helper serves its desk only to Macs that Universal Control joins:
    // the coordinator's main display sits left of the follower's.
    const auto linked = asCoordinator(
        {"desk", "link", mainDisplay(host_.remoteHome()) + ":right@0.5", mainDisplay(followerHome_) + ":left@0.5"});
    ASSERT_TRUE(linked) << linked.error().message;
  }

  void TearDown() override {
    if (model_) model_->helperSessions.close();
    model_.reset();
    connections_.close();
    // The follower's notification bus lives outside its home.
    if (!followerHome_.empty()) {
      if (auto run = platform::runFolderPath(followerHome_)) {
        std::error_code ignored;
        std::filesystem::remove_all(*run, ignored);
      }
    }
    host_.stop();
  }

  // `tarnwick-sim` run by the coordinator's account on its Mac.
  Expected<std::string, QuorvaneError> asCoordinator(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), {"-u", host_.user(), "--", "env", "HOME=" + host_.remoteHome().string(),
                                         (buildDirectory() / "tarnwick-sim").string()});
    return checkedProcess("/usr/sbin/runuser", arguments);
  }

  static std::string mainDisplay(const std::filesystem::path& home) { return displayEnd(home); }

  std::filesystem::path applications() const { return std::filesystem::path(folder_.path().toStdString()) / "Applications"; }
  std::filesystem::path storage() const { return std::filesystem::path(folder_.path().toStdString()) / "storage"; }

  // A model environment whose helper sessions reach the coordinator through
  // the shared connections and run the helper where the remote command looks.
  ModelEnvironment remoteEnvironment() {
    ModelEnvironment environment;
    environment.remote = {[this](const std::string& address, const std::string& command) {
                            return connections_.arguments(address, command);
                          },
                          AppBuildScope::remoteHelperCommand(applications().string())};
    return environment;
  }

  QTemporaryDir folder_;
  SshTestHost host_;
  SSHConnections connections_;
  std::string followerHome_;
  std::unique_ptr<QuorvaneModel> model_;

 private:
  void stageApplications() const {
    const std::filesystem::path root = applications() / "Tarnwick.app";
    const std::filesystem::path stub = buildDirectory() / "tw_app_stub";
    makeFixtureBundle(root, "com.vesk.Quorvane", stub, "Tarnwick",
                      "<key>CFBundleExecutable</key><string>Tarnwick</string>");
    if (backgroundStub_) {
      makeFixtureBundle(root / "Contents/Library/LoginItems/Tarnwick Background.app", "com.vesk.Quorvane.background",
                        stub, "Tarnwick Background",
                        "<key>CFBundleExecutable</key><string>Tarnwick Background</string>"
                        "<key>QuorvaneBackgroundController</key><true/>"
                        "<key>QuorvaneBuildConfiguration</key><string>release</string>");
    }
    std::filesystem::create_directories(root / "Contents/Helpers");
    std::filesystem::copy_file(builtHelper(), root / "Contents/Helpers/Tarnwick Helper");
    openToEveryAccount(folder_.path().toStdString());
  }

  const bool backgroundStub_;
};

}  // namespace tw::testing
