// Following another Mac's shared desk: the coordinator is another account
// reached through a loopback sshd, running the built helper from the
// applications folder both Macs share, with a profile saved in its data
// folder. This Mac follows it and reads its desk through the real helper.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/json_coding.hpp"
#include "bundle/app_build_scope.hpp"
#include "controller/model/quorvane_model.hpp"
#include "links/process_runner.hpp"
#include "links/ssh_connections.hpp"
#include "platform/file_contents.hpp"
#include "platform/sim/commands.hpp"
#include "platform/testing_build_paths.hpp"
#include "platform/testing_event_loop.hpp"
#include "tests/fixture_bundle.hpp"
#include "tests/ssh_test_host.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kFollowedProfile[] =
    "{\"name\":\"Studio Desk\",\"positions\":{},\"aliases\":{\"edid:hub:M1\":\"Wide\"},\"peers\":[],"
    "\"updatedAt\":0}";

fs::path followedHelper() { return buildDirectory() / "Tarnwick.app/Contents/Helpers/Tarnwick Helper"; }

// A file's identity and last change: an atomic rewrite changes both.
std::string fileStamp(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return "missing";
  return std::to_string(status.st_ino) + "@" + std::to_string(status.st_mtim.tv_sec) + "." +
         std::to_string(status.st_mtim.tv_nsec);
}

class SharedDeskFollowOverSsh : public EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    ASSERT_TRUE(fs::exists(followedHelper())) << "build with scripts/build";
    ASSERT_TRUE(folder_.isValid());
    host_.start();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(stageApplications());
    const std::string home = std::getenv("HOME");
    const auto follower = platform::sim::runCommand(
        {"mac", "init", "--quiet", "--home", home, "--applications", applications().string()});
    ASSERT_EQ(follower.exit, 0) << follower.err;
    const auto coordinator = asCoordinator(
        {"mac", "init", "--quiet", "--home", host_.remoteHome().string(), "--applications", applications().string()});
    ASSERT_TRUE(coordinator) << coordinator.error().message;
    // The helper serves its desk only to Macs that Universal Control joins.
    const auto linked =
        asCoordinator({"desk", "link", mainDisplay(host_.remoteHome()) + ":right@0.5", mainDisplay(home) + ":left@0.5"});
    ASSERT_TRUE(linked) << linked.error().message;
    ASSERT_NO_FATAL_FAILURE(saveCoordinatorProfile());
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
  static std::string mainDisplay(const fs::path& home) {
    const auto state = [&](const char* name) {
      const auto bytes = platform::readFileContents((home / ".tarnwick-sim" / name).string());
      return bytes ? json::Json::parse(*bytes, nullptr, false) : json::Json();
    };
    const json::Json mac = state("mac.json");
    const json::Json displays = state("displays.json");
    if (!mac.is_object() || !displays.is_object()) return "unreadable";
    return mac["deviceID"].get<std::string>() + ":" + displays["displays"][0]["uuid"].get<std::string>();
  }

  fs::path applications() const { return fs::path(folder_.path().toStdString()) / "Applications"; }
  fs::path storage() const { return fs::path(folder_.path().toStdString()) / "storage"; }

  // The application with the built helper where the remote command looks.
  void stageApplications() const {
    const fs::path root = applications() / "Tarnwick.app";
    makeFixtureBundle(root, "com.vesk.Quorvane", buildDirectory() / "tw_app_stub", "Tarnwick",
                      "<key>CFBundleExecutable</key><string>Tarnwick</string>");
    fs::create_directories(root / "Contents/Helpers");
    fs::copy_file(followedHelper(), root / "Contents/Helpers/Tarnwick Helper");
    for (const auto& entry : fs::recursive_directory_iterator(folder_.path().toStdString())) {
      const bool enterable = entry.is_directory() || (entry.status().permissions() & fs::perms::owner_exec) !=
                                                         fs::perms::none;
      fs::permissions(entry.path(),
                      fs::perms::group_read | fs::perms::others_read |
                          (enterable ? fs::perms::group_exec | fs::perms::others_exec : fs::perms::none),
                      fs::perm_options::add);
    }
    fs::permissions(folder_.path().toStdString(), fs::perms(0755));
  }

  // The coordinator's saved profile, owned by its account as its store wants.
  void saveCoordinatorProfile() const {
    const fs::path data = host_.remoteHome() / "Library/Application Support/Quorvane";
    fs::create_directories(data / "profiles");
    writeFile(data / "profiles/Studio Desk.json", kFollowedProfile, fs::perms(0600));
    writeFile(data / "preferences.json", kFollowedProfile, fs::perms(0600));
    const passwd* account = ::getpwnam(host_.user().c_str());
    ASSERT_NE(account, nullptr);
    for (fs::path path = data; path != host_.remoteHome(); path = path.parent_path()) {
      ASSERT_EQ(::chown(path.c_str(), account->pw_uid, account->pw_gid), 0) << path;
      fs::permissions(path, fs::perms(0700));
    }
    for (const auto& entry : fs::recursive_directory_iterator(data)) {
      ASSERT_EQ(::chown(entry.path().c_str(), account->pw_uid, account->pw_gid), 0) << entry.path();
    }
  }

  QuorvaneModel& follower() {
    ModelEnvironment environment;
    environment.remote = {[this](const std::string& address, const std::string& command) {
                            return connections_.arguments(address, command);
                          },
                          AppBuildScope::remoteHelperCommand(applications().string())};
    model_ = std::make_unique<QuorvaneModel>(followedHelper().string(), storage(), std::nullopt, false,
                                             std::move(environment));
    return *model_;
  }

  Expected<void, ModelError> synchronize(QuorvaneModel& model) {
    auto read = start([](QuorvaneModel& m) -> QCoro::Task<Expected<void, ModelError>> {
      co_return co_await m.synchronizeDesk({});
    }(model));
    EXPECT_TRUE(spinUntil([&] { return read->has_value(); }, 60'000));
    return read->value_or(Unexpected{ModelError(QuorvaneError("no answer"))});
  }

  QTemporaryDir folder_;
  SshTestHost host_{"tw-shared-desk.test"};
  SSHConnections connections_;
  std::unique_ptr<QuorvaneModel> model_;
};

TEST_F(SharedDeskFollowOverSsh, FollowingAMacBringsItsSavedProfileAndASecondReadRewritesNothing) {
  auto& model = follower();
  ASSERT_TRUE(model.followPeer(host_.address(), {}));
  const auto first = synchronize(model);
  ASSERT_TRUE(first) << first.error().errorDescription();

  const fs::path profile = storage() / "profiles/Studio Desk.json";
  const fs::path link = storage() / "desk-link.json";
  ASSERT_TRUE(fs::exists(profile));
  const auto copied = platform::readFileContents(profile.string());
  ASSERT_TRUE(copied);
  EXPECT_NE(copied->find("\"Wide\""), std::string::npos);
  const auto linked = platform::readFileContents(link.string());
  ASSERT_TRUE(linked);
  EXPECT_EQ(*linked, "{\"address\":\"" + host_.address() + "\"}");
  EXPECT_EQ(model.profileName.get(), "Studio Desk");
  EXPECT_EQ(model.aliases.get(), (std::map<std::string, std::string>{{"edid:hub:M1", "Wide"}}));
  ASSERT_TRUE(model.sharedRevision);
  EXPECT_NE(*model.sharedRevision, "empty");

  const auto stamps = std::vector<std::string>{fileStamp(profile), fileStamp(link)};
  const auto revision = model.sharedRevision;
  const auto second = synchronize(model);
  ASSERT_TRUE(second) << second.error().errorDescription();
  EXPECT_EQ(model.sharedRevision, revision);
  EXPECT_EQ((std::vector<std::string>{fileStamp(profile), fileStamp(link)}), stamps);
}

}  // namespace
}  // namespace tw::testing
