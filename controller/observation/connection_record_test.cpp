#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "base/json_coding.hpp"
#include "controller/model/quorvane_model.hpp"
#include "controller/model/testing_model.hpp"
#include "observation/layout_connection_record.hpp"
#include "platform/runtime/files/file_contents.hpp"

namespace tw::testing {
namespace {

const LayoutObservationMonitor::Keys kRecordTopology{"edid:A|mac-a/A", "edid:B|mac-a/B"};

class ConnectionRecord : public ModelTest {
 protected:
  std::filesystem::path recordFile() const { return std::filesystem::path(storage_) / "layout-connection.json"; }

  Profile commitRecordProfile(QuorvaneModel& m, double x = 0) {
    Profile profile;
    profile.name = m.profileName;
    profile.positions = {{"edid:A", Frame{x, 0, 1920, 1080}}};
    write(std::filesystem::relative(m.profileFile(m.profileName), storage_).string(),
          json::encode(profile, DateForm::referenceSeconds));
    return profile;
  }

  void writeRecord(const Profile& profile, int64_t version = 2) {
    LayoutConnectionRecord record;
    record.target = *LayoutConnectionRecord::targetOf(profile);
    record.episode.original = {"edid:A|mac-a/A", "edid:B|mac-a/B"};
    record.episode.current = {"edid:A|mac-a/A"};
    auto bytes = *record.encoded();
    if (version != 2) bytes.replace(bytes.find("\"version\":2"), 11, "\"version\":" + std::to_string(version));
    write("layout-connection.json", bytes);
  }

  // Opens an episode on the model's monitor.
  static void openEpisode(QuorvaneModel& m) {
    m.observationMonitor.topology = kRecordTopology;
    m.observationMonitor.noteNativeTopologyTransition();
  }
};

TEST_F(ConnectionRecord, NoFileAllowsTheStartUpInference) {
  auto& m = make();
  ASSERT_TRUE(m.loadConnectionRecord());
  EXPECT_TRUE(m.loadedConnectionRecord);
  EXPECT_TRUE(m.startupConnectionInferenceAllowed);
  EXPECT_FALSE(m.connectionRecordBytes);
}

TEST_F(ConnectionRecord, ARecordOfTheCommittedArrangementIsResumed) {
  auto& m = make();
  writeRecord(commitRecordProfile(m));
  ASSERT_TRUE(m.loadConnectionRecord());
  EXPECT_FALSE(m.startupConnectionInferenceAllowed);
  EXPECT_TRUE(m.observationMonitor.preservesTarget());
  EXPECT_TRUE(m.connectionRecordBytes);
}

TEST_F(ConnectionRecord, ARecordOfAnotherArrangementIsRemovedAtTheNextPersist) {
  auto& m = make();
  writeRecord(commitRecordProfile(m));
  commitRecordProfile(m, 100);
  ASSERT_TRUE(m.loadConnectionRecord());
  EXPECT_FALSE(m.observationMonitor.preservesTarget());
  EXPECT_TRUE(std::filesystem::exists(recordFile()));
  EXPECT_TRUE(m.persistConnectionRecord());
  EXPECT_FALSE(std::filesystem::exists(recordFile()));
  EXPECT_FALSE(m.connectionRecordBytes);
}

TEST_F(ConnectionRecord, ARecordThatCannotBeTakenUpStaysAndIsTriedAgain) {
  struct Case {
    const char* name;
    std::function<void(const Profile&)> writeFile;
    const char* message;
  };
  const std::vector<Case> cases{
      {"version 3", [this](const Profile& p) { writeRecord(p, 3); }, "연결 복원 기록 버전을 확인할 수 없습니다."},
      {"one byte too large",
       [this](const Profile&) { write("layout-connection.json", std::string(131073, ' ')); },
       "연결 복원 기록을 확인할 수 없습니다."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& m = make();
    const auto profile = commitRecordProfile(m);
    c.writeFile(profile);
    const auto bytes = *platform::readFileContents(recordFile().string());
    auto loaded = m.loadConnectionRecord();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().errorDescription(), c.message);
    EXPECT_FALSE(m.loadedConnectionRecord);
    openEpisode(m);
    EXPECT_TRUE(m.persistConnectionRecord());
    EXPECT_EQ(*platform::readFileContents(recordFile().string()), bytes);
    EXPECT_FALSE(m.loadConnectionRecord());
  }
}

TEST_F(ConnectionRecord, AFollowerNeverTouchesTheFile) {
  auto& m = make(false, "hub.sim");
  const auto profile = commitRecordProfile(m);
  writeRecord(profile, 3);
  EXPECT_TRUE(m.loadConnectionRecord());
  EXPECT_FALSE(m.loadedConnectionRecord);
  openEpisode(m);
  EXPECT_TRUE(m.persistConnectionRecord());
  m.noteNativeTopologyTransition();
  EXPECT_FALSE(m.geometryRefreshPending);
  EXPECT_NE(platform::readFileContents(recordFile().string())->find("\"version\":3"), std::string::npos);
}

TEST_F(ConnectionRecord, AnUnchangedEpisodeIsWrittenOnce) {
  auto& m = make();
  commitRecordProfile(m);
  ASSERT_TRUE(m.loadConnectionRecord());
  m.observationMonitor.topology = kRecordTopology;
  m.noteNativeTopologyTransition();
  EXPECT_TRUE(m.geometryRefreshPending);
  ASSERT_TRUE(std::filesystem::exists(recordFile()));
  struct stat first {};
  ASSERT_EQ(::stat(recordFile().c_str(), &first), 0);
  EXPECT_TRUE(m.persistConnectionRecord());
  struct stat second {};
  ASSERT_EQ(::stat(recordFile().c_str(), &second), 0);
  EXPECT_EQ(first.st_ino, second.st_ino);
  EXPECT_EQ(first.st_mtim.tv_nsec, second.st_mtim.tv_nsec);
  EXPECT_EQ(first.st_mtim.tv_sec, second.st_mtim.tv_sec);
}

TEST_F(ConnectionRecord, ARecordTooLargeToWriteIsReported) {
  auto& m = make();
  commitRecordProfile(m);
  ASSERT_TRUE(m.loadConnectionRecord());
  LayoutObservationMonitor::Keys many;
  for (int i = 0; i < 3000; ++i) many.insert("edid:" + std::string(40, 'x') + std::to_string(i) + "|mac-a/X");
  m.observationMonitor.topology = many;
  m.observationMonitor.noteNativeTopologyTransition();
  EXPECT_FALSE(m.persistConnectionRecord());
  EXPECT_EQ(m.error.get(), "연결 복원 기록을 저장하지 못했습니다: 연결 복원 기록이 너무 큽니다.");
  EXPECT_FALSE(std::filesystem::exists(recordFile()));
}

TEST_F(ConnectionRecord, AFileAlreadyRemovedCountsAsRemoved) {
  auto& m = make();
  commitRecordProfile(m);
  ASSERT_TRUE(m.loadConnectionRecord());
  openEpisode(m);
  ASSERT_TRUE(m.persistConnectionRecord());
  std::filesystem::remove(recordFile());
  m.observationMonitor = LayoutObservationMonitor{};
  EXPECT_TRUE(m.persistConnectionRecord());
  EXPECT_FALSE(m.error.get());
  EXPECT_FALSE(m.connectionRecordBytes);
}

}  // namespace
}  // namespace tw::testing
