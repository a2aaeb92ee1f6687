// The intent host `tarnwick-intents` as a person's shortcut would run it: a
// real process of a simulated Mac, calling the scriptable endpoint.

#include <gtest/gtest.h>
#include <signal.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>
#include <map>

#include "platform/runtime/tasks/testing_time_limit.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "tests/intent_host_fixture.hpp"

namespace tw {
namespace {

using testing::AutomationEndpoint;

class IntentHost : public testing::IntentHostTest {
 protected:
  std::unique_ptr<QProcess> startRun(const std::string& type) {
    return IntentHostTest::startRun({"run", QString::fromStdString(type)});
  }

  nlohmann::json lastArguments() const {
    const auto requests = endpoint_.requests();
    return requests.empty() ? nlohmann::json() : requests.back()["args"];
  }

};

TEST_F(IntentHost, ListsEveryIntentWithItsMetadata) {
  const auto registry = listed();

  struct Row {
    const char* type;
    const char* title;
    std::optional<std::string> description;
  };
  // One table of every shipped intent, so that a wrong title shows here.
  const Row rows[] = {
      {"RemoteMacStatusIntent", "Read Remote Mac Status",
       "Explicitly read minimal live status of the paired Mac using a short-lived grant. Never run as a background "
       "probe."},
      {"RemoteMacCapabilitiesIntent", "Inspect Remote Mac Capabilities",
       "Read capabilities and console state with separately approved control.read."},
      {"RemoteMacDisplaysIntent", "Read Remote Mac Displays", std::nullopt},
      {"RemoteMacPowerIntent", "Read Remote Mac Power Settings", std::nullopt},
      {"RemoteMacDisplayModesIntent", "Read Remote Mac Display Modes", std::nullopt},
      {"RemoteMacMonitorsIntent", "Read Remote Mac Monitor Controls", std::nullopt},
      {"RemoteMacRotationIntent", "Read Remote Mac Screen Rotation", std::nullopt},
      {"RemoteMacShortcutSettingsIntent", "Read Remote Mac Shortcut Settings", std::nullopt},
      {"RemoteMacDisplayNamesIntent", "Read Remote Mac Display Names", std::nullopt},
      {"RemoteMacLayoutIntent", "Read Remote Mac Display Arrangement", std::nullopt},
      {"RemoteMacTextSizeIntent", "Read Remote Mac Physical Size Steps", std::nullopt},
      {"RemoteMacLockIntent", "Lock Remote Mac", std::nullopt},
      {"RemoteMacUnlockRequestIntent", "Request Remote Mac Authentication",
       "Reports unsupported where the operating system offers no protected remote authentication request. Never "
       "bypasses the Mac lock."},
      {"RemoteMacDismissNotificationsIntent", "Dismiss Remote Mac Notifications", std::nullopt},
      {"RemoteMacAgentModeIntent", "Set Remote Mac Monitor-Sleep Work Mode",
       "Uses an already authenticated console and shares its GUI and keyboard focus. Does not unlock the Mac or "
       "create an isolated agent session. People at the Mac can wake its monitors."},
      {"RemoteMacDisplayModeIntent", "Set Remote Mac Display Mode", std::nullopt},
      {"RemoteMacDisplayRoleIntent", "Set Remote Mac Display Role", std::nullopt},
      {"RemoteMacSetMonitorIntent", "Set Remote Mac Monitor Control", std::nullopt},
      {"RemoteMacSetPowerTimerIntent", "Set Remote Mac Power Timer", std::nullopt},
      {"RemoteMacKeepWorkingIntent", "Set Remote Mac Keep Working", std::nullopt},
      {"RemoteMacSetRotationIntent", "Set Remote Mac Screen Rotation", std::nullopt},
      {"RemoteMacSetShortcutIntent", "Set Remote Mac Shortcut Setting", std::nullopt},
      {"RemoteMacSetDisplayNameIntent", "Set Remote Mac Display Name", std::nullopt},
      {"RemoteMacSetLayoutIntent", "Set Remote Mac Display Arrangement",
       "Supply every current screen exactly once. Only the local coordinator's own displays can be written; other "
       "Mac authority is not borrowed."},
      {"RemoteMacSetTextSizeIntent", "Set Remote Mac Physical UI Size",
       "Select an observed common or individual planner step; requires display write permission for this Mac and "
       "its inseparable local display profile."},
      {"RemoteMacSetIndividualSizeIntent", "Set Remote Mac Individual UI Size", std::nullopt},
      {"RemoteMacPointerIntent", "Move Remote Mac Pointer", std::nullopt},
      {"RemoteMacClickIntent", "Click Remote Mac",
       "Posts a complete gesture in the unlocked session using an explicitly approved five-minute input grant. "
       "Posted does not mean the app acted."},
      {"RemoteMacScrollIntent", "Scroll Remote Mac", std::nullopt},
      {"RemoteMacKeyIntent", "Send Remote Mac Key", std::nullopt},
      {"RemoteMacTextIntent", "Type on Remote Mac",
       "Types into the focused app in an unlocked session. Explicit input approval permits app control, including "
       "command execution through apps. Never enter login or authentication secrets."},
      {"RemoteMacCaptureIntent", "Capture Remote Mac Display",
       "Returns one JPEG using an explicitly approved five-minute screen grant. Shortcuts and its recipients may "
       "retain returned images."},
  };
  std::map<std::string, nlohmann::json> byType;
  for (const auto& intent : registry["intents"]) byType[intent["type"]] = intent;
  EXPECT_EQ(byType.size(), registry["intents"].size());
  EXPECT_EQ(byType.size(), std::size(rows));
  for (const auto& row : rows) {
    ASSERT_TRUE(byType.contains(row.type)) << row.type;
    const auto& intent = byType[row.type];
    EXPECT_EQ(intent["title"], row.title) << row.type;
    if (row.description) {
      EXPECT_EQ(intent.value("description", ""), *row.description) << row.type;
    } else {
      EXPECT_FALSE(intent.contains("description")) << row.type;
    }
  }
  for (const auto& intent : registry["intents"]) {
    EXPECT_EQ(intent["openAppWhenRun"], false) << intent["type"];
    EXPECT_EQ(intent["authenticationPolicy"], "requiresAuthentication") << intent["type"];
  }

  const auto parameters = [&](const char* type) { return byType[type]["parameters"]; };
  EXPECT_EQ(parameters("RemoteMacStatusIntent"), nlohmann::json::array());
  EXPECT_EQ(parameters("RemoteMacLockIntent"), nlohmann::json::array());
  EXPECT_EQ(parameters("RemoteMacDisplayModesIntent"),
            nlohmann::json::parse(R"([
      {"property":"displayID","title":"Display ID","type":"text","optional":false,"required":true,"control":"default"},
      {"property":"offset","title":"Offset","type":"integer","optional":false,"required":false,"default":0,
       "control":"stepper"},
      {"property":"limit","title":"Limit","type":"integer","optional":false,"required":false,"default":64,
       "control":"stepper"}])"));
  EXPECT_EQ(parameters("RemoteMacAgentModeIntent"),
            nlohmann::json::parse(R"([
      {"property":"enabled","title":"Enabled","type":"boolean","optional":false,"required":true,"control":"default"},
      {"property":"seconds","title":"Maximum Seconds","type":"integer","optional":false,"required":false,
       "default":60,"control":"stepper","range":[1,300]}])"));

  EXPECT_EQ(registry["shortcuts"], nlohmann::json::parse(R"([
      {"intent":"RemoteMacStatusIntent","phrase":"Read my remote Mac status with ${applicationName}",
       "shortTitle":"Remote Mac Status","systemImageName":"desktopcomputer"},
      {"intent":"RemoteMacDisplaysIntent","phrase":"Read my remote displays with ${applicationName}",
       "shortTitle":"Remote Displays","systemImageName":"display.2"}])"));
}

TEST_F(IntentHost, SendsEachIntentsArguments) {
  struct Row {
    const char* type;
    std::vector<std::string> params;
    const char* tool;
    nlohmann::json args;
  };
  const Row reads[] = {
      {"RemoteMacStatusIntent", {}, "twk_status", nlohmann::json::object()},
      {"RemoteMacCapabilitiesIntent", {}, "twk_capabilities", nlohmann::json::object()},
      {"RemoteMacDisplaysIntent", {}, "twk_displays", nlohmann::json::object()},
      {"RemoteMacPowerIntent", {}, "twk_power", nlohmann::json::object()},
      {"RemoteMacMonitorsIntent", {}, "twk_monitors", nlohmann::json::object()},
      {"RemoteMacRotationIntent", {}, "twk_rotation", nlohmann::json::object()},
      {"RemoteMacShortcutSettingsIntent", {}, "twk_shortcuts", nlohmann::json::object()},
      {"RemoteMacDisplayNamesIntent", {}, "twk_display_names", nlohmann::json::object()},
      {"RemoteMacLayoutIntent", {}, "twk_layout", nlohmann::json::object()},
      {"RemoteMacTextSizeIntent", {}, "twk_text_size", nlohmann::json::object()},
      {"RemoteMacDisplayModesIntent", {"displayID="}, "twk_display_modes",
       {{"displayId", ""}, {"offset", 0}, {"limit", 64}}},
      {"RemoteMacDisplayModesIntent", {"displayID=7", "offset=-3", "limit=500"}, "twk_display_modes",
       {{"displayId", "7"}, {"offset", -3}, {"limit", 500}}},
  };
  for (const auto& row : reads) {
    endpoint_.script(row.tool, endpoint_.result({{"ok", true}}));
    const auto ran = run(row.type, row.params);
    EXPECT_EQ(ran.exit, 0) << row.type << ": " << ran.err;
    const auto requests = endpoint_.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back()["name"], row.tool);
    EXPECT_EQ(requests.back()["args"], row.args) << row.type;
    // Whole numbers stay whole numbers on the wire.
    for (const auto& [key, value] : row.args.items()) {
      if (value.is_number()) EXPECT_TRUE(requests.back()["args"][key].is_number_integer()) << key;
    }
  }

  // Each action run makes an operation of its own.
  std::set<std::string> operations;
  for (const auto& [type, tool] : std::vector<std::pair<std::string, std::string>>{
           {"RemoteMacLockIntent", "twk_lock"},
           {"RemoteMacLockIntent", "twk_lock"},
           {"RemoteMacUnlockRequestIntent", "twk_unlock_request"},
           {"RemoteMacDismissNotificationsIntent", "twk_notifications_dismiss"}}) {
    endpoint_.script(tool, endpoint_.result({}));
    ASSERT_EQ(run(type).exit, 0) << type;
    const auto requests = endpoint_.requests();
    EXPECT_EQ(requests.back()["name"], tool);
    const auto args = requests.back()["args"];
    ASSERT_EQ(args.size(), 1u) << type;
    ASSERT_TRUE(args.contains("operationId") && args["operationId"].is_string()) << type;
    EXPECT_TRUE(RemoteBytes::uuid(args["operationId"].get<std::string>())) << args;
    operations.insert(args["operationId"].get<std::string>());
  }
  EXPECT_EQ(operations.size(), 4u);

  endpoint_.script("twk_agent_mode", endpoint_.result({}));
  ASSERT_EQ(run("RemoteMacAgentModeIntent", {"enabled=false", "seconds=120"}).exit, 0);
  auto args = lastArguments();
  EXPECT_EQ(args.size(), 2u) << args;
  EXPECT_EQ(args["enabled"], false);
  EXPECT_TRUE(args.contains("operationId"));
  ASSERT_EQ(run("RemoteMacAgentModeIntent", {"enabled=true"}).exit, 0);
  args = lastArguments();
  EXPECT_EQ(args.size(), 3u) << args;
  EXPECT_EQ(args["enabled"], true);
  EXPECT_EQ(args["leaseSeconds"], 60);
  EXPECT_TRUE(args["leaseSeconds"].is_number_integer());
}

TEST_F(IntentHost, PrintsTheResultOrTheFailureCode) {
  endpoint_.script("twk_status", endpoint_.result({{"z", {{"b", 1}, {"a", 2}}}, {"m", "x"}}));
  const auto ok = run("RemoteMacStatusIntent");
  EXPECT_EQ(ok.exit, 0) << ok.err;
  EXPECT_EQ(ok.out, "{\"m\":\"x\",\"z\":{\"a\":2,\"b\":1}}\n");

  endpoint_.script("twk_status", AutomationEndpoint::error("forbidden"));
  const auto refused = run("RemoteMacStatusIntent");
  EXPECT_EQ(refused.exit, 1);
  EXPECT_EQ(refused.err, "forbidden\n");
  EXPECT_EQ(refused.out, "");
}

TEST_F(IntentHost, AnswerHeldPastTheBudget) {
  for (const auto& [type, tool, code] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"RemoteMacStatusIntent", "twk_status", "expired"}, {"RemoteMacLockIntent", "twk_lock", "indeterminate"}}) {
    endpoint_.script(tool, AutomationEndpoint::held(endpoint_.result({})));
    const size_t before = endpoint_.requests().size();
    auto process = startRun(type);
    ASSERT_TRUE(endpoint_.waitForRequests(before + 1));
    ASSERT_EQ(mac_.sim({"clock", "advance", "28s"}).exit, 0);
    endpoint_.release();
    ASSERT_TRUE(process->waitForFinished(10'000));
    EXPECT_EQ(process->exitCode(), 1) << type;
    EXPECT_EQ(process->readAllStandardError().toStdString(), code + "\n") << type;
    endpoint_.script(tool, endpoint_.result({}));
  }
}

TEST_F(IntentHost, TerminationCancelsTheRun) {
  for (const auto& [type, tool, code] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"RemoteMacStatusIntent", "twk_status", "cancelled"},
           {"RemoteMacLockIntent", "twk_lock", "indeterminate"}}) {
    endpoint_.script(tool, AutomationEndpoint::silence());
    const size_t before = endpoint_.requests().size();
    auto process = startRun(type);
    ASSERT_TRUE(endpoint_.waitForRequests(before + 1));
    QElapsedTimer elapsed;
    elapsed.start();
    ::kill(static_cast<pid_t>(process->processId()), SIGTERM);
    ASSERT_TRUE(process->waitForFinished(10'000));
    EXPECT_LT(elapsed.elapsed(), testing::realTimeLimit(1000)) << type;
    EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process->exitCode(), 1) << type;
    EXPECT_EQ(process->readAllStandardError().toStdString(), code + "\n") << type;
  }
}

TEST_F(IntentHost, RefusesWithoutAnAuthenticatedConsoleOrACompleteRun) {
  endpoint_.script("twk_lock", endpoint_.result({}));
  for (const char* change : {"lock", "switch-session", "absent"}) {
    ASSERT_EQ(mac_.sim({"console", "unlock"}).exit, 0);
    ASSERT_EQ(mac_.sim({"console", change}).exit, 0) << change;
    const auto refused = run("RemoteMacLockIntent");
    EXPECT_EQ(refused.exit, 3) << change;
    EXPECT_EQ(refused.err, "Authentication required.\n") << change;
  }
  ASSERT_EQ(mac_.sim({"console", "unlock"}).exit, 0);
  struct Row {
    const char* type;
    std::vector<std::string> params;
  };
  const Row usage[] = {
      {"RemoteMacDisplayModesIntent", {}},
      {"RemoteMacDisplayModesIntent", {"displayID=1", "offset=1.5"}},
      {"RemoteMacDisplayModesIntent", {"displayID=1", "page=2"}},
      {"RemoteMacAgentModeIntent", {"enabled=yes"}},
      {"RemoteMacNoSuchIntent", {}},
  };
  for (const auto& row : usage) {
    const auto refused = run(row.type, row.params);
    EXPECT_EQ(refused.exit, 2) << row.type;
    EXPECT_NE(refused.err.find("usage:"), std::string::npos) << row.type;
  }
  EXPECT_TRUE(endpoint_.connections().empty());
}

}  // namespace
}  // namespace tw
