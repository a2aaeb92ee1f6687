#include "platform/runtime/files/atomic_write.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include "platform/runtime/files/testing_files.hpp"

namespace tw::platform {
namespace {

// Only the target itself may remain: a failed write leaves no temporary file.
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

TEST(AtomicWrite, ReplacesTheFileWithTheModeChosenAtCreation) {
  QTemporaryDir dir;
  const std::string path = dir.path().toStdString() + "/state.json";
  ASSERT_TRUE(writeFileAtomically(path, "old", 0644));
  const mode_t previous = ::umask(077);  // the umask must not change the mode asked for
  ASSERT_TRUE(writeFileAtomically(path, "new", 0640));
  ::umask(previous);

  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(testing::fileContents(path), "new");
  EXPECT_EQ(namesIn(dir.path().toStdString()), std::vector<std::string>{"state.json"});
}

TEST(AtomicWrite, AWriteThatFailsHalfWayLeavesTheOldFileIntact) {
  QTemporaryDir dir;
  const std::string path = dir.path().toStdString() + "/state.json";
  ASSERT_TRUE(writeFileAtomically(path, "old content", 0600));

  // A file-size limit makes write(2) stop part of the way through the new
  // content, as a full disk would.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit limited = saved;
  limited.rlim_cur = 4096;
  auto* previousHandler = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  const auto result = writeFileAtomically(path, std::string(64 * 1024, 'x'), 0600);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previousHandler);

  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("write"), std::string::npos) << result.error();
  EXPECT_EQ(testing::fileContents(path), "old content");
  EXPECT_EQ(namesIn(dir.path().toStdString()), std::vector<std::string>{"state.json"});
}

TEST(AtomicWrite, AFailedRenameRemovesTheTemporaryFile) {
  QTemporaryDir dir;
  const std::string target = dir.path().toStdString() + "/busy";
  std::filesystem::create_directories(target + "/inside");  // rename cannot replace a non-empty folder

  const auto result = writeFileAtomically(target, "data", 0600);

  ASSERT_FALSE(result);
  EXPECT_TRUE(std::filesystem::is_directory(target + "/inside"));
  EXPECT_EQ(namesIn(dir.path().toStdString()), std::vector<std::string>{"busy"});
}

}  // namespace
}  // namespace tw::platform
