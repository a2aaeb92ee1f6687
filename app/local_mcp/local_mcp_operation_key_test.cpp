#include "app/local_mcp/local_mcp_operation_key.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/runtime/crypto/secret_bytes.hpp"
#include "remote/protocol/local_control_error.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

class LocalMCPOperationKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.isValid());
    directory_ = root_.path().toStdString() + "/control";
    fs::create_directories(directory_);
    ::chmod(directory_.c_str(), 0700);
  }
  void TearDown() override { LocalMCPOperationKey::beforeLinkForTesting = nullptr; }

  fs::path keyFile() const { return directory_ / LocalMCPOperationKey::fileName; }
  void plant(const std::string& bytes, mode_t mode) const {
    std::ofstream(keyFile(), std::ios::binary) << bytes;
    ::chmod(keyFile().c_str(), mode);
  }
  std::string contents() const {
    std::ifstream in(keyFile(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static bool unavailable(const Expected<std::shared_ptr<const platform::crypto::SecretBytes>, RemoteError>& key) {
    return !key && key.error().localControlError() && key.error().localControlError()->code == "unavailable";
  }

  QTemporaryDir root_;
  fs::path directory_;
};

TEST_F(LocalMCPOperationKeyTest, AFreshKeyIsAPrivateFileOfThirtyTwoBytesReadBackAfterwards) {
  const auto made = LocalMCPOperationKey::read(directory_);
  ASSERT_TRUE(made);
  ASSERT_EQ((*made)->size(), 32u);
  struct stat status {};
  ASSERT_EQ(::lstat(keyFile().c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(status.st_nlink, 1u);
  EXPECT_EQ(status.st_size, 32);
  EXPECT_EQ(std::distance(fs::directory_iterator(directory_), fs::directory_iterator()), 1)
      << "no temporary file is left";

  const auto again = LocalMCPOperationKey::read(directory_);
  ASSERT_TRUE(again);
  EXPECT_TRUE(**made == **again) << "the stored key is the key";
}

TEST_F(LocalMCPOperationKeyTest, ARefusedKeyFileIsNeverReplaced) {
  const std::string key32(32, 'k');
  struct Case {
    const char* what;
    std::string bytes;
    mode_t mode;
  } cases[] = {
      {"31 bytes", std::string(31, 'k'), 0600},
      {"33 bytes", std::string(33, 'k'), 0600},
      {"mode 0640", key32, 0640},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(keyFile());
    plant(c.bytes, c.mode);
    EXPECT_TRUE(unavailable(LocalMCPOperationKey::read(directory_)));
    EXPECT_EQ(contents(), c.bytes);
    struct stat status {};
    ASSERT_EQ(::lstat(keyFile().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, c.mode);
  }

  fs::remove(keyFile());
  const fs::path elsewhere = directory_.parent_path() / "elsewhere";
  std::ofstream(elsewhere, std::ios::binary) << key32;
  ::chmod(elsewhere.c_str(), 0600);
  fs::create_symlink(elsewhere, keyFile());
  EXPECT_TRUE(unavailable(LocalMCPOperationKey::read(directory_))) << "a symbolic link";
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(keyFile())));
}

TEST_F(LocalMCPOperationKeyTest, NoKeyIsMadeWhileReservationsMadeUnderALostOneExist) {
  fs::create_directories(directory_ / LocalMCPOperationKey::reservationsFolder);
  EXPECT_TRUE(unavailable(LocalMCPOperationKey::read(directory_)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(keyFile())));
}

TEST_F(LocalMCPOperationKeyTest, AWriteCutShortBeforeItsLinkLeavesNoKeyAndDoesNotStopTheNext) {
  LocalMCPOperationKey::beforeLinkForTesting = [](const fs::path&) { return false; };
  EXPECT_TRUE(unavailable(LocalMCPOperationKey::read(directory_)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(keyFile()))) << "no empty key under the name";
  size_t leftovers = 0;
  for (const auto& entry : fs::directory_iterator(directory_)) leftovers += entry.path().extension() == ".tmp";
  EXPECT_EQ(leftovers, 1u) << "as a crash would leave it";

  LocalMCPOperationKey::beforeLinkForTesting = nullptr;
  const auto made = LocalMCPOperationKey::read(directory_);
  ASSERT_TRUE(made);
  EXPECT_EQ(contents().size(), 32u);
}

TEST_F(LocalMCPOperationKeyTest, TheOperationPeerNamesTheUserAndTheApplication) {
  EXPECT_EQ(LocalMCPOperationKey::operationPeer("com.vesk.Quorvane", 0), "LpyvqGeWoNiWgHmAXbW0AdP5pHQJpe7n01hk6G6jk2w");
  EXPECT_NE(LocalMCPOperationKey::operationPeer("com.vesk.Quorvane", 501),
            LocalMCPOperationKey::operationPeer("com.vesk.Quorvane", 0));
}

}  // namespace
}  // namespace tw
