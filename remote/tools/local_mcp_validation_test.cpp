#include "remote/tools/local_mcp_validation.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "remote/tools/testing_local_mcp_dispatch.hpp"

namespace tw::LocalMCPTools {
namespace {

constexpr std::string_view kOperation = R"("operationId":"0f8fad5b-d9cb-469f-a165-70867728950e")";

using testing::object;

// A mutating tool's arguments: `members` after a valid "operationId".
Object mutating(std::string_view members) {
  return object("{" + std::string(kOperation) + (members.empty() ? "" : ",") + std::string(members) + "}");
}

std::string repeated(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

struct Case {
  std::string_view tool;
  Object args;
};

TEST(LocalMCPValidation, RefusesEveryFaultAsAProtocolError) {
  const std::string key342 = repeated("가", 342);
  const std::string positions33 = [] {
    std::string text;
    for (int i = 0; i < 33; ++i) text += (i ? "," : "") + std::string("\"S") + std::to_string(i) + R"(":{"x":0,"y":0})";
    return text;
  }();
  const auto modeValue = [](std::string_view value) {
    return mutating(R"("displayId":"D","expectedRevision":"r1","setting":"mode","value":)" + std::string(value));
  };
  const auto power = [](std::string_view members) {
    return mutating(R"("expectedRevision":"r1","source":"ac",)" + std::string(members));
  };
  const auto role = [](std::string_view members) {
    return mutating(R"("displayId":"D","expectedRevision":"r1",)" + std::string(members));
  };
  Object infiniteX = mutating(R"("displayId":"D","x":0,"y":0)");
  infiniteX["x"] = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"twk_display_modes", object(R"({"displayId":"D","limit":0})")},
      {"twk_display_modes", object(R"({"displayId":"D","limit":65})")},
      {"twk_display_modes", object(R"({"displayId":"D","offset":2.5})")},
      {"twk_display_modes", object(R"({"displayId":"D","offset":4097})")},
      {"twk_display_modes", object(R"({"displayId":"D","extra":1})")},
      {"twk_display_modes", object(R"({})")},
      {"twk_pointer_move", mutating(R"("displayId":"D","x":true,"y":0)")},
      {"twk_pointer_move", mutating(R"("displayId":"D","x":"0.5","y":0)")},
      {"twk_pointer_move", infiniteX},
      {"twk_status", object(std::string("{") + std::string(kOperation) + "}")},
      {"twk_lock", object("{}")},
      {"twk_lock", object(R"({"operationId":"0F8FAD5B-D9CB-469F-A165-70867728950E"})")},
      {"twk_unlock_request", object("{}")},
      {"twk_scroll", mutating(R"("deltaX":0,"deltaY":0)")},
      {"twk_key", mutating(R"("keyCode":1,"modifiers":["shift","shift"])")},
      {"twk_key", mutating(R"("keyCode":1,"modifiers":["Shift"])")},
      {"twk_key", mutating(R"("keyCode":1,"modifiers":["shift","control","option","command","shift"])")},
      {"twk_text", mutating(R"("text":"\t")")},
      {"twk_text", mutating(R"("text":"\n")")},
      {"twk_text", mutating(R"("text":"a\u200db")")},
      {"twk_text", mutating(R"("text":"a\udb40\udc01")")},  // U+E0001, a format character beyond the first plane
      {"twk_display_name_configure", mutating(R"("screenId":"S","expected":"","name":")" + key342 + "\"")},
      {"twk_layout_configure", mutating(R"("expectedRevision":"r1","positions":{})")},
      {"twk_layout_configure", mutating(R"("expectedRevision":"r1","positions":{)" + positions33 + "}")},
      {"twk_layout_configure", mutating(R"("expectedRevision":"r1","positions":{"S":{"x":0,"y":0,"width":1}})")},
      {"twk_shortcuts_configure", mutating(R"("expectedRevision":"r1","changes":{})")},
      {"twk_shortcuts_configure", mutating(R"("expectedRevision":"r1","changes":{"all":1})")},
      {"twk_power_configure", power(R"("setting":"displayOff","seconds":0)")},
      {"twk_power_configure", power(R"("setting":"displayOff","seconds":90)")},
      {"twk_power_configure", power(R"("setting":"displayOff","seconds":10801)")},
      {"twk_power_configure", power(R"("setting":"displayOff")")},
      {"twk_power_configure", power(R"("setting":"keepWorking","enabled":true,"seconds":60)")},
      {"twk_power_configure", power(R"("setting":"keepWorking")")},
      {"twk_agent_mode", mutating(R"("enabled":true)")},
      {"twk_agent_mode", mutating(R"("enabled":false,"leaseSeconds":10)")},
      {"twk_display_role", role(R"("role":"mirror")")},
      {"twk_display_role", role(R"("role":"main","mirrorSourceId":"E")")},
      {"twk_display_role", role(R"("role":"mirror","mirrorSourceId":"D")")},
      {"twk_display_configure", modeValue(R"("1512x982")")},
      {"twk_display_configure", modeValue(R"("151200x982@3024x1964")")},
      {"twk_display_configure", modeValue(R"("1512x982@3024x1964\n")")},
      {"twk_display_configure", role(R"("setting":"rotation","value":45)")},
      {"twk_capture", object(R"({"displayId":"a/b/c"})")},
      {"twk_text_size_configure", mutating(R"("screenId":"/b","expectedRevision":"r1","index":0)")},
      {"twk_text_size_configure", mutating(R"("screenId":"a/","expectedRevision":"r1","index":0)")},
      {"twk_text_size_configure", mutating(R"("screenId":"a.b","expectedRevision":"r1","index":0)")},
      {"twk_text_size_configure", mutating(R"("screenId":"S","expectedRevision":"r/1","index":0)")},
  };
  for (const auto& c : cases) {
    const auto validated = validate(c.tool, c.args);
    ASSERT_FALSE(validated) << c.tool << " " << Value(c.args).dump();
    EXPECT_EQ(validated.error(), RemoteFailure::protocolError) << c.tool << " " << Value(c.args).dump();
  }
}

TEST(LocalMCPValidation, PassesValidArgumentsUnchanged) {
  const Case cases[] = {
      {"twk_status", object("{}")},
      {"twk_lock", mutating("")},
      {"twk_unlock_request", mutating("")},
      {"twk_text_size_configure", mutating(R"("screenId":"A1/B-2","expectedRevision":"r1","index":1.0)")},
      {"twk_text_size_configure", mutating(R"("screenId":"B-2","expectedRevision":"r1","index":0)")},
      {"twk_scroll", mutating(R"("deltaX":0,"deltaY":-3)")},
      {"twk_key", mutating(R"("keyCode":127,"modifiers":[])")},
      {"twk_display_name_configure", mutating(R"("screenId":"S","expected":"","name":"")")},
      {"twk_display_name_configure",
       mutating(R"("screenId":"S","expected":"x","name":")" + repeated("가", 341) + "\"")},
      {"twk_power_configure", mutating(R"("expectedRevision":"r1","source":"ac","setting":"displayOff","seconds":null)")},
      {"twk_power_configure", mutating(R"("expectedRevision":"r1","source":"ups","setting":"screenSaver","seconds":600)")},
      {"twk_power_configure", mutating(R"("expectedRevision":"r1","source":"ac","setting":"keepWorking","enabled":false)")},
      {"twk_agent_mode", mutating(R"("enabled":true,"leaseSeconds":300)")},
      {"twk_agent_mode", mutating(R"("enabled":false)")},
      {"twk_shortcuts_configure", mutating(R"("expectedRevision":"r/1","changes":{"dismissControlEscape":false})")},
      {"twk_display_configure",
       mutating(R"("displayId":"D","expectedRevision":"r1","setting":"mode","value":"1512x982@3024x1964")")},
      {"twk_display_configure",
       mutating(R"("displayId":"D","expectedRevision":"r1","setting":"brightness","value":0.5)")},
      {"twk_display_role", mutating(R"("displayId":"D","expectedRevision":"r1","role":"mirror","mirrorSourceId":"E")")},
      {"twk_layout_configure", mutating(R"("expectedRevision":"r1","positions":{"A/B":{"x":-100000,"y":0.5}})")},
      {"twk_rotation_configure", mutating(R"("expectedRevision":"r1","action":"rotate","displayId":"D","degrees":90)")},
      {"twk_rotation_configure", mutating(R"("expectedRevision":"r1","action":"resetAll")")},
      {"twk_click", mutating(R"("displayId":"D","x":1,"y":0,"button":"right","count":2)")},
      {"twk_capture_chunk", object(R"({"captureId":"0f8fad5b-d9cb-469f-a165-70867728950e","index":127})")},
  };
  for (const auto& c : cases) {
    const auto validated = validate(c.tool, c.args);
    ASSERT_TRUE(validated) << c.tool << " " << Value(c.args).dump() << " " << validated.error();
    EXPECT_EQ(Value(*validated).dump(), Value(c.args).dump()) << c.tool;  // 1.0 stays 1.0
  }
}

TEST(LocalMCPValidation, DisplayModesGetIntegerOffsetAndLimit) {
  const auto filled = validate("twk_display_modes", object(R"({"displayId":"37D8832A-2D66-02CA-B9F7-8F30A301B230"})"));
  ASSERT_TRUE(filled);
  EXPECT_EQ(Value(*filled).dump(), R"({"displayId":"37D8832A-2D66-02CA-B9F7-8F30A301B230","limit":64,"offset":0})");
  EXPECT_TRUE(filled->at("limit").is_number_integer());
  EXPECT_TRUE(filled->at("offset").is_number_integer());

  const auto given = validate("twk_display_modes", object(R"({"displayId":"D","offset":1.0,"limit":2.0})"));
  ASSERT_TRUE(given);
  EXPECT_TRUE(given->at("offset").is_number_integer());
  EXPECT_EQ(Value(*given).dump(), R"({"displayId":"D","limit":2,"offset":1})");
}

TEST(LocalMCPValidation, AnUnknownNameIsUnsupportedBeforeItsArgumentsAreRead) {
  for (const std::string_view name : {"TWK_STATUS", "twk_status ", "nope"}) {
    const auto validated = validate(name, object(R"({"anything":[1]})"));
    ASSERT_FALSE(validated);
    EXPECT_EQ(validated.error(), RemoteFailure::unsupported) << name;
  }
}

}  // namespace
}  // namespace tw::LocalMCPTools
