// The simulated Mac's `log stream` as a process: what it prints of both log
// files, and how it refuses what it cannot read.

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>
#include <fstream>

#include "platform/sim/jsonl_log.hpp"
#include "platform/tool.hpp"
#include "tests/simulated_mac.hpp"

namespace tw {
namespace {

class LogStreamPersona : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(mac_.initialized()); }
  void TearDown() override {
    stream_.terminate();
    stream_.waitForFinished(10'000);
  }

  void start(const QString& predicate) {
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", QString::fromStdString(mac_.home()));
    stream_.setProcessEnvironment(environment);
    stream_.start(QString::fromStdString(platform::buildDirectory() + "/sim-bin/log"),
                  {"stream", "--style", "compact", "--level", "info", "--predicate", predicate});
    ASSERT_TRUE(stream_.waitForStarted(10'000));
  }
  // The next complete line the stream prints, without its line feed.
  std::string nextLine() {
    while (!stream_.canReadLine() && stream_.waitForReadyRead(10'000)) {
    }
    return stream_.readLine().chopped(1).toStdString();
  }
  void write(const QString& process, const QString& level, const QString& message) {
    const auto run = mac_.sim({"ulog", "write", "--subsystem", "com.example", "--category", "Test", "--process",
                               process, "--level", level, message});
    ASSERT_EQ(run.exit, 0) << run.err;
  }
  json::Json record(const std::string& process, const std::string& message) const {
    return {{"at", 1738315798.12},   {"process", process}, {"pid", 812},       {"tid", 4411},
            {"subsystem", "com.apple.universalcontrol"},  {"category", "Links"}, {"level", "default"},
            {"message", message}};
  }

  testing::SimulatedMac mac_;
  QProcess stream_;
};

TEST_F(LogStreamPersona, FollowsBothLogsFromWhereItStarted) {
  write("Shown", "default", "written before the stream began");
  start(R"(process BEGINSWITH "Shown")");
  EXPECT_EQ(nextLine(), R"(Filtering the log data using "process BEGINSWITH \"Shown\"")");
  EXPECT_TRUE(nextLine().starts_with("Timestamp"));

  write("Shown", "debug", "below the level");
  write("Hidden", "default", "not matched");
  write("Shown", "info", "one\ttwo");
  const std::string line = nextLine();
  EXPECT_NE(line.find(" Shown["), std::string::npos) << line;
  EXPECT_TRUE(line.ends_with("] [com.example:Test] one two")) << line;

  // The desk's log, which every Mac of the desk shows, appears once written.
  const std::string desk = mac_.home() + "/.tarnwick-sim/desk";
  std::filesystem::create_directories(desk);
  std::ofstream(desk + "/uc-log.jsonl", std::ios::app) << record("ShownByDesk", "Connected links changed: [] to []").dump() << "\n";
  EXPECT_EQ(nextLine(),
            "2025-01-31 09:29:58.120 Df ShownByDesk[812:4411] [com.apple.universalcontrol:Links] "
            "Connected links changed: [] to []");
}

TEST_F(LogStreamPersona, ALogCutToItsNewestHalfIsFollowedWithoutRepeatsOrLosses) {
  start(R"(process == "Shown")");
  nextLine();
  nextLine();
  const platform::sim::SimHome home(mac_.home());
  for (int i = 0; i < 12; ++i) {
    // A small cap makes nearly every append rewrite the file.
    ASSERT_TRUE(platform::sim::appendRecord(home, "log.jsonl", record("Shown", "line " + std::to_string(i)), 600));
    const std::string line = nextLine();
    EXPECT_TRUE(line.ends_with("] line " + std::to_string(i))) << i << ": " << line;
  }
}

TEST_F(LogStreamPersona, RefusesWhatItCannotRead) {
  for (const QStringList& args : {QStringList{"stream", "--predicate", R"((process == "x")"},
                                  QStringList{"stream", "--style", "json"}, QStringList{"stream", "--colour", "on"},
                                  QStringList{"stream", "--level"}, QStringList{"stream", "--level", "loud"}}) {
    const auto run = testing::runBuilt("sim-bin/log", args, mac_.home());
    EXPECT_EQ(run.exit, 64) << args.join(' ').toStdString();
    EXPECT_TRUE(run.out.empty());
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
}

}  // namespace
}  // namespace tw
