// The routing experiments as processes: the harness staged as the
// executable of a bundle of its own on a simulated Mac, given the argument
// list as `tw_routing_harness lab <arguments…>`.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "links/process_runner.hpp"
#include "platform/runtime/files/file_contents.hpp"
#include "platform/runtime/tasks/testing_time_limit.hpp"
#include "platform/sim/state/jsonl_log.hpp"
#include "platform/sim/state/state_file.hpp"
#include "tests/routing_lab_bundle.hpp"
#include "tests/simulated_mac.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;

class RoutingLabProcessTest : public RoutingLabBundleTest {
 protected:
  ProcessResult lab(const std::vector<std::string>& arguments) const {
    const ScopedHome onTheMac(home());
    std::vector<std::string> words = {"lab"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    const auto result = runProcess(executable(), words, std::nullopt, 30);
    EXPECT_TRUE(result) << result.error().message;
    return result ? *result : ProcessResult{-1, "", ""};
  }
  std::string displayUUID(int index) const {
    const platform::sim::SimHome mac(home());
    return platform::sim::readStateFile(mac.path("displays.json")).value()["displays"][index]["uuid"];
  }
  // A probe configuration for the fixture process: this Mac's displays as
  // the status lists them, each with its native frame as physical frame.
  nlohmann::json configuration(pid_t fixture) const {
    nlohmann::json displays = nlohmann::json::array();
    const nlohmann::json status = parsedLine(lab({"--routing-status"}));
    for (const auto& entry : status["displays"]) {
      const nlohmann::json frame = {
          {"x", entry["x"]}, {"y", entry["y"]}, {"width", entry["width"]}, {"height", entry["height"]}};
      displays.push_back(
          {{"id", entry["id"]}, {"deviceID", "this-mac"}, {"nativeFrame", frame}, {"physicalFrame", frame}});
    }
    return {{"fixturePID", fixture}, {"localDeviceID", "this-mac"}, {"displays", displays}, {"reportPath", report()}};
  }
  std::string writeConfiguration(const std::string& text) const {
    const std::string path = home() + "/probe.json";
    std::ofstream(path) << text;
    return path;
  }
  std::string report() const { return home() + "/report.json"; }
  // The `event` of every row of the report file.
  std::vector<std::string> reportEvents() const {
    std::vector<std::string> events;
    const auto text = platform::readFileContents(report());
    if (!text) return events;
    const nlohmann::json rows = nlohmann::json::parse(*text, nullptr, false);
    if (!rows.is_array()) return events;
    for (const auto& row : rows) events.push_back(row.value("event", ""));
    return events;
  }
  // Shows the fixture and trusts the bundle for Accessibility.
  pid_t trustedFixture() {
    EXPECT_EQ(command({"permissions", "set", labBundleID, "accessibility", "on", "listen", "granted"}).exit, 0);
    start();
    EXPECT_TRUE(stateBecomes("ready"));
    return pid_;
  }

  static nlohmann::json parsedLine(const ProcessResult& result) {
    EXPECT_EQ(result.output.empty() ? ' ' : result.output.back(), '\n');
    const nlohmann::json object = nlohmann::json::parse(result.output, nullptr, false);
    EXPECT_EQ(object.dump() + "\n", result.output);  // compact, sorted keys
    return object;
  }
};

TEST_F(RoutingLabProcessTest, TheStatusListsTheGrantsAndTheScreensWithADisplayNumber) {
  ASSERT_EQ(command({"permissions", "set", labBundleID, "accessibility", "on", "post", "on"}).exit, 0);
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
  ASSERT_EQ(command({"permissions", "set", labBundleID, "accessibility", "on", "listen", "granted"}).exit, 0);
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

TEST_F(RoutingLabProcessTest, TheProbeModesNeedAccessibilityBeforeTheyReadTheConfiguration) {
  for (const char* option : {"--routing-probe", "--routing-window-test"}) {
    const ProcessResult refused = lab({option, home() + "/missing.json"});
    EXPECT_EQ(refused.status, 1) << option;
    EXPECT_EQ(refused.output, R"({"error":"시스템 설정의 기기 제어 및 데이터 접근에서 Tarnwick를 허용해 주세요."})"
                              "\n")
        << option;
  }
}

TEST_F(RoutingLabProcessTest, AConfigurationThatDoesNotDecodePrintsTheDecodersMessage) {
  const pid_t fixture = trustedFixture();
  nlohmann::json noReport = configuration(fixture);
  noReport.erase("reportPath");
  const struct {
    const char* name;
    std::optional<std::string> text;
    const char* mentioned;
  } cases[] = {
      {"no file", std::nullopt, "missing"},
      {"not JSON", "{]", "invalid JSON"},
      {"no report path", noReport.dump(), "reportPath"},
  };
  for (const auto& c : cases) {
    // The missing file's name is no UTF-8, and its message still prints.
    const std::string path = c.text ? writeConfiguration(*c.text) : home() + "/missing\xff.json";
    const ProcessResult refused = lab({"--routing-window-test", path});
    EXPECT_EQ(refused.status, 1) << c.name;
    const nlohmann::json object = parsedLine(refused);
    ASSERT_EQ(object.size(), 1u) << c.name;
    EXPECT_NE(object["error"].get<std::string>().find(c.mentioned), std::string::npos) << object.dump();
  }
  EXPECT_FALSE(fs::exists(report()));
}

TEST_F(RoutingLabProcessTest, TheWindowTestPlacesTheFixtureOnBothDisplaysAndMovesItBack) {
  const pid_t fixture = trustedFixture();
  const json::Json original = state()["frame"];
  const std::string path = writeConfiguration(configuration(fixture).dump());

  const ProcessResult placed = lab({"--routing-window-test", path});
  EXPECT_EQ(placed.status, 0) << placed.error;
  const nlohmann::json result = parsedLine(placed);
  EXPECT_EQ(result["ok"], true);
  EXPECT_EQ(result["reportSaved"], true);
  EXPECT_EQ(result["restored"], true);
  EXPECT_EQ(result["error"], nullptr);
  EXPECT_EQ(result["original"], nlohmann::json::parse(original.dump()));
  // Mid-way across the free width of each display: 1512 × 982, then 2560 × 1440 right of it.
  const nlohmann::json positions = nlohmann::json::parse(R"([
    {"index": 0, "requested": {"x": 576, "y": 375, "width": 360, "height": 232},
                 "observed": {"x": 576, "y": 375, "width": 360, "height": 232}},
    {"index": 1, "requested": {"x": 2612, "y": 604, "width": 360, "height": 232},
                 "observed": {"x": 2612, "y": 604, "width": 360, "height": 232}}])");
  EXPECT_EQ(result["positions"], positions);
  EXPECT_EQ(reportEvents(), (std::vector<std::string>{"window-test-start", "window-test-position",
                                                      "window-test-position", "window-test-restored",
                                                      "window-test-complete"}));

  // The window server shifts every move, the one back as well.
  ASSERT_EQ(command({"ax", "quirk", std::to_string(fixture), "adjust", "0,2"}).exit, 0);
  const ProcessResult shifted = lab({"--routing-window-test", path});
  EXPECT_EQ(shifted.status, 1);
  const nlohmann::json failed = parsedLine(shifted);
  const std::string adjusted = "macOS가 테스트 창의 요청 위치를 변경했습니다.";
  EXPECT_EQ(failed["ok"], false);
  EXPECT_EQ(failed["reportSaved"], true);
  EXPECT_EQ(failed["restored"], false);
  EXPECT_EQ(failed["error"], adjusted + "; 원위치 복구: " + adjusted);
  ASSERT_EQ(failed["positions"].size(), 1u);
  EXPECT_EQ(failed["positions"][0]["error"], adjusted);
  EXPECT_EQ(failed["positions"][0]["observed"]["y"], 377);
  EXPECT_EQ(reportEvents(), (std::vector<std::string>{"window-test-start", "window-test-position-failed",
                                                      "window-test-failed", "window-test-restore-failed",
                                                      "window-test-complete"}));
}

TEST_F(RoutingLabProcessTest, AWindowTestWhoseReportCannotBeSavedFails) {
  const pid_t fixture = trustedFixture();
  const std::string path = writeConfiguration(configuration(fixture).dump());
  // Files of this run may grow to 2 KiB (four blocks of the shell's 512
  // bytes): the simulated Mac's window files and the empty report fit, the
  // report's last rows do not. A write past the limit fails instead of
  // ending the process.
  const ScopedHome onTheMac(home());
  const auto limited = runProcess("/bin/sh",
                                  {"-c", "trap '' XFSZ; ulimit -f 4; exec \"$0\" \"$@\"", executable(), "lab",
                                   "--routing-window-test", path},
                                  std::nullopt, 30);
  ASSERT_TRUE(limited) << limited.error().message;
  EXPECT_EQ(limited->status, 1);
  const nlohmann::json result = parsedLine(*limited);
  EXPECT_EQ(result["ok"], false);
  EXPECT_EQ(result["reportSaved"], false);
  EXPECT_EQ(result["restored"], true);
  EXPECT_EQ(result["error"], nullptr);
  EXPECT_EQ(result["positions"].size(), 2u);
  EXPECT_TRUE(limited->error.starts_with("Routing report could not be saved: ")) << limited->error;
}

TEST_F(RoutingLabProcessTest, TheProbeRunsUntilItsStopFileAndADisplayChangeFailsIt) {
  const pid_t fixture = trustedFixture();
  const std::string path = writeConfiguration(configuration(fixture).dump());
  std::ofstream(report() + ".stop").flush();
  const ProcessResult stopped = lab({"--routing-probe", path});
  EXPECT_EQ(stopped.status, 0) << stopped.error;
  EXPECT_EQ(stopped.output, "ROUTING_PROBE_READY\n");
  EXPECT_EQ(reportEvents(), (std::vector<std::string>{"ready", "stop-request", "stopped"}));

  fs::remove(report() + ".stop");
  fs::remove(report());
  auto running = std::async(std::launch::async, [&] { return lab({"--routing-probe", path}); });
  const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(realTimeLimit(10'000));
  while (reportEvents().empty() || reportEvents().front() != "ready") {
    ASSERT_LT(std::chrono::steady_clock::now(), limit);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(command({"display", "move", "2", "1512,100"}).exit, 0);
  const ProcessResult changed = running.get();
  EXPECT_EQ(changed.status, 1);
  EXPECT_EQ(changed.output, "ROUTING_PROBE_READY\n");
  const auto text = platform::readFileContents(report());
  ASSERT_TRUE(text);
  const nlohmann::json last = nlohmann::json::parse(*text).back();
  EXPECT_EQ(last["event"], "stopped");
  EXPECT_EQ(last["reason"], "display-configuration-changed");
  EXPECT_EQ(last["failed"], true);
}

}  // namespace
}  // namespace tw::testing
