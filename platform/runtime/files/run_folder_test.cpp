#include "platform/runtime/files/run_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

namespace tw::platform {
namespace {

TEST(RunFolderTest, HashMatchesKnownFnv1aValues) {
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ULL);
}

TEST(RunFolderTest, EachHomeGetsItsOwnPrivateFolder) {
  const std::string saved = std::getenv("HOME") ? std::getenv("HOME") : "";
  const auto base = std::filesystem::temp_directory_path() / ("tw-run-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(base / "a");
  std::filesystem::create_directories(base / "b");

  ::setenv("HOME", (base / "a").c_str(), 1);
  auto first = userTemporaryFolder();
  auto bus = notificationBusFolder();
  ::setenv("HOME", (base / "b").c_str(), 1);
  auto second = userTemporaryFolder();
  ::setenv("HOME", saved.c_str(), 1);

  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  ASSERT_TRUE(bus) << bus.error();
  EXPECT_NE(*first, *second);
  EXPECT_EQ(std::filesystem::path(*first).parent_path(), std::filesystem::path(*bus).parent_path());
  struct stat info {};
  ASSERT_EQ(::lstat(first->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  std::filesystem::remove_all(std::filesystem::path(*first).parent_path());
  std::filesystem::remove_all(std::filesystem::path(*second).parent_path());
  std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace tw::platform
