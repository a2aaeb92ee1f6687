#include "observation/layout_connection_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <fstream>

#include "platform/runtime/files/testing_files.hpp"

namespace tw {
namespace {

constexpr char kFileRecordTarget[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

LayoutConnectionRecord unpluggedRecord() {
  LayoutObservationMonitor::Episode e;
  e.original = {"edid:A|M/1", "edid:B|M/2"};
  e.current = {"edid:A|M/1"};
  e.temporaryRepairAttempted = false;
  e.temporarySettingsAttempted = false;
  return {2, kFileRecordTarget, e};
}

void writeText(const std::filesystem::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class LayoutConnectionFileTest : public ::testing::Test {
 protected:
  QTemporaryDir temp_;
  std::filesystem::path storage_ = std::filesystem::path(temp_.path().toStdString()) / "Quorvane";
};

TEST_F(LayoutConnectionFileTest, WritesOnlyChangedBytesAndRemovesWhatItWrote) {
  LayoutConnectionFile file(storage_);
  auto nothing = file.load();
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);

  ASSERT_TRUE(file.write(unpluggedRecord()));  // the storage folder is made on the way
  const auto first = testing::fileStatus(file.path());
  EXPECT_EQ(first.st_mode & 07777, 0600u);
  EXPECT_EQ(testing::fileContents(file.path()), unpluggedRecord().encoded().value());

  // The same episode again: same file, same inode, same modification time.
  ASSERT_TRUE(file.write(unpluggedRecord()));
  EXPECT_TRUE(testing::untouched(first, testing::fileStatus(file.path())));

  LayoutConnectionRecord attempted = unpluggedRecord();
  attempted.episode.attempted = true;
  ASSERT_TRUE(file.write(attempted));
  EXPECT_EQ(testing::fileContents(file.path()), attempted.encoded().value());

  ASSERT_TRUE(file.remove());
  EXPECT_FALSE(std::filesystem::exists(file.path()));
  EXPECT_FALSE(file.lastWritten);
  EXPECT_TRUE(file.remove());  // nothing remembered: nothing to do
}

TEST_F(LayoutConnectionFileTest, LoadRemembersTheBytesSoAnUnchangedRecordIsNotRewritten) {
  std::filesystem::create_directories(storage_);
  LayoutConnectionRecord record = unpluggedRecord();
  writeText(storage_ / LayoutConnectionFile::kFileName, record.encoded().value());
  const auto before = testing::fileStatus(storage_ / LayoutConnectionFile::kFileName);

  LayoutConnectionFile file(storage_);
  auto loaded = file.load();
  ASSERT_TRUE(loaded) << loaded.error().message;
  ASSERT_TRUE(*loaded);
  EXPECT_EQ(**loaded, record);
  ASSERT_TRUE(file.write(record));
  EXPECT_TRUE(testing::untouched(before, testing::fileStatus(file.path())));

  // A version 1 file reads, and the next write brings it to version 2.
  std::string v1 = record.encoded().value();
  v1.replace(v1.find("\"version\":2"), 11, "\"version\":1");
  writeText(file.path(), v1);
  LayoutConnectionFile older(storage_);
  auto old = older.load();
  ASSERT_TRUE(old && *old);
  EXPECT_EQ((*old)->version, 1);
  (*old)->version = 2;
  ASSERT_TRUE(older.write(**old));
  EXPECT_EQ(testing::fileContents(file.path()), record.encoded().value());
}

TEST_F(LayoutConnectionFileTest, AFileThatFailsItsChecksIsKeptAsItIs) {
  std::filesystem::create_directories(storage_);
  const auto path = storage_ / LayoutConnectionFile::kFileName;
  struct Case {
    const char* what;
    std::string text;
    std::string error;
  };
  std::string padded = unpluggedRecord().encoded().value();
  padded.resize(LayoutConnectionRecord::kMaxBytes + 1, ' ');
  std::string version3 = unpluggedRecord().encoded().value();
  version3.replace(version3.find("\"version\":2"), 11, "\"version\":3");
  const Case cases[] = {
      {"131,073 bytes", padded, "연결 복원 기록을 확인할 수 없습니다."},
      {"version 3", version3, "연결 복원 기록 버전을 확인할 수 없습니다."},
  };
  for (const Case& c : cases) {
    writeText(path, c.text);
    LayoutConnectionFile file(storage_);
    const auto loaded = file.load();
    ASSERT_FALSE(loaded) << c.what;
    EXPECT_EQ(loaded.error().message, c.error) << c.what;
    EXPECT_FALSE(file.lastWritten) << c.what;
    ASSERT_TRUE(file.remove());
    EXPECT_EQ(testing::fileContents(path), c.text) << c.what;
  }

  // Exactly 131,072 bytes are read.
  padded.pop_back();
  writeText(path, padded);
  LayoutConnectionFile atLimit(storage_);
  EXPECT_TRUE(atLimit.load());

  // A folder in the file's place is refused, not read.
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  LayoutConnectionFile folder(storage_);
  EXPECT_FALSE(folder.load());
}

TEST_F(LayoutConnectionFileTest, WriteFailuresCarryTheSystemsDescription) {
  writeText(storage_, "a file where the storage folder should be");
  LayoutConnectionFile file(storage_);
  const auto written = file.write(unpluggedRecord());
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().message.find(storage_.string()), std::string::npos) << written.error().message;
  EXPECT_FALSE(file.lastWritten);

  LayoutConnectionRecord huge = unpluggedRecord();
  huge.episode.verified = std::string(LayoutConnectionRecord::kMaxBytes, 'v');
  LayoutConnectionFile other(std::filesystem::path(temp_.path().toStdString()) / "other");
  const auto refused = other.write(huge);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "연결 복원 기록이 너무 큽니다.");
  EXPECT_FALSE(std::filesystem::exists(other.path()));
}

}  // namespace
}  // namespace tw
