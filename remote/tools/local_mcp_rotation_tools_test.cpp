#include "remote/tools/local_mcp_rotation_tools.hpp"

#include <gtest/gtest.h>

#include "remote/tools/testing_local_mcp_dispatch.hpp"

namespace tw::LocalMCPTools {
namespace {

using testing::kOperationId;
using testing::object;

constexpr std::string_view kFirstDisplay = "5B6C7D8E-1111-4111-8111-000000000001";
constexpr std::string_view kSecondDisplay = "2A3B4C5D-2222-4222-8222-000000000002";
constexpr std::string_view kRotationRevision = "3d583ef552d98683fbdd99edd0d9818e598948f4089a1f78fb68d871e3725a42";

class LocalMCPRotationTools : public testing::ToolCallTest {
 protected:
  void SetUp() override {
    ToolCallTest::SetUp();
    dispatch_.respond = [this](const RemoteCommand& command) -> ToolResult {
      if (command.action == "rotation") return read.get<Object>();
      return returned.get<Object>();
    };
  }

  static Value rotationState(int firstDegrees, int secondDegrees) {
    return {{"machineID", "M2"},
            {"displays",
             {{{"uuid", std::string(kFirstDisplay)}, {"number", 3}, {"degrees", firstDegrees}},
              {{"uuid", std::string(kSecondDisplay)}, {"number", 4}, {"degrees", secondDegrees}}}}};
  }

  ToolResult configure(std::string_view members, std::string_view revision = kRotationRevision) {
    return mutate("twk_rotation_configure",
                  R"("expectedRevision":")" + std::string(revision) + R"(",)" + std::string(members));
  }
  ToolResult rotateSecond(int degrees) {
    return configure(R"("action":"rotate","displayId":")" + std::string(kSecondDisplay) + R"(","degrees":)" +
                     std::to_string(degrees));
  }
  std::string sentArguments() const {
    if (dispatch_.sent.size() != 2) return "nothing sent";
    return Value::parse(dispatch_.sent[1].body).at("arguments").dump();
  }

  Value read = rotationState(180, 270);
  Value returned = rotationState(180, 90);
};

TEST_F(LocalMCPRotationTools, TheRevisionDoesNotDependOnTheOrderAndTheViewKeepsIt) {
  const auto view = call("twk_rotation", {});
  ASSERT_TRUE(view);
  EXPECT_EQ(Value(*view), Value::parse(R"({"state":"observed","revision":")" + std::string(kRotationRevision) +
                                       R"(","displays":[{"id":")" + std::string(kFirstDisplay) +
                                       R"(","number":3,"degrees":180},{"id":")" + std::string(kSecondDisplay) +
                                       R"(","number":4,"degrees":270}]})"));
  Value swapped = read;
  std::swap(swapped["displays"][0], swapped["displays"][1]);
  EXPECT_EQ(rotationRevision(swapped.get<Object>()).value(), kRotationRevision);

  const std::pair<std::string, Value> faults[] = {
      {"degrees", 45}, {"degrees", 360}, {"number", 0}, {"number", 4294967296.0}, {"uuid", ""}, {"extra", 1},
      {"uuid", std::string(kSecondDisplay)},
  };
  const Value original = read;
  for (const auto& [key, value] : faults) {
    read = original;
    read["displays"][0][key] = value;
    EXPECT_EQ(failure(call("twk_rotation", {})), RemoteFailure::protocolError) << key << " " << value;
  }
}

TEST_F(LocalMCPRotationTools, EachActionSendsItsChangeAgainstTheWholeStateRead) {
  const auto result = rotateSecond(90);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->at("state"), "applied");
  EXPECT_EQ(result->at("revision"), rotationRevision(returned.get<Object>()).value());
  EXPECT_EQ(sentArguments(), R"({"change":{"action":"rotate","degrees":90,"displayID":4,"displayUUID":")" +
                                 std::string(kSecondDisplay) + R"(","machineID":"M2"},"expected":)" +
                                 Value(read.get<Object>()).dump() + "}");
  EXPECT_EQ(Value::parse(dispatch_.sent[1].body).at("operationId"), kOperationId);

  for (const std::string action : {"resetAll", "saveBaseline"}) {
    dispatch_.sent.clear();
    returned = read;
    EXPECT_TRUE(configure(R"("action":")" + action + "\"")) << action;
    EXPECT_EQ(sentArguments(), R"({"change":{"action":")" + action + R"(","machineID":"M2"},"expected":)" +
                                   Value(read.get<Object>()).dump() + "}");
  }
}

TEST_F(LocalMCPRotationTools, RefusalsComeBeforeTheChange) {
  EXPECT_EQ(failure(configure(R"("action":"resetAll")", "stale")), RemoteFailure::conflict);
  EXPECT_EQ(failure(configure(R"("action":"rotate","displayId":"ABSENT","degrees":90)")), RemoteFailure::conflict);
  EXPECT_EQ(dispatch_.actions(), (std::vector<std::string>(2, "rotation")));
}

TEST_F(LocalMCPRotationTools, AResultThatDoesNotShowTheChangeIsIndeterminate) {
  const auto changed = [](Value state, auto edit) {
    edit(state);
    return state;
  };
  const Value rotated = rotationState(180, 90);
  const struct {
    std::string action;
    Value returned;
    std::optional<RemoteFailure> failure;
  } cases[] = {
      {"rotate", changed(rotated, [](Value& s) { s["displays"].erase(0); }), RemoteFailure::indeterminate},
      {"rotate", changed(rotated, [](Value& s) { s["machineID"] = "M3"; }), RemoteFailure::indeterminate},
      {"rotate", changed(rotated, [](Value& s) { s["displays"][0]["number"] = 5; }), RemoteFailure::indeterminate},
      {"rotate", rotationState(180, 180), RemoteFailure::indeterminate},
      // The other display's degrees are not compared.
      {"rotate", rotationState(0, 90), std::nullopt},
      {"rotate", changed(rotated, [](Value& s) { s["displays"][1]["degrees"] = 45; }), RemoteFailure::protocolError},
      {"saveBaseline", rotationState(180, 90), RemoteFailure::indeterminate},
      {"saveBaseline", rotationState(180, 270), std::nullopt},
      // A reset is confirmed by the displays' identities alone.
      {"resetAll", rotationState(0, 0), std::nullopt},
      {"resetAll", changed(rotationState(0, 0), [](Value& s) { s["displays"][1]["uuid"] = "OTHER"; }),
       RemoteFailure::indeterminate},
  };
  for (const auto& c : cases) {
    returned = c.returned;
    const auto result = c.action == "rotate" ? rotateSecond(90) : configure(R"("action":")" + c.action + "\"");
    EXPECT_EQ(failure(result), c.failure) << c.action << " " << c.returned.dump();
  }
}

}  // namespace
}  // namespace tw::LocalMCPTools
