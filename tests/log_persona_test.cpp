// The simulated Mac's `log stream` as a process: what it prints of both log
// files, and how it refuses what it cannot read.

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/text_pieces.hpp"
#include "platform/mac/services/tool.hpp"
#include "platform/sim/state/jsonl_log.hpp"
#include "platform/sim/state/sim_clock.hpp"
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

// A parent killed without ending its stream closes the pipe's reading end;
// with nothing matching to write, only watching the pipe ends the stream.
// The shell's pipeline ends only once both of its programs have.
TEST_F(LogStreamPersona, EndsWhenItsReaderIsGone) {
  QProcess pipeline;
  auto environment = QProcessEnvironment::systemEnvironment();
  environment.insert("HOME", QString::fromStdString(mac_.home()));
  pipeline.setProcessEnvironment(environment);
  pipeline.start("/bin/sh", {"-c", R"("$0" stream --predicate 'process == "Shown"' | head -c 9)",
                             QString::fromStdString(platform::buildDirectory() + "/sim-bin/log")});
  ASSERT_TRUE(pipeline.waitForFinished(10'000));
  EXPECT_EQ(pipeline.readAllStandardOutput(), "Filtering");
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

TEST(LogShowPersona, PrintsTheWindowOfBothLogsOldestFirst) {
  testing::SimulatedMac mac;
  ASSERT_TRUE(mac.initialized());
  const auto sim = [&](const QStringList& words) {
    const auto run = mac.sim(words);
    ASSERT_EQ(run.exit, 0) << run.err;
  };
  const auto write = [&](const QString& level, const QString& message) {
    sim({"ulog", "write", "--subsystem", "com.example", "--category", "Test", "--process", "Shown", "--level", level,
         message});
  };
  write("default", "an hour ago");
  sim({"clock", "advance", "50m"});
  write("default", "old");
  sim({"clock", "advance", "10m"});
  write("info", "new");
  // The desk's log has an entry between the two.
  const std::string desk = mac.home() + "/.tarnwick-sim/desk";
  std::filesystem::create_directories(desk);
  const double now =
      std::chrono::duration<double>(platform::sim::SimClock(platform::sim::SimHome(mac.home())).wallNow()).count();
  std::ofstream(desk + "/uc-log.jsonl") << json::Json{{"at", now - 60}, {"process", "Shown"}, {"message", "desk"}}.dump()
                                        << "\n";

  const auto show = [&](const QString& window, bool info) {
    QStringList args{"show", "--last", window, "--style", "compact"};
    if (info) args << "--info";
    args << "--predicate" << R"(process == "Shown")";
    const auto run = testing::runBuilt("sim-bin/log", args, mac.home());
    EXPECT_EQ(run.exit, 0) << run.err;
    std::vector<std::string> messages;
    for (const auto line : nonEmptyPieces(run.out, '\n')) {
      if (!line.starts_with("Filtering") && !line.starts_with("Timestamp")) {
        messages.emplace_back(line.substr(line.rfind(' ') + 1));
      }
    }
    return messages;
  };
  EXPECT_EQ(show("5m", true), (std::vector<std::string>{"desk", "new"}));
  EXPECT_EQ(show("1h", true), (std::vector<std::string>{"old", "desk", "new"}));
  EXPECT_EQ(show("1h", false), (std::vector<std::string>{"old", "desk"})) << "info only with --info";

  for (const QStringList& args : {QStringList{"show", "--predicate", ""}, QStringList{"show", "--last", "5x"},
                                  QStringList{"show", "--last", "2m", "--predicate", "(("}}) {
    const auto run = testing::runBuilt("sim-bin/log", args, mac.home());
    EXPECT_EQ(run.exit, 64) << args.join(' ').toStdString();
  }
}

}  // namespace
}  // namespace tw
