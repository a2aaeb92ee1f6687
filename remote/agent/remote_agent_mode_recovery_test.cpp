#include "remote/agent/remote_agent_mode_recovery.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "remote/agent/testing_private_state_file.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using Recovery = RemoteAgentModeRecovery;

constexpr const char* kRecoveryPanel = "A1111111-1111-4111-8111-111111111111";
constexpr const char* kRecoveryLease = "0B7D3C52-9F1E-4C8A-B6D2-5E4F3A2B1C0D";

class RecoveryMarkerFile : public ::testing::Test {
 protected:
  fs::path folder() const { return fs::path(temporary_.path().toStdString()) / "state"; }
  fs::path file() const { return folder() / Recovery::fileName; }

  // Creates the file with its final mode before the first byte.
  void write(const std::string& bytes, mode_t mode = 0600) const {
    fs::create_directories(folder());
    testing::writeStateFile(file(), bytes, mode);
  }
  std::string contents() const {
    std::ifstream in(file(), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  static mode_t modeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }

  QTemporaryDir temporary_;
};

TEST_F(RecoveryMarkerFile, NoFileIsClear) {
  EXPECT_EQ(Recovery::read(file()), (Recovery{"clear", {}, std::nullopt}));
}

TEST_F(RecoveryMarkerFile, ReadsEveryValidRecord) {
  const std::string panels = std::string(R"([")") + kRecoveryPanel + R"("])";
  const std::pair<std::string, Recovery> cases[] = {
      {R"({"state":"required","panels":[],"leaseID":null})", {"required", {}, std::nullopt}},
      {R"({"panels":)" + panels + R"(,"state":"inProgress","leaseID":")" + kRecoveryLease + R"(","note":1})",
       {"inProgress", {kRecoveryPanel}, kRecoveryLease}},
      {R"({"state":"unknown","panels":)" + panels + "}", {"unknown", {kRecoveryPanel}, std::nullopt}},
      {R"({"state":"clear","panels":[]})", {"clear", {}, std::nullopt}},
  };
  for (const auto& [bytes, expected] : cases) {
    write(bytes);
    EXPECT_EQ(Recovery::read(file()), expected) << bytes;
  }
  // The largest file that is read.
  const std::string valid = R"({"state":"required","panels":)" + panels + "}";
  write(valid + std::string(Recovery::largestFile - valid.size(), ' '));
  ASSERT_EQ(fs::file_size(file()), 4'095u);
  EXPECT_EQ(Recovery::read(file()), (Recovery{"required", {kRecoveryPanel}, std::nullopt}));
}

TEST_F(RecoveryMarkerFile, EveryFileThatIsNotAValidPrivateRecordIsUnknownWithoutPanels) {
  const std::string required = std::string(R"({"state":"required","panels":[")") + kRecoveryPanel + R"("]})";
  std::string ninePanels = R"({"state":"required","panels":[)";
  for (int i = 0; i < 9; ++i) ninePanels += std::string(i == 0 ? "" : ",") + '"' + kRecoveryPanel + '"';
  ninePanels += "]}";
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"a symbolic link to a valid file",
       [&] {
         write(required);
         fs::rename(file(), folder() / "real.json");
         fs::create_symlink(folder() / "real.json", file());
       }},
      {"mode 0640", [&] { write(required, 0640); }},
      {"two hard links",
       [&] {
         write(required);
         fs::create_hard_link(file(), folder() / "second");
       }},
      {"a directory", [&] { fs::create_directories(file()); }},
      {"an empty file", [&] { write(""); }},
      {"4,096 bytes", [&] { write(required + std::string(4'096 - required.size(), ' ')); }},
      {"another state", [&] { write(R"({"state":"other","panels":[]})"); }},
      {"clear without panels", [&] { write(R"({"state":"clear"})"); }},
      {"nine panels", [&] { write(ninePanels); }},
      {"a repeated state", [&] { write(R"({"state":"clear","state":"required","panels":[]})"); }},
      {"a lease of a number", [&] { write(R"({"state":"inProgress","panels":[],"leaseID":7})"); }},
      {"not JSON", [&] { write("required"); }},
  };
  for (const auto& [name, make] : cases) {
    fs::remove_all(folder());
    make();
    EXPECT_EQ(Recovery::read(file()), (Recovery{"unknown", {}, std::nullopt})) << name;
  }
}

TEST_F(RecoveryMarkerFile, AFileOfAnotherOwnerIsUnknown) {
  if (::geteuid() != 0) GTEST_SKIP() << "another owner needs root";
  write(R"({"state":"clear","panels":[]})");
  ASSERT_EQ(::chown(file().c_str(), 65534, 65534), 0);
  EXPECT_EQ(Recovery::read(file()), (Recovery{"unknown", {}, std::nullopt}));
}

TEST_F(RecoveryMarkerFile, SavesCompactPrivateRecordsThatReadBack) {
  ASSERT_TRUE(Recovery{}.save(file()));
  EXPECT_EQ(contents(), R"({"state":"clear","panels":[]})");
  EXPECT_EQ(modeOf(file()), 0600u);
  EXPECT_EQ(modeOf(folder()), 0700u);

  const Recovery held{"inProgress", {kRecoveryPanel}, kRecoveryLease};
  ASSERT_TRUE(held.save(file()));
  EXPECT_EQ(contents(), std::string(R"({"state":"inProgress","panels":[")") + kRecoveryPanel + R"("],"leaseID":")" +
                            kRecoveryLease + R"("})");
  EXPECT_EQ(modeOf(file()), 0600u);
  EXPECT_EQ(Recovery::read(file()), held);
}

TEST_F(RecoveryMarkerFile, RefusesAFolderThatIsNotPrivateAndKeepsTheOldRecord) {
  write(R"({"state":"required","panels":[]})");
  fs::permissions(folder(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  const auto saved = Recovery{}.save(file());
  ASSERT_FALSE(saved);
  EXPECT_FALSE(saved.error().failure()) << saved.error();  // the file system's own failure
  EXPECT_EQ(contents(), R"({"state":"required","panels":[]})");
}

TEST_F(RecoveryMarkerFile, ARecordThatCannotBeEncodedWritesNothing) {
  const auto saved = Recovery{"required", {"\xff"}, std::nullopt}.save(file());
  ASSERT_FALSE(saved);
  EXPECT_FALSE(fs::exists(file()));
}

}  // namespace
}  // namespace tw
