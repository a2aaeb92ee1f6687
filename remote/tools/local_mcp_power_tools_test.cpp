#include "remote/tools/local_mcp_power_tools.hpp"

#include <gtest/gtest.h>

#include "remote/tools/testing_local_mcp_dispatch.hpp"

namespace tw::LocalMCPTools {
namespace {

using testing::kOperationId;
using testing::object;

constexpr std::string_view kPowerState =
    R"({"machineID":"M2","screenSaver":{"available":true,"managed":false,"seconds":300},"sources":[)"
    R"({"id":"battery","displayOff":{"available":true,"managed":false,"seconds":180},"systemSleepMinutes":15},)"
    R"({"id":"ac","displayOff":{"available":true,"managed":false,"seconds":900},"systemSleepMinutes":0}]})";

class LocalMCPPowerTools : public testing::ToolCallTest {
 protected:
  void SetUp() override {
    ToolCallTest::SetUp();
    dispatch_.respond = [this](const RemoteCommand& command) -> ToolResult {
      if (command.action == "power") return object(state);
      return object(changeAnswer);
    };
  }

  // A change of `setting` against the revision of `state`, with `members`.
  ToolResult configure(std::string_view source, std::string_view setting, std::string_view members,
                       std::optional<std::string> revision = std::nullopt) {
    const auto current = revision ? *revision : powerRevision(object(state)).value();
    return mutate("twk_power_configure", R"("expectedRevision":")" + current + R"(","source":")" +
                                             std::string(source) + R"(","setting":")" + std::string(setting) +
                                             "\"," + std::string(members));
  }

  std::string sentChange() const {
    return dispatch_.sent.size() == 2 ? dispatch_.sent[1].body : std::string("nothing sent");
  }

  std::string state{kPowerState};
  std::string changeAnswer = "{}";
};

TEST_F(LocalMCPPowerTools, TheRevisionIsTheHashOfTheCanonicalTextAndTheReportKeepsTheOrder) {
  const auto result = call("twk_power", {});
  ASSERT_TRUE(result);
  EXPECT_EQ(Value(*result),
            Value::parse(R"({"state":"observed",)"
                         R"("revision":"b346f6477bc4b85bff43823395f5434cffc70ec8da091c12c041c8f385fdfbd1",)"
                         R"("screenSaver":{"available":true,"managed":false,"seconds":300},"sources":[)"
                         R"({"id":"battery","displayOff":{"available":true,"managed":false,"seconds":180},)"
                         R"("keepWorking":false},)"
                         R"({"id":"ac","displayOff":{"available":true,"managed":false,"seconds":900},)"
                         R"("keepWorking":true}]})"));
  auto swapped = object(kPowerState);
  std::swap(swapped["sources"][0], swapped["sources"][1]);
  EXPECT_EQ(powerRevision(swapped).value(), "b346f6477bc4b85bff43823395f5434cffc70ec8da091c12c041c8f385fdfbd1");
}

TEST_F(LocalMCPPowerTools, AnAbsentAndANullTimerReadAlikeButHashApart) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"machineID":"M1","screenSaver":{"available":true,"managed":false},"sources":[]})",
       "81258e3d30794595c2589e02e5ac847a4daed101980a6b1dff1832946d4a894d"},
      {R"({"machineID":"M1","screenSaver":{"available":true,"managed":false,"seconds":null},"sources":[]})",
       "aa8c74ef5c30703c8180bd660e487596a8da1ac37254968ad696277b4d5965f1"},
  };
  for (const auto& [read, revision] : cases) {
    state = read;
    const auto result = call("twk_power", {});
    ASSERT_TRUE(result) << read;
    EXPECT_EQ(result->at("revision"), revision);
    EXPECT_TRUE(result->at("screenSaver").at("seconds").is_null());
    EXPECT_EQ(result->at("sources"), Value::array());
  }
  // 600.0 and 600 are one state.
  EXPECT_EQ(powerRevision(object(R"({"machineID":"M","screenSaver":{"available":true,"managed":false,)"
                                 R"("seconds":600.0},"sources":[]})"))
                .value(),
            powerRevision(object(R"({"machineID":"M","screenSaver":{"available":true,"managed":false,)"
                                 R"("seconds":600},"sources":[]})"))
                .value());
  const auto large = object(R"({"machineID":"M1","screenSaver":{"available":true,"managed":false,)"
                            R"("seconds":2147483648},"sources":[]})");
  EXPECT_TRUE(validatePower(large));
  EXPECT_EQ(powerRevision(large).error().failure(), RemoteFailure::protocolError);
}

TEST_F(LocalMCPPowerTools, TheStateCheckRefusesEveryFault) {
  const std::string refused[] = {
      R"({"machineID":"","screenSaver":{"available":true,"managed":false},"sources":[]})",
      R"({"machineID":"M","screenSaver":{"available":1,"managed":false},"sources":[]})",
      R"({"machineID":"M","screenSaver":{"available":true,"managed":false,"seconds":-1},"sources":[]})",
      R"({"machineID":"M","screenSaver":{"available":true,"managed":false,"seconds":1.5},"sources":[]})",
      R"({"machineID":"M","screenSaver":{"available":true,"managed":false,"extra":0},"sources":[]})",
      R"({"machineID":"M","screenSaver":{"available":true,"managed":false},"sources":[],"extra":0})",
      R"({"machineID":"M","screenSaver":{"available":true,"managed":false},"sources":[)"
      R"({"id":"solar","displayOff":{"available":true,"managed":false}}]})",
      R"({"machineID":"M","screenSaver":{"available":true,"managed":false},"sources":[)"
      R"({"id":"ac","displayOff":{"available":true,"managed":false}},)"
      R"({"id":"ac","displayOff":{"available":true,"managed":false}}]})",
      R"({"machineID":"M","screenSaver":{"available":true,"managed":false},"sources":[)"
      R"({"id":"ac","displayOff":{"available":true,"managed":false},"systemSleepMinutes":true}]})",
  };
  for (const auto& read : refused) {
    state = read;
    EXPECT_EQ(failure(call("twk_power", {})), RemoteFailure::protocolError) << read;
  }
}

TEST_F(LocalMCPPowerTools, ATimerChangeCarriesTheValueReadAndIsConfirmedByValue) {
  // Battery's display goes off after 180 s already: asking for 180 s again
  // must change nothing.
  const std::pair<std::string, std::optional<RemoteFailure>> cases[] = {
      {R"({"field":"displayOff","value":{"seconds":180.0},"changed":false})", std::nullopt},
      {R"({"field":"displayOff","value":{"seconds":180},"changed":true})", RemoteFailure::indeterminate},
      {R"({"field":"screenSaver","value":{"seconds":180},"changed":false})", RemoteFailure::indeterminate},
      {R"({"field":"displayOff","value":{"seconds":600},"changed":false})", RemoteFailure::indeterminate},
      {R"({"field":"displayOff","value":{},"changed":false})", RemoteFailure::indeterminate},
      {R"({"field":"displayOff","value":{"seconds":true},"changed":false})", RemoteFailure::indeterminate},
      {R"({"field":"displayOff","value":{"seconds":180},"changed":false,"more":1})", RemoteFailure::protocolError},
      {R"({"field":"displayOff","value":180,"changed":false})", RemoteFailure::protocolError},
      {R"({"field":"displayOff","value":{"seconds":180},"changed":0})", RemoteFailure::protocolError},
  };
  for (const auto& [answer, expected] : cases) {
    dispatch_.sent.clear();
    changeAnswer = answer;
    const auto result = configure("battery", "displayOff", R"("seconds":180)");
    EXPECT_EQ(failure(result), expected) << answer;
    if (result) {
      EXPECT_EQ(Value(*result).dump(), R"({"changed":false,"state":"applied"})");
    }
    EXPECT_EQ(sentChange(), R"({"action":"setPower","arguments":{"change":{"desired":{"seconds":180},)"
                            R"("expected":{"seconds":180},"field":"displayOff","machineID":"M2",)"
                            R"("source":"battery"}},"operationId":")" + std::string(kOperationId) + "\"}");
  }
}

TEST_F(LocalMCPPowerTools, EachSettingBuildsItsOwnChange) {
  const struct {
    std::string source;
    std::string setting;
    std::string members;
    std::string answer;
    std::string change;
  } cases[] = {
      {"battery", "screenSaver", R"("seconds":600)",
       R"({"field":"screenSaver","value":{"seconds":600},"changed":true})",
       R"({"desired":{"seconds":600},"expected":{"seconds":300},"field":"screenSaver","machineID":"M2"})"},
      {"ac", "displayOff", R"("seconds":1800)", R"({"field":"displayOff","value":{"seconds":1800},"changed":true})",
       R"({"desired":{"seconds":1800},"expected":{"seconds":900},"field":"displayOff","machineID":"M2",)"
       R"("source":"ac"})"},
      {"ac", "displayOff", R"("seconds":null)", R"({"field":"displayOff","value":{},"changed":true})",
       R"({"desired":{},"expected":{"seconds":900},"field":"displayOff","machineID":"M2","source":"ac"})"},
      {"ac", "keepWorking", R"("enabled":true)", R"({"field":"keepWorking","value":{"enabled":true},"changed":false})",
       R"({"desired":{"enabled":true},"expected":{"enabled":true},"field":"keepWorking","machineID":"M2",)"
       R"("source":"ac"})"},
      {"battery", "keepWorking", R"("enabled":true)",
       R"({"field":"keepWorking","value":{"enabled":true},"changed":true})",
       R"({"desired":{"enabled":true},"expected":{"enabled":false},"field":"keepWorking","machineID":"M2",)"
       R"("source":"battery"})"},
  };
  for (const auto& c : cases) {
    dispatch_.sent.clear();
    changeAnswer = c.answer;
    EXPECT_TRUE(configure(c.source, c.setting, c.members)) << c.setting;
    EXPECT_EQ(sentChange(), R"({"action":"setPower","arguments":{"change":)" + c.change + R"(},"operationId":")" +
                                std::string(kOperationId) + "\"}");
  }
}

TEST_F(LocalMCPPowerTools, RefusalsSendNoChange) {
  const auto managed = [](std::string_view timer) {
    auto read = object(kPowerState);
    if (timer == "screenSaver") {
      read["screenSaver"]["managed"] = true;
    } else {
      read["sources"][1]["displayOff"]["available"] = false;
    }
    return Value(read).dump();
  };
  const struct {
    std::string read;
    std::string source;
    std::string setting;
    std::string members;
    std::optional<std::string> revision;
    RemoteFailure failure;
  } cases[] = {
      {std::string(kPowerState), "ac", "displayOff", R"("seconds":600)", std::string(64, '0'),
       RemoteFailure::conflict},
      {std::string(kPowerState), "ups", "displayOff", R"("seconds":600)", std::nullopt, RemoteFailure::conflict},
      // The screen saver is global, yet changed only through a source the Mac has.
      {std::string(kPowerState), "ups", "screenSaver", R"("seconds":600)", std::nullopt, RemoteFailure::conflict},
      {managed("screenSaver"), "ac", "screenSaver", R"("seconds":600)", std::nullopt, RemoteFailure::forbidden},
      {managed("displayOff"), "ac", "displayOff", R"("seconds":600)", std::nullopt, RemoteFailure::forbidden},
      {R"({"machineID":"M2","screenSaver":{"available":true,"managed":false},"sources":[)"
       R"({"id":"ac","displayOff":{"available":true,"managed":false}}]})",
       "ac", "keepWorking", R"("enabled":true)", std::nullopt, RemoteFailure::protocolError},
  };
  for (const auto& c : cases) {
    dispatch_.sent.clear();
    state = c.read;
    EXPECT_EQ(failure(configure(c.source, c.setting, c.members, c.revision)), c.failure) << c.source << c.setting;
    EXPECT_EQ(dispatch_.actions(), (std::vector<std::string>{"power"}));
  }
}

}  // namespace
}  // namespace tw::LocalMCPTools
