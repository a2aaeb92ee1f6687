// The runtime status report as a user asks for it: the installed
// `Tarnwick Background` runs on a simulated Mac and the settings
// application's `--runtime-status` prints the agent's report. Both are the
// real programs of the build.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "tests/agent_installation.hpp"
#include "tests/launched_app.hpp"
#include "tests/settled_model.hpp"
#include "tests/simulated_mac.hpp"

namespace tw::testing {
namespace {

// Every key of the report of a process with a model, and of its objects
// whose keys are fixed, as a reader of the report relies on them.
const std::set<std::string> kTopLevelKeys = {
    "schema", "processRole", "pid", "version", "uptime", "visibleWindows", "settingsWindows", "counts",
    "streamHealthy", "polling", "activeStampReads", "localGeometryKnown", "remoteUnknownGeometryCount", "model",
    "displayBlankingError", "geometryRefreshPending", "connectionMemberCount", "connectionOriginalCount",
    "connectionRestoreAttempted", "canvasMemberCount", "canvasPaintMemberCount", "connectionPresentationActive",
    "physicalDisplayWake", "displayBlanking", "debugFlight", "monitorControls", "controllerServices",
    "rotationShortcuts", "shortcutSettingsSync", "focusKey", "notificationDismiss", "macPower"};

const std::map<std::string, std::set<std::string>> kObjectKeys = {
    {"model",
     {"revision", "busy", "checkingConnections", "processingDeskRequest", "pendingDeskEdit", "observedReliable",
      "observationComplete", "needsGeometryRefresh", "geometryNeedsConfirmation", "preservesTarget",
      "physicalRebasePending", "settingsNeedsRefresh", "settingsBusy", "pendingSettings", "settingsRecovering",
      "lastFullObservationAge"}},
    {"displayBlanking", {"active", "busy", "commandCount", "needsRecovery", "pendingRestores", "recoveryError"}},
    {"controllerServices", {"pollTimerActive", "nativeObservationHealthy", "settingsClient", "menuBarIconVisible"}},
    {"rotationShortcuts",
     {"registeredCount", "eventCount", "lastAction", "arrowsEnabled", "resetEnabled", "registrationError",
      "operationError"}},
    {"shortcutSettingsSync", {"errors"}},
    {"focusKey", {"configured", "active", "mappedServices", "localEvents", "allEvents"}},
    {"notificationDismiss",
     {"key", "enabled", "registered", "running", "events", "registrationError", "lastSucceeded", "dismissedCount",
      "lastDuration", "message"}},
    {"macPower", {"hosts", "busy", "localShortcutRegistered", "allShortcutRegistered", "statusMenuInstalled"}},
};

std::set<std::string> keysOf(const nlohmann::json& object) {
  std::set<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.insert(key);
  return keys;
}

// Whether every object's keys come in sorted order, at every depth.
bool keysSorted(const nlohmann::ordered_json& value) {
  if (value.is_array()) return std::all_of(value.begin(), value.end(), [](const auto& v) { return keysSorted(v); });
  if (!value.is_object()) return true;
  std::string last;
  bool first = true;
  for (const auto& [key, member] : value.items()) {
    if (!first && !(last < key)) return false;
    if (!keysSorted(member)) return false;
    last = key;
    first = false;
  }
  return true;
}

class RuntimeStatusProcessTest : public EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    ASSERT_TRUE(mac_.initialized());
    ASSERT_TRUE(AgentInstallation::available()) << "not installed; build with scripts/build";
    installation_.emplace(mac_, "status" + std::to_string(::getpid()),
                          "<key>CFBundleVersion</key><string>41</string>");
  }
  void TearDown() override {
    if (agent_ > 0) {
      // Only a test that stopped early gets here with its agent still running.
      ::kill(agent_, SIGKILL);
      ::waitpid(agent_, nullptr, 0);
    }
  }

  SimulatedMac mac_;
  std::optional<AgentInstallation> installation_;
  pid_t agent_ = -1;
};

TEST_F(RuntimeStatusProcessTest, TheSettingsApplicationPrintsTheRunningAgentsReport) {
  agent_ = launchApp(installation_->agentProgram(), mac_.home());
  ASSERT_GT(agent_, 0) << "the agent did not finish launching";

  const auto run = installation_->app({"--runtime-status"});
  ASSERT_EQ(run.exit, 0) << run.err;
  // One object and a line feed.
  ASSERT_FALSE(run.out.empty());
  EXPECT_EQ(run.out.back(), '\n');
  EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << run.out;
  const auto report = nlohmann::json::parse(run.out, nullptr, false);
  ASSERT_TRUE(report.is_object()) << run.out;
  EXPECT_TRUE(keysSorted(nlohmann::ordered_json::parse(run.out))) << run.out;

  EXPECT_EQ(report["schema"], 1);
  EXPECT_EQ(report["processRole"], "background-controller");
  EXPECT_EQ(report["pid"], agent_);
  EXPECT_EQ(report["version"], "41");
  EXPECT_EQ(keysOf(report), kTopLevelKeys);
  for (const auto& [object, keys] : kObjectKeys) {
    ASSERT_TRUE(report[object].is_object()) << object;
    EXPECT_EQ(keysOf(report[object]), keys) << object;
  }
  for (const char* object : {"counts", "physicalDisplayWake", "debugFlight", "monitorControls"}) {
    EXPECT_TRUE(report[object].is_object()) << object;
  }

  // Nothing observed yet: this Mac's helper answers nothing.
  EXPECT_EQ(report["localGeometryKnown"], false);
  EXPECT_EQ(report["remoteUnknownGeometryCount"], 0);
  EXPECT_EQ(report["connectionMemberCount"], -1);
  EXPECT_EQ(report["connectionOriginalCount"], 0);
  EXPECT_EQ(report["connectionRestoreAttempted"], false);
  // The agent is no settings client, and nothing was dismissed yet.
  EXPECT_EQ(report["controllerServices"]["settingsClient"], false);
  for (const char* key : {"lastSucceeded", "dismissedCount", "lastDuration", "message"}) {
    EXPECT_TRUE(report["notificationDismiss"][key].is_null()) << key;
  }

  // Ended by a quit, not a kill: a killed agent leaves its log reader running.
  ASSERT_TRUE(modelSettled(installation_->root / "Contents/MacOS/Tarnwick", "--runtime-status", mac_.home()))
      << "the agent did not settle";
  EXPECT_EQ(installation_->app({"--quit"}).exit, 0);
  ::waitpid(agent_, nullptr, 0);
  agent_ = -1;
}

}  // namespace
}  // namespace tw::testing
