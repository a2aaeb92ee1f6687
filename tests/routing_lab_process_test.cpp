// The routing experiments as processes: the harness staged as the
// executable of a bundle of its own on a simulated Mac, given the argument
// list as `tw_routing_harness lab <arguments…>`.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "links/process_runner.hpp"
#include "platform/file_contents.hpp"
#include "platform/sim/jsonl_log.hpp"
#include "platform/sim/state_file.hpp"
#include "platform/sim/testing_sim_mac.hpp"
#include "tests/fixture_bundle.hpp"
#include "tests/routing_harness_program.hpp"
#include "tests/simulated_mac.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLabBundleID = "com.tarnwick.lab-test";

class RoutingLabProcessTest : public SimMacTest {
 protected:
  void SetUp() override {
    SimMacTest::SetUp();
    bundle_ = fs::path(home()) / "Lab" / "Tarnwick.app";
    makeFixtureBundle(bundle_, kLabBundleID, routingHarness(), "Tarnwick");
  }

  ProcessResult lab(const std::vector<std::string>& arguments) const {
    const ScopedHome onTheMac(home());
    std::vector<std::string> words = {"lab"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    const auto result = runProcess((bundle_ / "Contents/MacOS/Tarnwick").string(), words, std::nullopt, 30);
    EXPECT_TRUE(result) << result.error().message;
    return result ? *result : ProcessResult{-1, "", ""};
  }
  std::string displayUUID(int index) const {
    const platform::sim::SimHome mac(home());
    return platform::sim::readStateFile(mac.path("displays.json")).value()["displays"][index]["uuid"];
  }
  static nlohmann::json parsedLine(const ProcessResult& result) {
    EXPECT_EQ(result.output.empty() ? ' ' : result.output.back(), '\n');
    const nlohmann::json object = nlohmann::json::parse(result.output, nullptr, false);
    EXPECT_EQ(object.dump() + "\n", result.output);  // compact, sorted keys
    return object;
  }

  fs::path bundle_;
};

TEST_F(RoutingLabProcessTest, TheStatusListsTheGrantsAndTheScreensWithADisplayNumber) {
  ASSERT_EQ(command({"permissions", "set", kLabBundleID, "accessibility", "on", "post", "on"}).exit, 0);
  const std::string file = home() + "/status.json";

  const ProcessResult status = lab({"--routing-status-file"});
  EXPECT_EQ(status.status, 0);
  EXPECT_FALSE(fs::exists(file));
  const nlohmann::json object = parsedLine(status);
  EXPECT_EQ(object["accessibility"], true);
  EXPECT_EQ(object["listen"], false);
  EXPECT_EQ(object["post"], true);
  EXPECT_EQ(object.size(), 4u);
  const nlohmann::json displays = {
      {{"height", 982}, {"id", displayUUID(0)}, {"number", 1}, {"primary", true}, {"width", 1512}, {"x", 0}, {"y", 0}},
      {{"height", 1440}, {"id", displayUUID(1)}, {"number", 2}, {"primary", false}, {"width", 2560}, {"x", 1512},
       {"y", 0}}};
  EXPECT_EQ(object["displays"], displays);

  // A number given as text and one that is missing name no display.
  for (const char* number : {"absent", "string"}) {
    ASSERT_EQ(command({"display", "set", "2", "screen-number", number}).exit, 0);
    EXPECT_EQ(parsedLine(lab({"--routing-status"}))["displays"], nlohmann::json::array({displays[0]})) << number;
  }

  // With a path the file holds the printed object; the status option wins
  // over the probe's.
  const ProcessResult stored = lab({"--routing-status-file", file, "--routing-probe", "missing.json"});
  EXPECT_EQ(stored.status, 0);
  const auto written = platform::readFileContents(file);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written + "\n", stored.output);
  const ProcessResult plain = lab({"--routing-status", "--routing-probe", "missing.json"});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.output, stored.output);
  EXPECT_EQ(plain.error, "");

  // A status file that cannot be written changes nothing else.
  const ProcessResult unwritable = lab({"--routing-status-file", home() + "/no/such/folder/status.json"});
  EXPECT_EQ(unwritable.status, 0);
  EXPECT_EQ(unwritable.output, stored.output);
}

TEST_F(RoutingLabProcessTest, AccessAsksForAccessibilityOnly) {
  const ProcessResult access = lab({"--routing-request-access"});
  EXPECT_EQ(access.status, 0);
  EXPECT_EQ(access.output, R"({"accessibility":false,"listen":false,"post":false})"
                           "\n");
  const auto launches = platform::sim::readRecords(platform::sim::SimHome(home()), "launches.jsonl");
  ASSERT_TRUE(launches);
  ASSERT_EQ(launches->size(), 1u);
  EXPECT_EQ((*launches)[0]["via"], "permissions.accessibilityPrompt");

  // A trusted application is not asked again.
  ASSERT_EQ(command({"permissions", "set", kLabBundleID, "accessibility", "on", "listen", "granted"}).exit, 0);
  EXPECT_EQ(lab({"--routing-request-access"}).output, R"({"accessibility":true,"listen":true,"post":false})"
                                                      "\n");
  EXPECT_EQ(platform::sim::readRecords(platform::sim::SimHome(home()), "launches.jsonl")->size(), 1u);
}

TEST_F(RoutingLabProcessTest, AnOptionWithoutItsPathRunsNothing) {
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{}, {"--routing-fixture"}, {"--routing-probe"}, {"--routing-trial"}}) {
    const ProcessResult none = lab(arguments);
    EXPECT_EQ(none.status, 2) << arguments.size();
    EXPECT_EQ(none.output, "");
    EXPECT_EQ(none.error, "no routing experiment matched\n");
  }
}

}  // namespace
}  // namespace tw::testing
