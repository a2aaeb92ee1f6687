// A follower's desk edit that the coordinator never takes: the coordinator is
// another account reached through a loopback sshd, running the built helper
// from the applications folder both Macs share, whose background application
// is a stub that never works the queue. The follower waits, gives up after
// 110 seconds of its own Mac's clock, cancels the edit and keeps its draft.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json_coding.hpp"
#include "bundle/app_build_scope.hpp"
#include "controller/model/quorvane_model.hpp"
#include "links/process_runner.hpp"
#include "links/ssh_connections.hpp"
#include "model/testing_screens.hpp"
#include "platform/sim/commands.hpp"
#include "platform/sim/sim_clock.hpp"
#include "platform/testing_build_paths.hpp"
#include "platform/testing_event_loop.hpp"
#include "tests/fixture_bundle.hpp"
#include "tests/sim_process.hpp"
#include "tests/ssh_test_host.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kFollowUpCancelled[] = "적용 요청을 취소했습니다. 편집한 배치는 그대로 유지했습니다.";

fs::path builtHelper() { return buildDirectory() / "Tarnwick.app/Contents/Helpers/Tarnwick Helper"; }

// Every folder and file below `root` readable, and every program and folder
// enterable, by the coordinator's account.
void openToEveryone(const fs::path& root) {
  const auto open = [](const fs::path& path) {
    const auto mode = fs::status(path).permissions();
    auto wanted = fs::perms::group_read | fs::perms::others_read;
    if (fs::is_directory(path) || (mode & fs::perms::owner_exec) != fs::perms::none) {
      wanted |= fs::perms::group_exec | fs::perms::others_exec;
    }
    fs::permissions(path, wanted, fs::perm_options::add);
  };
  open(root);
  for (const auto& entry : fs::recursive_directory_iterator(root)) open(entry.path());
}

class DeskEditFollowUpOverSsh : public EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    ASSERT_TRUE(fs::exists(builtHelper())) << "build with scripts/build";
    ASSERT_TRUE(folder_.isValid());
    host_.start();
    if (IsSkipped() || HasFatalFailure()) return;
    followerHome_ = std::getenv("HOME");
    ASSERT_NO_FATAL_FAILURE(stageApplications());
    const auto follower = platform::sim::runCommand(
        {"mac", "init", "--quiet", "--home", followerHome_, "--applications", applications().string()});
    ASSERT_EQ(follower.exit, 0) << follower.err;
    // The coordinator's Mac belongs to its account, as its helper writes there.
    const auto coordinator =
        asCoordinator({"mac", "init", "--quiet", "--home", host_.remoteHome().string(), "--applications",
                       applications().string()});
    ASSERT_TRUE(coordinator) << coordinator.error().message;
    // Universal Control joins the coordinator's main display to the follower's.
    const auto linked = asCoordinator({"desk", "link", deviceAndMain(host_.remoteHome()) + ":right@0.5",
                                       deviceAndMain(followerHome_) + ":left@0.5"});
    ASSERT_TRUE(linked) << linked.error().message;
    followerClock_ = std::make_unique<platform::sim::SimClock>(platform::sim::SimHome(followerHome_));
  }

  void TearDown() override {
    if (model_) model_->helperSessions.close();
    model_.reset();
    connections_.close();
    host_.stop();
  }

  // `tarnwick-sim` run by the coordinator's account on its Mac.
  Expected<std::string, QuorvaneError> asCoordinator(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), {"-u", host_.user(), "--", "env", "HOME=" + host_.remoteHome().string(),
                                         (buildDirectory() / "tarnwick-sim").string()});
    return checkedProcess("/usr/sbin/runuser", arguments);
  }

  // "<device>:<display>" of a Mac's main display, from its state files.
  static std::string deviceAndMain(const fs::path& home) {
    const auto read = [&](const char* name) {
      std::ifstream file(home / ".tarnwick-sim" / name);
      return json::Json::parse(file, nullptr, /*allow_exceptions=*/false);
    };
    const json::Json mac = read("mac.json");
    const json::Json displays = read("displays.json");
    if (!mac.is_object() || !displays.is_object()) return "unreadable";
    return mac["deviceID"].get<std::string>() + ":" + displays["displays"][0]["uuid"].get<std::string>();
  }

  fs::path applications() const { return fs::path(folder_.path().toStdString()) / "Applications"; }

  // The application with the built helper, and a background application
  // that starts and does nothing, so that no controller takes a job.
  void stageApplications() const {
    const fs::path root = applications() / "Tarnwick.app";
    const fs::path stub = buildDirectory() / "tw_app_stub";
    makeFixtureBundle(root, "com.vesk.Quorvane", stub, "Tarnwick",
                      "<key>CFBundleExecutable</key><string>Tarnwick</string>");
    makeFixtureBundle(root / "Contents/Library/LoginItems/Tarnwick Background.app", "com.vesk.Quorvane.background",
                      stub, "Tarnwick Background",
                      "<key>CFBundleExecutable</key><string>Tarnwick Background</string>"
                      "<key>QuorvaneBackgroundController</key><true/>"
                      "<key>QuorvaneBuildConfiguration</key><string>release</string>");
    fs::create_directories(root / "Contents/Helpers");
    fs::copy_file(builtHelper(), root / "Contents/Helpers/Tarnwick Helper");
    openToEveryone(folder_.path().toStdString());
  }

  // The follower's model. The shared-desk services are fakes that keep their
  // contracts: the desk read asks the coordinator for "desk" and takes its
  // revision and capabilities; the record's removal deletes the file, then
  // forgets the record; the rejected draft's preservation is noted.
  QuorvaneModel& follower() {
    ModelEnvironment environment;
    environment.clock = followerClock_.get();
    environment.remote = {[this](const std::string& address, const std::string& command) {
                            return connections_.arguments(address, command);
                          },
                          AppBuildScope::remoteHelperCommand(applications().string())};
    environment.services.readSharedDesk = [](QuorvaneModel& model,
                                             ControlContext context) -> QCoro::Task<Expected<void, ModelError>> {
      RPCRequest request;
      request.operation = "desk";
      auto answer = co_await model.rpc(*model.coordinatorAddress, std::move(request), std::move(context));
      if (!answer) co_return Unexpected{answer.error()};
      if (!answer->desk) co_return Unexpected{ModelError(QuorvaneError("공유 배치를 읽지 못했습니다."))};
      model.sharedRevision = answer->desk->revision;
      const auto capabilities = answer->desk->capabilities.value_or(std::vector<std::string>{});
      model.sharedCapabilities = std::set<std::string>(capabilities.begin(), capabilities.end());
      co_return Expected<void, ModelError>{};
    };
    environment.services.clearPendingDeskEdit = [](QuorvaneModel& model) -> Expected<void, ModelError> {
      std::error_code failure;
      fs::remove(model.pendingDeskEditFile(), failure);
      if (failure) return Unexpected{ModelError(QuorvaneError(failure.message()))};
      model.pendingDeskEdit.reset();
      return {};
    };
    environment.services.preserveRejectedDeskDraft = [this](QuorvaneModel& model, PendingDeskEdit pending,
                                                            ControlContext) -> QCoro::Task<> {
      preserved_.push_back(pending.edit.id);
      model.updateDirty();
      co_return;
    };
    model_ = std::make_unique<QuorvaneModel>(builtHelper().string(), folder_.path().toStdString() + "/storage",
                                             host_.address(), false, std::move(environment));
    return *model_;
  }

  // The coordinator's job file of the edit, as JSON; null when unreadable.
  json::Json coordinatorJob(const std::string& id) const {
    std::ifstream file(host_.remoteHome() / "Library/Application Support/Quorvane/desk-edits" / (id + ".json"));
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    return json::Json::parse(text, nullptr, /*allow_exceptions=*/false);
  }

  QTemporaryDir folder_;
  SshTestHost host_{"tw-follow.test"};
  SSHConnections connections_;
  std::string followerHome_;
  std::unique_ptr<platform::sim::SimClock> followerClock_;
  std::unique_ptr<QuorvaneModel> model_;
  std::vector<std::string> preserved_;
};

QCoro::Task<bool> savedThroughCoordinator(QuorvaneModel& model) {
  co_await model.saveThroughCoordinator(std::nullopt, std::nullopt, std::nullopt, {});
  co_return true;
}

QCoro::Task<Expected<void, ModelError>> sharedDeskRead(QuorvaneModel& model) {
  co_return co_await model.synchronizeDesk({});
}

TEST_F(DeskEditFollowUpOverSsh, AnEditNoControllerTakesIsCancelledWhenTheFollowerGivesUp) {
  auto& model = follower();
  auto read = start(sharedDeskRead(model));
  ASSERT_TRUE(spinUntil([&] { return read->has_value(); }, 60'000));
  ASSERT_TRUE(**read) << (*read)->error().errorDescription();
  ASSERT_TRUE(model.sharedRevision);

  // The follower moved its display down and saves.
  model.baseline = {makePrimaryScreen("follower", "F1", {0, 0, 1920, 1080})};
  model.screens = std::vector<Screen>{makePrimaryScreen("follower", "F1", {0, 200, 1920, 1080})};
  auto saving = start(savedThroughCoordinator(model));
  ASSERT_TRUE(spinUntil([&] { return model.status.get() == QuorvaneModel::followingStatus; }, 60'000))
      << model.status.get() << " / " << model.error.get().value_or("");
  ASSERT_TRUE(model.pendingDeskEdit);
  const DeskEdit edit = model.pendingDeskEdit->edit;
  const json::Json waiting = coordinatorJob(edit.id);
  ASSERT_TRUE(waiting.is_object());
  EXPECT_EQ(waiting["state"], "pending");
  EXPECT_EQ(DeskEdit::fromJson(waiting["edit"]), edit);
  EXPECT_EQ(model.pendingNotice.get(), std::optional<std::string>(QuorvaneModel::followingStatus));
  EXPECT_TRUE(model.busy.get());

  // 110 seconds later on the follower's own Mac, the edit is given up.
  const auto advanced = runBuilt("tarnwick-sim", {"clock", "advance", "110s"}, followerHome_);
  ASSERT_EQ(advanced.exit, 0) << advanced.err;
  ASSERT_TRUE(spinUntil([&] { return saving->has_value(); }, 60'000)) << model.status.get();
  EXPECT_EQ(coordinatorJob(edit.id)["state"], "cancelled");
  EXPECT_FALSE(model.pendingDeskEdit);
  EXPECT_FALSE(fs::exists(model.pendingDeskEditFile()));
  EXPECT_EQ(preserved_, std::vector<std::string>{edit.id});
  EXPECT_EQ(model.status.get(), "배치가 적용되지 않았습니다.");
  EXPECT_EQ(model.error.get(), std::optional<std::string>(kFollowUpCancelled));
  EXPECT_FALSE(model.pendingNotice.get());
  EXPECT_FALSE(model.busy.get());
}

}  // namespace
}  // namespace tw::testing
