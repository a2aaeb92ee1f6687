// The input intents through `tarnwick-intents`: their parameters, and what
// each sends, defaults and value types included.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "tests/intent_host_fixture.hpp"

namespace tw {
namespace {

using testing::AutomationEndpoint;

class IntentInput : public testing::IntentHostTest {};

TEST_F(IntentInput, ListsParametersAndTheMouseButton) {
  const auto registry = listed();
  // property | title | type | default, "required" or "optional" | control
  const std::map<std::string, std::vector<std::string>> expected = {
      {"RemoteMacPointerIntent",
       {"displayID|Display ID|text|required|default", "x|X (0 to 1)|decimal|required|stepper",
        "y|Y (0 to 1)|decimal|required|stepper", "operationID|Operation ID|text|required|default"}},
      {"RemoteMacClickIntent",
       {"displayID|Display ID|text|required|default", "x|X (0 to 1)|decimal|required|stepper",
        "y|Y (0 to 1)|decimal|required|stepper", "button|Button|RemoteMacMouseButton|required|default",
        "count|Click Count|integer|1|stepper", "operationID|Operation ID|text|required|default"}},
      {"RemoteMacScrollIntent",
       {"deltaX|Horizontal Lines|integer|0|stepper", "deltaY|Vertical Lines|integer|required|stepper",
        "operationID|Operation ID|text|required|default"}},
      {"RemoteMacKeyIntent",
       {"keyCode|macOS Key Code|integer|required|stepper",
        "modifiers|Modifiers (shift,control,option,command)|text|\"\"|default",
        "operationID|Operation ID|text|required|default"}},
      {"RemoteMacTextIntent", {"text|Text|text|required|default", "operationID|Operation ID|text|required|default"}},
      {"RemoteMacCaptureIntent", {"displayID|Display ID|text|required|default"}},
  };
  EXPECT_EQ(testing::listedParameters(registry, expected), expected);
  bool found = false;
  for (const auto& enumeration : registry["enumerations"]) {
    if (enumeration["type"] != "RemoteMacMouseButton") continue;
    found = true;
    EXPECT_EQ(enumeration, nlohmann::json::parse(R"({"type":"RemoteMacMouseButton","displayName":"Mouse Button",
        "cases":[{"rawValue":"left","title":"Left"},{"rawValue":"right","title":"Right"}]})"));
  }
  EXPECT_TRUE(found);
}

TEST_F(IntentInput, SendsValuesAsTheParametersHoldThem) {
  struct Row {
    const char* type;
    std::vector<std::string> params;
    const char* tool;
    const char* args;
  };
  const Row rows[] = {
      {"RemoteMacPointerIntent", {"displayID=1", "x=1.5", "y=-0.25", "operationID= AB c"}, "twk_pointer_move",
       R"({"operationId":" AB c","displayId":"1","x":1.5,"y":-0.25})"},
      {"RemoteMacClickIntent", {"displayID=", "x=0.5", "y=0.5", "button=right", "operationID=op"}, "twk_click",
       R"({"operationId":"op","displayId":"","x":0.5,"y":0.5,"button":"right","count":1})"},
      {"RemoteMacClickIntent", {"displayID=2", "x=0", "y=1", "button=left", "count=-2", "operationID=op"},
       "twk_click", R"({"operationId":"op","displayId":"2","x":0,"y":1,"button":"left","count":-2})"},
      {"RemoteMacScrollIntent", {"deltaY=-3", "operationID=op"}, "twk_scroll",
       R"({"operationId":"op","deltaX":0,"deltaY":-3})"},
      {"RemoteMacKeyIntent", {"keyCode=36", "operationID=op"}, "twk_key",
       R"({"operationId":"op","keyCode":36,"modifiers":[]})"},
      {"RemoteMacKeyIntent", {"keyCode=0", "modifiers=Shift,", "operationID=op"}, "twk_key",
       R"({"operationId":"op","keyCode":0,"modifiers":["Shift",""]})"},
      {"RemoteMacTextIntent", {"text=", "operationID=op"}, "twk_text", R"({"operationId":"op","text":""})"},
  };
  for (const auto& row : rows) {
    endpoint_.script(row.tool, endpoint_.result({{"posted", true}}));
    const auto ran = run(row.type, row.params);
    EXPECT_EQ(ran.exit, 0) << row.type << ": " << ran.err;
    const auto requests = endpoint_.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back()["name"], row.tool);
    EXPECT_EQ(requests.back()["args"], nlohmann::json::parse(row.args)) << row.type << " " << requests.back()["args"];
  }
  const auto requests = endpoint_.requests();
  EXPECT_TRUE(requests[1]["args"]["count"].is_number_integer());
  EXPECT_TRUE(requests[3]["args"]["deltaX"].is_number_integer());

  // A required vertical amount, and raw values only.
  EXPECT_EQ(run("RemoteMacScrollIntent", {"operationID=op"}).exit, 2);
  EXPECT_EQ(run("RemoteMacClickIntent", {"displayID=1", "x=0", "y=0", "button=Left", "operationID=op"}).exit, 2);
  EXPECT_EQ(endpoint_.requests().size(), std::size(rows));
}

TEST_F(IntentInput, TextTooLongForOneRequestLineIsRefused) {
  endpoint_.script("twk_text", endpoint_.result({}));
  const auto refused = run("RemoteMacTextIntent", {"text=" + std::string(65536, 't'), "operationID=op"});
  EXPECT_EQ(refused.exit, 1);
  EXPECT_EQ(refused.err, "invalidRequest\n");
  const auto connections = endpoint_.connections();
  for (const auto& connection : connections) EXPECT_TRUE(connection.bytes.empty());
  EXPECT_TRUE(endpoint_.requests().empty());
}

}  // namespace
}  // namespace tw
