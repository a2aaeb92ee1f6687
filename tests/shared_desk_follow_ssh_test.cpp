// Following another Mac's shared desk: the coordinator is another account
// reached through a loopback sshd, running the built helper from the
// applications folder both Macs share, with a profile saved in its data
// folder. This Mac follows it and reads its desk through the real helper.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "controller/model/quorvane_model.hpp"
#include "platform/runtime/files/file_contents.hpp"
#include "tests/two_mac_ssh_desk.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kFollowedProfile[] =
    "{\"name\":\"Studio Desk\",\"positions\":{},\"aliases\":{\"edid:hub:M1\":\"Wide\"},\"peers\":[],"
    "\"updatedAt\":0}";

// A file's identity and last change: an atomic rewrite changes both.
std::string fileStamp(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return "missing";
  return std::to_string(status.st_ino) + "@" + std::to_string(status.st_mtim.tv_sec) + "." +
         std::to_string(status.st_mtim.tv_nsec);
}

class SharedDeskFollowOverSsh : public TwoMacSshDesk {
 protected:
  SharedDeskFollowOverSsh() : TwoMacSshDesk("tw-shared-desk.test", false) {}

  void SetUp() override {
    TwoMacSshDesk::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(saveCoordinatorProfile());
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
    model_ = std::make_unique<QuorvaneModel>(builtHelper().string(), storage(), std::nullopt, false,
                                             remoteEnvironment());
    return *model_;
  }

  Expected<void, ModelError> synchronize(QuorvaneModel& model) {
    auto read = start([](QuorvaneModel& m) -> QCoro::Task<Expected<void, ModelError>> {
      const ControlContext context;
      co_return co_await m.synchronizeDesk(context);
    }(model));
    EXPECT_TRUE(spinUntil([&] { return read->has_value(); }, 60'000));
    return read->value_or(Unexpected{ModelError(QuorvaneError("no answer"))});
  }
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
