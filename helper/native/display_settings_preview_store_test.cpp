#include "helper/native/display_settings_preview_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTemporaryDir>
#include <fstream>

#include "platform/runtime/files/lock_file.hpp"

namespace tw {
namespace {

class DisplaySettingsPreviewStoreTest : public ::testing::Test {
 protected:
  void put(const std::filesystem::path& path, const std::string& bytes, mode_t mode = 0600) {
    std::ofstream(path, std::ios::binary) << bytes;
    ::chmod(path.c_str(), mode);
  }
  mode_t modeOf(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
  }
  std::string lockedError() {
    bool ran = false;
    const auto locked = store_.locked([&] { ran = true; });
    EXPECT_EQ(ran, locked.hasValue());
    return locked ? std::string("locked") : locked.error().message;
  }

  static constexpr const char* kToken = "0A1B2C3D-0000-4000-8000-000000000001";
  QTemporaryDir dir_;
  DisplaySettingsPreviewStore store_{std::filesystem::path(dir_.path().toStdString()) / "data"};
};

TEST_F(DisplaySettingsPreviewStoreTest, AMinimalFileReadsAndAFinalizedOneIsCleanedOnlyWhenAsked) {
  ASSERT_EQ(lockedError(), "locked");  // makes the folder
  put(store_.file(), std::string(R"({"token":")") + kToken + R"(","expiresAt":12.5,"before":[],"extra":1})", 0644);
  auto read = store_.read(true);
  ASSERT_TRUE(read) << read.error().message;
  ASSERT_TRUE(*read);
  EXPECT_EQ((*read)->expiresAt.secondsSinceReference, 12.5);
  EXPECT_FALSE((*read)->applied || (*read)->intended || (*read)->confirmationStarted || (*read)->confirmed);

  // A receipt with a line feed names another token.
  put(store_.receiptFile(), std::string(kToken) + "\n");
  read = store_.read(true);
  ASSERT_TRUE(read && *read);

  ASSERT_TRUE(store_.markFinalized(kToken));
  EXPECT_EQ(modeOf(store_.receiptFile()), 0600u);
  read = store_.read(false);
  ASSERT_TRUE(read && *read) << "without cleaning, the stale file is still a preview";
  read = store_.read(true);
  ASSERT_TRUE(read);
  EXPECT_FALSE(*read);
  EXPECT_FALSE(std::filesystem::exists(store_.file()));

  // Writing replaces an older file of another mode with a private one.
  put(store_.file(), "{}", 0644);
  ASSERT_TRUE(store_.write(DisplaySettingsPreview{kToken, Date{3}, {}, {}, std::vector<DisplaySettingsCaptured>{}, true, {}}));
  EXPECT_EQ(modeOf(store_.file()), 0600u);
  read = store_.read(false);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->intended, std::vector<DisplaySettingsCaptured>{});
  EXPECT_EQ((*read)->confirmationStarted, true);
}

TEST_F(DisplaySettingsPreviewStoreTest, AnUndecodableFileFailsAndStays) {
  ASSERT_EQ(lockedError(), "locked");
  put(store_.file(), R"({"token":"x","before":[]})");
  EXPECT_FALSE(store_.read(true));
  EXPECT_TRUE(std::filesystem::exists(store_.file())) << "it may still need a revert";
}

TEST_F(DisplaySettingsPreviewStoreTest, TheLockIsTakenWithoutWaitingAndOnlyFromAnEmptyFile) {
  ASSERT_EQ(lockedError(), "locked");
  const auto lockPath = (store_.base / DisplaySettingsPreviewStore::lockFileName).string();
  {
    auto other = platform::LockFile::acquire(lockPath, platform::LockMode::exclusive);
    ASSERT_TRUE(other);
    EXPECT_EQ(lockedError(), "디스플레이 설정을 변경하고 있습니다. 잠시 후 다시 시도해 주세요.");
  }
  EXPECT_EQ(lockedError(), "locked");
  put(lockPath, "x");
  EXPECT_EQ(lockedError(), "디스플레이 설정 잠금을 만들 수 없습니다.");
}

}  // namespace
}  // namespace tw
