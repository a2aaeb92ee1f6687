// The live connections of one simulated Mac as a helper process reads them:
// its desk's links through the `log` program, confirmed by the desk's edge
// regions, and which windows of the log it reads.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/json_coding.hpp"
#include "observation/log_query_window.hpp"
#include "platform/sim/state/jsonl_log.hpp"
#include "platform/sim/state/sim_clock.hpp"
#include "tests/simulated_mac.hpp"

namespace tw {
namespace {

constexpr const char* kRuntimePeer = "5B21F0C3-0000-4000-8000-0000000000B0";
constexpr const char* kRuntimePeerDisplay = "9C4D2B11-3E5F-4A60-8B71-2C3D4E5F6A7B";
constexpr const char* kRuntimeLinksPredicate =
    R"(subsystem == "com.apple.universalcontrol" AND eventMessage CONTAINS "Connected links changed")";

class RuntimeConnectionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mac_.initialized());
    own_ = mac_.deviceID();
    panel_ = mac_.displayUUID(0);
  }
  void sim(const QStringList& words) {
    const auto run = mac_.sim(words);
    ASSERT_EQ(run.exit, 0) << run.err;
  }
  json::Json readRuntime() {
    const auto run = testing::runBuilt("tw_runtime_reader", {QString::fromStdString(own_), kRuntimePeer}, mac_.home());
    EXPECT_EQ(run.exit, 0) << run.err;
    return json::Json::parse(run.out, nullptr, false);
  }
  // The argument lists of every run of `log`, in order.
  std::vector<json::Json> logRuns() const {
    std::vector<json::Json> runs;
    const auto calls = platform::sim::readRecords(platform::sim::SimHome(mac_.home()), "calls.jsonl").value();
    for (const auto& call : calls) {
      if (call["persona"] == "log") runs.push_back(call["argv"]);
    }
    return runs;
  }
  static json::Json showArguments(const char* window) {
    return {"show", "--last", window, "--style", "compact", "--info", "--predicate", kRuntimeLinksPredicate};
  }

  testing::SimulatedMac mac_;
  std::string own_;
  std::string panel_;
};

TEST_F(RuntimeConnectionsTest, TheDesksDerivedRegionsConfirmTheLinkItLogged) {
  // Offsets that the configuration's 65535ths keep exactly.
  sim({"desk", "link", QString::fromStdString(own_ + ":" + panel_ + ":left@1"),
       QString::fromStdString(std::string(kRuntimePeer) + ":" + kRuntimePeerDisplay + ":right@0")});
  const auto observation = readRuntime();
  const json::Json link = {
      {{"device", own_}, {"display", panel_}, {"anchor", {{"edge", "left"}, {"offset", 1.0}}}},
      {{"device", kRuntimePeer}, {"display", kRuntimePeerDisplay}, {"anchor", {{"edge", "right"}, {"offset", 0.0}}}},
  };
  EXPECT_EQ(observation["links"], json::Json::array({link})) << observation.dump();
  EXPECT_EQ(observation["devices"], json::Json::array({std::min<std::string>(own_, kRuntimePeer),
                                                       std::max<std::string>(own_, kRuntimePeer)}));
  EXPECT_EQ(observation["regions"].size(), 1u);
  EXPECT_EQ(logRuns(), std::vector<json::Json>{showArguments("1h")});
}

TEST_F(RuntimeConnectionsTest, WithoutRegionsTheLogIsNeverRun) {
  sim({"desk", "regions", "unavailable"});
  const auto observation = readRuntime();
  EXPECT_EQ(observation["links"], nullptr);
  EXPECT_EQ(observation["regions"], nullptr);
  EXPECT_EQ(observation["geometryFallbackAllowed"], false);
  EXPECT_TRUE(logRuns().empty());
}

TEST_F(RuntimeConnectionsTest, ASilentLogAfterADisplayChangeIsReadShortThenLong) {
  const std::string regions = mac_.home() + "/regions.json";
  std::ofstream(regions) << json::Json::array({{{"id", {{"device", own_}, {"display", panel_}}},
                                                {"edge", "left"},
                                                {"rect", {-1, 0, 1, 500}}}})
                                .dump();
  sim({"desk", "regions", "explicit", QString::fromStdString(regions)});
  const std::filesystem::path data = std::filesystem::path(mac_.home()) / "Library/Application Support/Quorvane";
  std::filesystem::create_directories(data);
  const platform::sim::SimClock clock(platform::sim::SimHome(mac_.home()));
  LogQueryWindow::note(data.string(), std::chrono::duration<double>(clock.uptime()).count());
  sim({"clock", "advance", "30s"});

  const auto observation = readRuntime();
  EXPECT_EQ(observation["links"], nullptr);
  EXPECT_EQ(observation["geometryFallbackAllowed"], true);
  EXPECT_EQ(logRuns(), (std::vector<json::Json>{showArguments("2m"), showArguments("1h")}));
}

}  // namespace
}  // namespace tw
