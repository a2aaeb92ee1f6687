#include "platform/runtime/files/controller_folder.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/runtime/files/run_folder.hpp"

namespace tw::platform {
namespace {

namespace fs = std::filesystem;

// Two homes in a folder of the test's own: "plain" (no simulated Mac) and
// "mac" (a simulated Mac's state folder), with $HOME put back afterwards.
class ControllerFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* home = std::getenv("HOME")) saved_ = home;
    std::string pattern = (fs::temp_directory_path() / "tw-controller-folder-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "plain");
    fs::create_directories(root_ / "mac/.tarnwick-sim");
    fs::create_directories(root_ / "other/.tarnwick-sim");
    fs::create_directory_symlink(root_ / "mac", root_ / "link");
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  std::string folderWithHome(const std::optional<fs::path>& home, std::string_view rootID) {
    if (home) {
      ::setenv("HOME", home->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    return controllerFolder(rootID);
  }

  std::optional<std::string> saved_;
  fs::path root_;
};

TEST_F(ControllerFolderTest, OffASimulatedMacItIsThePerUserFolderInTmp) {
  const std::string user = std::to_string(::getuid());
  for (const auto& home : {std::optional<fs::path>(), std::optional(root_ / "plain"), std::optional(root_ / "none")}) {
    SCOPED_TRACE(home ? home->string() : "no HOME");
    EXPECT_EQ(folderWithHome(home, "a"), "/tmp/TarnwickController-" + user + "-AF63DC4C8601EC8C");
    EXPECT_EQ(folderWithHome(home, "aa"), "/tmp/TarnwickController-" + user + "-89C4307B54596B7");
  }
}

TEST_F(ControllerFolderTest, OnASimulatedMacItLiesInThatMacsRunFolder) {
  const std::string user = std::to_string(::getuid());
  const std::string run = runFolderPath((root_ / "mac").string()).value();
  const std::string folder = folderWithHome(root_ / "mac", "a");
  EXPECT_EQ(folder, run + "/TarnwickController-" + user + "-AF63DC4C8601EC8C");
  // The same Mac however its home is spelt, and never another Mac's.
  EXPECT_EQ(folderWithHome(root_ / "link", "a"), folder);
  EXPECT_NE(folderWithHome(root_ / "other", "a"), folder);
  // Naming it makes nothing.
  EXPECT_FALSE(fs::exists(run));
}

}  // namespace
}  // namespace tw::platform
