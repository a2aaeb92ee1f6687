// Several simulated Macs in one desk: made with `desk create` and `join`,
// they read one Universal Control configuration; the desk refuses a second
// Mac of the same device and one that runs other applications; a desk folder
// shared by a group keeps its files for that group.

#include "platform/sim/state/sim_desk.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <filesystem>

#include "platform/sim/cli/commands.hpp"
#include "platform/sim/state/state_file.hpp"

namespace tw::platform::sim {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDeskDeviceA = "0A0A0A0A-0000-4000-8000-00000000000A";
constexpr const char* kDeskDeviceB = "0B0B0B0B-0000-4000-8000-00000000000B";
constexpr const char* kDeskDisplay = "11111111-2222-4333-8444-555555555555";

class SimDeskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.isValid());
    for (const auto& [name, device] : {std::pair{"a", kDeskDeviceA}, std::pair{"b", kDeskDeviceB}}) {
      fs::create_directories(home(name));
      ASSERT_EQ(run({"mac", "init", "--device-id", device}, name).exit, 0);
    }
  }

  std::string home(const std::string& name) const { return root_.path().toStdString() + "/" + name; }
  std::string desk() const { return root_.path().toStdString() + "/desk"; }
  CommandResult run(std::vector<std::string> words, const std::string& mac) const {
    words.insert(words.end(), {"--home", home(mac), "--quiet"});
    return runCommand(words);
  }
  std::vector<std::string> memberDevices() const {
    std::vector<std::string> devices;
    const auto document = SimDesk::of(SimHome(home("a")))->document();
    for (const auto& member : (*document)["members"]) devices.push_back(member["deviceID"]);
    return devices;
  }

  QTemporaryDir root_;
};

TEST_F(SimDeskTest, MembersOfOneDeskShareItsLinksAndKeepTheirDevicesApart) {
  const auto created =
      runCommand({"desk", "create", desk(), "--mac", home("a"), "--mac", home("b"), "--home", home("a"), "--quiet"});
  ASSERT_EQ(created.exit, 0) << created.err;
  EXPECT_EQ(memberDevices(), (std::vector<std::string>{kDeskDeviceA, kDeskDeviceB}));
  EXPECT_TRUE(fs::exists(desk() + "/members/" + kDeskDeviceA + ".json")) << "each member publishes its displays";

  ASSERT_EQ(run({"desk", "link", std::string(kDeskDeviceA) + ":" + kDeskDisplay + ":right@0",
                 std::string(kDeskDeviceB) + ":" + kDeskDisplay + ":left@0"},
                "a")
                .exit,
            0);
  const auto seenByB = SimDesk::of(SimHome(home("b")))->links();
  ASSERT_TRUE(seenByB);
  ASSERT_EQ(seenByB->size(), 1u);
  EXPECT_EQ((*seenByB)[0][1].device, kDeskDeviceB);

  // The same Mac again, a desk where one exists, and a Mac of other applications.
  EXPECT_EQ(run({"desk", "join", desk()}, "b").exit, 1);
  EXPECT_EQ(run({"desk", "create", desk()}, "b").exit, 1);
  fs::create_directories(home("c"));
  ASSERT_EQ(run({"mac", "init", "--applications", root_.path().toStdString()}, "c").exit, 0);
  EXPECT_EQ(run({"desk", "join", desk()}, "c").exit, 1);
  EXPECT_EQ(memberDevices().size(), 2u);
}

TEST_F(SimDeskTest, ASharedDeskFolderKeepsItsFilesForItsGroup) {
  ASSERT_TRUE(fs::create_directory(desk()));
  ASSERT_EQ(::chmod(desk().c_str(), 02770), 0);
  ASSERT_EQ(run({"desk", "create", desk()}, "a").exit, 0);
  ASSERT_EQ(run({"desk", "join", desk()}, "b").exit, 0);
  for (const char* name : {"desk.json", "desk.lock", "uc-log.jsonl", "members"}) {
    struct stat st {};
    ASSERT_EQ(::lstat((desk() + "/" + name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_gid, ::getegid()) << name;
    EXPECT_EQ(st.st_mode & 07777, S_ISDIR(st.st_mode) ? 02770u : 0660u) << name;
  }
  // A file that another group could write is refused.
  ASSERT_EQ(::chmod((desk() + "/desk.json").c_str(), 0666), 0);
  EXPECT_FALSE(SimDesk::of(SimHome(home("a")))->document());
}

}  // namespace
}  // namespace tw::platform::sim
