// The settings intents through `tarnwick-intents`: their metadata, which keys
// go out in which JSON form, and the arrangement's own checks.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>

#include "intents/intent_registry.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "tests/automation_endpoint.hpp"
#include "tests/intent_host_fixture.hpp"

namespace tw {
namespace {

using testing::AutomationEndpoint;

class IntentSettings : public testing::IntentHostTest {};

std::string listJSON(size_t count, const std::string& prefix) {
  std::string text = "[";
  for (size_t i = 0; i < count; ++i) text += (i == 0 ? "\"" : ",\"") + prefix + std::to_string(i) + "\"";
  return text + "]";
}

std::string numbersJSON(size_t count) {
  std::string text = "[";
  for (size_t i = 0; i < count; ++i) text += (i == 0 ? "" : ",") + std::to_string(i * 100);
  return text + "]";
}

TEST_F(IntentSettings, ListsParametersAndEnumerations) {
  const auto registry = listed();

  // property | title | type | default, "required" or "optional" | control
  const std::map<std::string, std::vector<std::string>> expected = {
      {"RemoteMacDisplayModeIntent",
       {"displayID|Display ID|text|required|default", "revision|Observed Revision|text|required|default",
        "mode|Supported Mode|text|required|default", "operationID|Operation ID|text|required|default"}},
      {"RemoteMacDisplayRoleIntent",
       {"displayID|Display ID|text|required|default", "revision|Observed Revision|text|required|default",
        "role|Role|RemoteMacDisplayRole|required|default", "mirrorSourceID|Mirror Source ID|text|optional|default",
        "operationID|Operation ID|text|required|default"}},
      {"RemoteMacSetMonitorIntent",
       {"displayID|Display ID|text|required|default", "field|Control|RemoteMacMonitorField|required|default",
        "expected|Observed Level (0 to 1)|decimal|required|stepper",
        "desired|Desired Level (0 to 1)|decimal|required|stepper", "operationID|Operation ID|text|required|default"}},
      {"RemoteMacSetPowerTimerIntent",
       {"source|Power Source|RemoteMacPowerSource|required|default", "timer|Timer|RemoteMacPowerTimer|required|default",
        "revision|Observed Revision|text|required|default", "seconds|Seconds (0 Disables)|integer|300|stepper",
        "operationID|Operation ID|text|required|default"}},
      {"RemoteMacKeepWorkingIntent",
       {"source|Power Source|RemoteMacPowerSource|required|default",
        "revision|Observed Revision|text|required|default", "enabled|Keep Working|boolean|required|default",
        "operationID|Operation ID|text|required|default"}},
      {"RemoteMacSetRotationIntent",
       {"action|Action|RemoteMacRotationAction|required|default",
        "displayID|Display ID (Rotate Only)|text|optional|default",
        "degrees|Degrees (Rotate Only)|integer|optional|stepper", "revision|Observed Revision|text|required|default",
        "operationID|Operation ID|text|required|default"}},
      {"RemoteMacSetShortcutIntent",
       {"setting|Setting|RemoteMacShortcutSetting|required|default", "enabled|Enabled|boolean|required|default",
        "revision|Observed Revision|text|required|default", "operationID|Operation ID|text|required|default"}},
      {"RemoteMacSetDisplayNameIntent",
       {"screenID|Screen ID|text|required|default", "expected|Observed Name|text|required|default",
        "name|New Name (Empty Resets)|text|required|default", "operationID|Operation ID|text|required|default"}},
      {"RemoteMacSetLayoutIntent",
       {"screenIDs|Screen IDs|textList|required|default", "xs|X Positions|decimalList|required|stepper",
        "ys|Y Positions|decimalList|required|stepper", "revision|Observed Revision|text|required|default",
        "operationID|Operation ID|text|required|default"}},
      {"RemoteMacSetTextSizeIntent",
       {"screenID|Screen ID|text|required|default", "index|Observed Step Index|integer|required|stepper",
        "revision|Observed Revision|text|required|default", "operationID|Operation ID|text|required|default"}},
      {"RemoteMacSetIndividualSizeIntent",
       {"screenID|Screen ID|text|required|default", "enabled|Individual Size|boolean|required|default",
        "revision|Observed Revision|text|required|default", "operationID|Operation ID|text|required|default"}},
  };
  EXPECT_EQ(testing::listedParameters(registry, expected), expected);

  const auto enumerations = nlohmann::json::parse(R"([
    {"type":"RemoteMacPowerSource","displayName":"Power Source","cases":[
      {"rawValue":"ac","title":"Power Adapter"},{"rawValue":"battery","title":"Battery"},{"rawValue":"ups","title":"UPS"}]},
    {"type":"RemoteMacPowerTimer","displayName":"Power Timer","cases":[
      {"rawValue":"screenSaver","title":"Screen Saver"},{"rawValue":"displayOff","title":"Display Sleep"}]},
    {"type":"RemoteMacDisplayRole","displayName":"Display Role","cases":[
      {"rawValue":"main","title":"Main"},{"rawValue":"extended","title":"Extended"},{"rawValue":"mirror","title":"Mirror"}]},
    {"type":"RemoteMacMonitorField","displayName":"Monitor Control","cases":[
      {"rawValue":"brightness","title":"Brightness"},{"rawValue":"volume","title":"Volume"}]},
    {"type":"RemoteMacRotationAction","displayName":"Rotation Action","cases":[
      {"rawValue":"rotate","title":"Rotate Display"},{"rawValue":"resetAll","title":"Restore Saved Orientation"},
      {"rawValue":"saveBaseline","title":"Save Current Orientation"}]},
    {"type":"RemoteMacShortcutSetting","displayName":"Shortcut Setting","cases":[
      {"rawValue":"local","title":"Local Display Sleep"},{"rawValue":"all","title":"All Displays Sleep"},
      {"rawValue":"focus","title":"Legacy Focus Key"},{"rawValue":"arrows","title":"Rotate Displays"},
      {"rawValue":"reset","title":"Restore Orientation"},{"rawValue":"dismiss","title":"Dismiss Notifications"},
      {"rawValue":"dismissControlEscape","title":"Use Control-Escape for Dismissal"}]}])");
  for (const auto& enumeration : enumerations) {
    bool found = false;
    for (const auto& listedEnumeration : registry["enumerations"]) {
      if (listedEnumeration["type"] != enumeration["type"]) continue;
      found = true;
      EXPECT_EQ(listedEnumeration, enumeration);
    }
    EXPECT_TRUE(found) << enumeration["type"];
  }
}

TEST_F(IntentSettings, SendsTheKeysOfEachIntent) {
  struct Row {
    const char* type;
    std::vector<std::string> params;
    const char* tool;
    const char* args;
  };
  const Row rows[] = {
      {"RemoteMacSetPowerTimerIntent",
       {"source=ac", "timer=displayOff", "revision=r7", "seconds=0", "operationID=op"}, "twk_power_configure",
       R"({"operationId":"op","expectedRevision":"r7","source":"ac","setting":"displayOff","seconds":null})"},
      {"RemoteMacSetPowerTimerIntent", {"source=ups", "timer=screenSaver", "revision=r", "operationID=op"},
       "twk_power_configure",
       R"({"operationId":"op","expectedRevision":"r","source":"ups","setting":"screenSaver","seconds":300})"},
      {"RemoteMacSetPowerTimerIntent",
       {"source=battery", "timer=screenSaver", "revision=r", "seconds=-5", "operationID=op"}, "twk_power_configure",
       R"({"operationId":"op","expectedRevision":"r","source":"battery","setting":"screenSaver","seconds":-5})"},
      {"RemoteMacKeepWorkingIntent", {"source=battery", "revision=r", "enabled=false", "operationID=op"},
       "twk_power_configure",
       R"({"operationId":"op","expectedRevision":"r","source":"battery","setting":"keepWorking","enabled":false})"},
      {"RemoteMacDisplayModeIntent", {"displayID=", "revision=", "mode=", "operationID="}, "twk_display_configure",
       R"({"operationId":"","displayId":"","expectedRevision":"","setting":"mode","value":""})"},
      {"RemoteMacDisplayModeIntent", {"displayID=2", "revision=r", "mode=1920x1080@60", "operationID= Op"},
       "twk_display_configure",
       R"({"operationId":" Op","displayId":"2","expectedRevision":"r","setting":"mode","value":"1920x1080@60"})"},
      {"RemoteMacDisplayRoleIntent", {"displayID=2", "revision=r", "role=mirror", "operationID=op"},
       "twk_display_role", R"({"operationId":"op","displayId":"2","expectedRevision":"r","role":"mirror"})"},
      {"RemoteMacDisplayRoleIntent",
       {"displayID=2", "revision=r", "role=main", "mirrorSourceID=", "operationID=op"}, "twk_display_role",
       R"({"operationId":"op","displayId":"2","expectedRevision":"r","role":"main","mirrorSourceId":""})"},
      {"RemoteMacSetMonitorIntent",
       {"displayID=2", "field=volume", "expected=1.5", "desired=-0.25", "operationID=op"}, "twk_monitor_configure",
       R"({"operationId":"op","displayId":"2","field":"volume","expected":1.5,"desired":-0.25})"},
      {"RemoteMacSetRotationIntent",
       {"action=resetAll", "displayID=", "degrees=0", "revision=r", "operationID=op"}, "twk_rotation_configure",
       R"({"operationId":"op","expectedRevision":"r","action":"resetAll","displayId":"","degrees":0})"},
      {"RemoteMacSetRotationIntent", {"action=rotate", "revision=r", "operationID=op"}, "twk_rotation_configure",
       R"({"operationId":"op","expectedRevision":"r","action":"rotate"})"},
      {"RemoteMacSetShortcutIntent",
       {"setting=dismissControlEscape", "enabled=false", "revision=r", "operationID=op"}, "twk_shortcuts_configure",
       R"({"operationId":"op","expectedRevision":"r","changes":{"dismissControlEscape":false}})"},
      {"RemoteMacSetDisplayNameIntent", {"screenID=s", "expected=Old", "name=", "operationID=op"},
       "twk_display_name_configure", R"({"screenId":"s","expected":"Old","name":"","operationId":"op"})"},
      {"RemoteMacSetTextSizeIntent", {"screenID=s", "index=-1", "revision=r", "operationID=op"},
       "twk_text_size_configure", R"({"screenId":"s","index":-1,"expectedRevision":"r","operationId":"op"})"},
      {"RemoteMacSetIndividualSizeIntent", {"screenID=s", "enabled=false", "revision=r", "operationID=op"},
       "twk_individual_size", R"({"screenId":"s","enabled":false,"expectedRevision":"r","operationId":"op"})"},
      {"RemoteMacSetLayoutIntent",
       {R"(screenIDs=["A","B"])", "xs=[0,1920]", "ys=[0,0]", "revision=r", "operationID=op"}, "twk_layout_configure",
       R"({"operationId":"op","expectedRevision":"r","positions":{"A":{"x":0,"y":0},"B":{"x":1920,"y":0}}})"},
      {"RemoteMacSetLayoutIntent",
       {R"(screenIDs=["a","A"])", "xs=[1,2]", "ys=[3,4]", "revision=r", "operationID=op"}, "twk_layout_configure",
       R"({"operationId":"op","expectedRevision":"r","positions":{"a":{"x":1,"y":3},"A":{"x":2,"y":4}}})"},
  };
  for (const auto& row : rows) {
    endpoint_.script(row.tool, endpoint_.result({{"ok", true}}));
    const size_t before = endpoint_.requests().size();
    const auto ran = run(row.type, row.params);
    EXPECT_EQ(ran.exit, 0) << row.type << ": " << ran.err;
    const auto requests = endpoint_.requests();
    ASSERT_EQ(requests.size(), before + 1) << row.type;
    EXPECT_EQ(requests.back()["name"], row.tool);
    EXPECT_EQ(requests.back()["args"], nlohmann::json::parse(row.args)) << row.type << " " << requests.back()["args"];
  }
  // Whole numbers stay whole, and the key of a disabled timer is present.
  const auto timer = endpoint_.requests()[1]["args"];
  EXPECT_TRUE(timer["seconds"].is_number_integer());

  // A repeated "Operation ID" is the same operation again.
  endpoint_.script("twk_individual_size", endpoint_.result({}));
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(run("RemoteMacSetIndividualSizeIntent", {"screenID=s", "enabled=true", "revision=r", "operationID=same"})
                  .exit,
              0);
  }
  const auto requests = endpoint_.requests();
  EXPECT_EQ(requests[requests.size() - 1]["args"]["operationId"], "same");
  EXPECT_EQ(requests[requests.size() - 2]["args"]["operationId"], "same");

  // Thirty-two distinct screens are within the limit.
  endpoint_.script("twk_layout_configure", endpoint_.result({}));
  const auto most = run("RemoteMacSetLayoutIntent", {"screenIDs=" + listJSON(32, "S"), "xs=" + numbersJSON(32),
                                                     "ys=" + numbersJSON(32), "revision=r", "operationID=op"});
  EXPECT_EQ(most.exit, 0) << most.err;
  EXPECT_EQ(endpoint_.requests().back()["args"]["positions"].size(), 32u);
}

TEST_F(IntentSettings, RefusesBeforeAnyConnection) {
  // Raw values are exact, letter case included.
  const std::vector<std::pair<std::string, std::vector<std::string>>> usage = {
      {"RemoteMacDisplayRoleIntent", {"displayID=2", "revision=r", "role=Main", "operationID=op"}},
      {"RemoteMacKeepWorkingIntent", {"source=AC", "revision=r", "enabled=true", "operationID=op"}},
      {"RemoteMacSetPowerTimerIntent", {"source=Battery", "timer=displayOff", "revision=r", "operationID=op"}},
  };
  for (const auto& [type, params] : usage) EXPECT_EQ(run(type, params).exit, 2) << params[2];

  // The arrangement's own checks come before the credential is read.
  std::filesystem::remove(endpoint_.credentialPath());
  const std::vector<std::vector<std::string>> layouts = {
      {"screenIDs=[]", "xs=[]", "ys=[]"},
      {"screenIDs=" + listJSON(33, "S"), "xs=" + numbersJSON(33), "ys=" + numbersJSON(33)},
      {R"(screenIDs=["A","A"])", "xs=[0,1]", "ys=[0,1]"},
      {R"(screenIDs=["A","B"])", "xs=[0]", "ys=[0,1]"},
      {R"(screenIDs=["A","B"])", "xs=[0,1]", "ys=[0,1,2]"},
  };
  for (auto params : layouts) {
    params.push_back("revision=r");
    params.push_back("operationID=op");
    const auto refused = run("RemoteMacSetLayoutIntent", params);
    EXPECT_EQ(refused.exit, 1) << params[0];
    EXPECT_EQ(refused.err, "invalidRequest\n") << params[0];
  }
  // Without a credential any other run fails on it.
  EXPECT_EQ(run("RemoteMacSetLayoutIntent", {R"(screenIDs=["A"])", "xs=[0]", "ys=[0]", "revision=r", "operationID=op"})
                .err,
            "notConfigured\n");
  EXPECT_TRUE(endpoint_.connections().empty());
}

class IntentSettingsInProcess : public testing::EventLoopTest {};

TEST_F(IntentSettingsInProcess, ArrangementWithANonFinitePositionIsRefused) {
  QTemporaryDir home;
  testing::ScopedHome scoped(home.path().toStdString());
  testing::AutomationEndpoint endpoint(home.path().toStdString());
  const IntentRegistry registry = IntentRegistry::shipped();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const IntentValues values = {{"screenIDs", {"A", "B"}},
                               {"xs", {0.0, nan}},
                               {"ys", {0.0, 0.0}},
                               {"revision", "r"},
                               {"operationID", "op"}};
  const IntentContext context{clock_, platform::CancellationToken()};
  auto outcome = start(registry.intent("RemoteMacSetLayoutIntent")->perform(values, context));
  ASSERT_TRUE(testing::spinUntil([&] { return outcome->has_value(); }));
  ASSERT_FALSE(**outcome);
  EXPECT_EQ((*outcome)->error().code, "invalidRequest");
  EXPECT_TRUE(endpoint.connections().empty());
}

}  // namespace
}  // namespace tw
