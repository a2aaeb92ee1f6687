#include "diagnostics/operation_timing.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTemporaryDir>
#include <chrono>
#include <cmath>

#include "diagnostics/diagnostic_file.hpp"

namespace tw {
namespace {

// The wall clock moved by `offset` seconds.
Date now(double offset = 0) {
  return Date::fromUnixSeconds(
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() + offset);
}

class OperationTimingTest : public ::testing::Test {
 protected:
  std::filesystem::path folder() const { return temporary_.path().toStdString(); }
  std::filesystem::path file() const { return folder() / OperationTiming::filename; }

  void write(const std::string& bytes) const { ASSERT_TRUE(replaceDiagnosticFile(file(), bytes)); }
  std::string read() const { return readDiagnosticFile(file(), SIZE_MAX).value_or(""); }
  std::vector<OperationTiming::Record> log() const {
    auto records = json::decode<std::vector<OperationTiming::Record>>(read());
    EXPECT_TRUE(records) << records.error();
    return records ? *records : std::vector<OperationTiming::Record>{};
  }
  static std::vector<OperationTiming::Record> records(int count, const std::string& outcome = "applied") {
    std::vector<OperationTiming::Record> out;
    for (int i = 0; i < count; ++i)
      out.push_back({"old-" + std::to_string(i), "desk", Date{1.0}, 0, {}, 0.5, outcome});
    return out;
  }

 private:
  QTemporaryDir temporary_;
};

TEST_F(OperationTimingTest, QueueWaitIsNeverNegative) {
  EXPECT_EQ(OperationTiming("a", "desk", now(3600)).queueWait(), 0);
  EXPECT_EQ(OperationTiming("a", "desk", Date{std::nan("")}).queueWait(), 0);
  const double wait = OperationTiming("a", "desk", now(-30)).queueWait();
  EXPECT_GE(wait, 30);
  EXPECT_LT(wait, 60);
}

TEST_F(OperationTimingTest, RecordsAtMost32StagesAndAppendsItsRecord) {
  OperationTiming timing("job-1", "desk", now(-2));
  for (int i = 0; i < 33; ++i) timing.stage("s" + std::to_string(i));
  timing.finish(folder(), "applied");

  const auto records = log();
  ASSERT_EQ(records.size(), 1u);
  const auto& r = records[0];
  EXPECT_EQ(r.id, "job-1");
  EXPECT_EQ(r.kind, "desk");
  EXPECT_EQ(r.outcome, "applied");
  EXPECT_GE(r.queueWaitSeconds, 2);
  ASSERT_EQ(r.events.size(), 32u);
  EXPECT_EQ(r.events.back().stage, "s31");
  EXPECT_LE(r.events.front().elapsed, r.events.back().elapsed);
  EXPECT_GE(r.elapsed, r.events.back().elapsed);
  EXPECT_NEAR(r.startedAt.secondsSinceReference, now().secondsSinceReference, 60);

  // A second finish is not refused: it appends a second record.
  timing.finish(folder(), "failed");
  EXPECT_EQ(log().size(), 2u);
}

TEST_F(OperationTimingTest, RecordIsWrittenInItsFixedForm) {
  const OperationTiming::Record record{"job-1", "desk", Date{760000000.25}, 1.5, {{"prepare", 0.125}}, 2.0, "applied"};
  const std::string bytes = json::encode(record);
  EXPECT_EQ(bytes,
            R"({"id":"job-1","kind":"desk","startedAt":760000000.25,"queueWaitSeconds":1.5,)"
            R"("events":[{"stage":"prepare","elapsed":0.125}],"elapsed":2.0,"outcome":"applied"})");
  EXPECT_EQ(json::decode<OperationTiming::Record>(bytes).value(), record);
}

TEST_F(OperationTimingTest, KeepsTheNewest16Records) {
  write(json::encode(records(16)));
  OperationTiming("new", "desk", now()).finish(folder(), "applied");
  const auto kept = log();
  ASSERT_EQ(kept.size(), 16u);
  EXPECT_EQ(kept.front().id, "old-1");
  EXPECT_EQ(kept.back().id, "new");
}

TEST_F(OperationTimingTest, UnusableLogStartsAgain) {
  auto withoutOutcome = json::Json::parse(json::encode(records(2)));
  withoutOutcome[1].erase("outcome");
  const std::string valid = json::encode(records(3));
  const std::string cases[] = {
      valid + std::string(OperationTiming::maximumFileBytes + 1 - valid.size(), ' '),
      withoutOutcome.dump(),
      "{}",
      "[",
  };
  for (const auto& bytes : cases) {
    write(bytes);
    OperationTiming("new", "desk", now()).finish(folder(), "applied");
    const auto kept = log();
    ASSERT_EQ(kept.size(), 1u) << bytes.substr(0, 40);
    EXPECT_EQ(kept[0].id, "new");
  }
}

TEST_F(OperationTimingTest, OversizedLogIsNotWritten) {
  write(json::encode(records(15, std::string(8000, 'x'))));
  const std::string before = read();
  OperationTiming("new", "desk", now()).finish(folder(), std::string(20000, 'y'));
  EXPECT_EQ(read(), before);
}

TEST_F(OperationTimingTest, WrittenOwnerOnly) {
  write("[]");
  ASSERT_EQ(::chmod(file().c_str(), 0644), 0);
  OperationTiming("new", "desk", now()).finish(folder(), "applied");
  struct stat info {};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  // A folder that does not exist is not created; nothing is reported.
  OperationTiming("new", "desk", now()).finish(folder() / "missing", "applied");
  EXPECT_FALSE(std::filesystem::exists(folder() / "missing"));
}

}  // namespace
}  // namespace tw
