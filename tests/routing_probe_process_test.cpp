// The routing probe and the fixture window as two processes of one staged
// bundle, as a person runs them (`tw_routing_harness fixture <state>` and
// `tw_routing_harness probe <config>` as "Contents/MacOS/Tarnwick"), on a
// simulated Mac with two 1920 × 1080 displays side by side: a drag by hand
// through `tarnwick-sim input`, and the automated round trip started by the
// fixture's ".run" file.

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <algorithm>
#include <chrono>
#include <functional>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json_coding.hpp"
#include "platform/runtime/files/file_contents.hpp"
#include "platform/runtime/tasks/testing_time_limit.hpp"
#include "platform/sim/cli/testing_sim_mac.hpp"
#include "platform/sim/input/testing_tap_timeout.hpp"
#include "tests/fixture_bundle.hpp"
#include "tests/routing_harness_program.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLabBundle = "com.tarnwick.lab-test";
constexpr const char* kLeftDisplay = "AAAAAAAA-0000-4000-8000-000000000001";
constexpr const char* kRightDisplay = "BBBBBBBB-0000-4000-8000-000000000002";

class RoutingProbeProcessTest : public SimMacTest {
 protected:
  void SetUp() override {
    SimMacTest::SetUp();
    for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
             {"display", "remove", "2"},
             {"display", "add", "--external", "--uuid", kLeftDisplay, "--mode", "1920x1080@60"},
             {"display", "remove", "1"},
             {"display", "add", "--external", "--uuid", kRightDisplay, "--mode", "1920x1080@60"},
             {"permissions", "set", kLabBundle, "accessibility", "on"}}) {
      ASSERT_EQ(command(words).exit, 0) << words[0] << " " << words[1];
    }
    // A loaded machine may keep the loop from answering the tap for a while.
    ASSERT_NO_FATAL_FAILURE(platform::sim::setTapTimeoutForTest(platform::sim::SimHome(home()), 5000));
    bundle_ = fs::path(home()) / "Lab" / "Tarnwick.app";
    makeFixtureBundle(bundle_, kLabBundle, routingHarness(), "Tarnwick");
    state_ = home() + "/state.json";
  }
  void TearDown() override {
    for (QProcess* process : {&probe_, &fixture_}) {
      if (process->state() == QProcess::NotRunning) continue;
      process->kill();
      process->waitForFinished();
    }
  }

  void start(QProcess& process, const QStringList& arguments) const {
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", QString::fromStdString(home()));
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(environment);
    process.start(QString::fromStdString((bundle_ / "Contents/MacOS/Tarnwick").string()), arguments);
    ASSERT_TRUE(process.waitForStarted(realTimeLimit(10'000)));
  }

  static bool within(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(realTimeLimit(20'000));
    while (!done() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
  }
  json::Json fileJson(const std::string& path) const {
    const auto text = platform::readFileContents(path);
    return text ? json::Json::parse(*text, nullptr, false) : json::Json();
  }

  // Starts the fixture and then the probe on it, until the probe says ready;
  // `trial` names the fixture's trial files in the configuration.
  void startBoth(bool trial) {
    ASSERT_NO_FATAL_FAILURE(start(fixture_, {"fixture", QString::fromStdString(state_)}));
    ASSERT_TRUE(within([&] {
      const json::Json state = fileJson(state_);
      return state.is_object() && state.value("state", "") == "ready";
    }));
    json::Json config = {{"fixturePID", fileJson(state_)["pid"]},
                         {"localDeviceID", "this-mac"},
                         {"displays",
                          {{{"id", kLeftDisplay},
                            {"deviceID", "this-mac"},
                            {"nativeFrame", {{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}}},
                            {"physicalFrame", {{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}}}},
                           {{"id", kRightDisplay},
                            {"deviceID", "this-mac"},
                            {"nativeFrame", {{"x", 1920}, {"y", 0}, {"width", 1920}, {"height", 1080}}},
                            {"physicalFrame", {{"x", 2020}, {"y", 100}, {"width", 1920}, {"height", 1080}}}}}},
                         {"reportPath", report()}};
    if (trial) {
      config["automationTriggerPath"] = state_ + ".run";
      config["automationResultPath"] = state_ + ".result.json";
    }
    const std::string configPath = home() + "/probe.json";
    std::ofstream(configPath) << config.dump();
    ASSERT_NO_FATAL_FAILURE(start(probe_, {"probe", QString::fromStdString(configPath)}));
    ASSERT_TRUE(probe_.waitForReadyRead(realTimeLimit(10'000))) << probe_.readAllStandardError().toStdString();
    ASSERT_EQ(probe_.readLine().toStdString(), "ROUTING_PROBE_READY\n");
  }
  std::string report() const { return home() + "/report.json"; }
  std::vector<std::string> reportEvents() const {
    std::vector<std::string> events;
    for (const auto& row : fileJson(report())) events.push_back(row.value("event", ""));
    return events;
  }
  int probeExit() {
    if (!probe_.waitForFinished(realTimeLimit(20'000))) return -1;
    return probe_.exitStatus() == QProcess::NormalExit ? probe_.exitCode() : -1;
  }

  fs::path bundle_;
  std::string state_;
  QProcess fixture_;
  QProcess probe_;
};

TEST_F(RoutingProbeProcessTest, ADragByHandCarriesTheFixtureAndThePointer) {
  ASSERT_NO_FATAL_FAILURE(startBoth(false));
  const json::Json frame = fileJson(state_)["frame"];
  const double x = frame["x"].get<double>() + 180;
  const double y = frame["y"].get<double>() + 12;
  const std::string at = std::to_string(static_cast<int>(x)) + "," + std::to_string(static_cast<int>(y));
  ASSERT_EQ(command({"input", "move", "--to", at}).exit, 0);
  ASSERT_EQ(command({"input", "button", "0", "--down"}).exit, 0);
  for (int n = 0; n < 30; ++n) ASSERT_EQ(command({"input", "drag", "10,0"}).exit, 0) << n;
  ASSERT_EQ(command({"input", "button", "0", "--up"}).exit, 0);

  ASSERT_TRUE(within([&] { return !reportEvents().empty() && reportEvents().back() == "release"; }))
      << fileJson(report()).dump();
  EXPECT_EQ(reportEvents(), (std::vector<std::string>{"ready", "titlebar-down", "grab", "input-sample", "input-sample",
                                                      "input-sample", "input-sample", "input-sample", "drag", "drag",
                                                      "release"}));
  // The window follows the pointer, and the pointer the window's drag.
  EXPECT_TRUE(within([&] { return fileJson(state_)["frame"]["x"] == frame["x"].get<double>() + 300; }))
      << fileJson(state_).dump();
  std::ofstream(report() + ".stop").flush();
  EXPECT_EQ(probeExit(), 0) << probe_.readAllStandardError().toStdString();
  const json::Json rows = fileJson(report());
  EXPECT_EQ(rows.back()["event"], "stopped");
  EXPECT_EQ(rows.back()["reason"], "requested-stop");
  EXPECT_EQ(rows.back()["samples"], 30);
  EXPECT_EQ(rows[9]["point"], (json::Json{{"x", x + 300}, {"y", y}}));
}

TEST_F(RoutingProbeProcessTest, TheFixturesRunFileStartsTheRoundTripThatPasses) {
  ASSERT_NO_FATAL_FAILURE(startBoth(true));
  const json::Json before = fileJson(state_)["frame"];
  std::ofstream(state_ + ".run").flush();  // as the fixture's button writes it
  EXPECT_EQ(probeExit(), 0) << probe_.readAllStandardError().toStdString() << fileJson(report()).dump();

  const json::Json result = fileJson(state_ + ".result.json");
  EXPECT_EQ(result["ok"], true) << result.dump();
  EXPECT_EQ(result["restored"], true);
  EXPECT_EQ(result["method"], "generated-session-events");
  EXPECT_EQ(result["physicalHIDTest"], false);
  EXPECT_EQ(result["steps"].size(), 12u);
  const auto events = reportEvents();
  EXPECT_EQ(std::count(events.begin(), events.end(), "crossing"), 2);
  EXPECT_EQ(events.back(), "stopped");
  EXPECT_EQ(fileJson(report()).back()["reason"], "automated-trial-complete");
  EXPECT_TRUE(within([&] { return fileJson(state_)["frame"] == before; })) << fileJson(state_).dump();
  std::ofstream(state_ + ".stop").flush();
  EXPECT_TRUE(fixture_.waitForFinished(realTimeLimit(10'000)));
}

TEST_F(RoutingProbeProcessTest, ADisplayMovedDuringTheRunFailsIt) {
  ASSERT_NO_FATAL_FAILURE(startBoth(false));
  ASSERT_EQ(command({"display", "move", kRightDisplay, "1920,100"}).exit, 0);
  EXPECT_EQ(probeExit(), 1);
  const json::Json rows = fileJson(report());
  ASSERT_TRUE(rows.is_array() && !rows.empty());
  EXPECT_EQ(rows.back()["reason"], "display-configuration-changed");
  EXPECT_EQ(rows.back()["failed"], true);
}

}  // namespace
}  // namespace tw::testing
