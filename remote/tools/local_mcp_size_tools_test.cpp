#include "remote/tools/local_mcp_size_tools.hpp"

#include <gtest/gtest.h>

#include "remote/tools/testing_local_mcp_dispatch.hpp"

namespace tw::LocalMCPTools {
namespace {

using testing::kOperationId;
using testing::object;

class LocalMCPSizeTools : public testing::ToolCallTest {
 protected:
  void SetUp() override {
    ToolCallTest::SetUp();
    Value ownSteps = Value::array();
    for (int i = 0; i < 10; ++i) ownSteps.push_back("step " + std::to_string(i));
    read = {{"revision", std::string(64, 'a')},
            {"commonSteps", {1, 1.25, 1.5}},
            {"displays",
             {{{"screenID", "S1"}, {"displayUUID", "D1"}, {"individual", false}, {"selectedIndex", 0},
               {"steps", ownSteps}},
              {{"screenID", "S2"}, {"displayUUID", "D2"}, {"individual", true}, {"selectedIndex", 0},
               {"steps", Value::array()}}}}};
    dispatch_.respond = [this](const RemoteCommand& command) -> ToolResult {
      if (command.action == "textSize") return read.get<Object>();
      return returned.get<Object>();
    };
  }

  ToolResult pick(std::string_view screen, int index, std::string_view revision = "") {
    return mutate("twk_text_size_configure", members(screen, revision) + R"(,"index":)" + std::to_string(index));
  }
  ToolResult individual(std::string_view screen, bool enabled) {
    return mutate("twk_individual_size", members(screen, "") + R"(,"enabled":)" + (enabled ? "true" : "false"));
  }
  std::string members(std::string_view screen, std::string_view revision) {
    return R"("screenId":")" + std::string(screen) + R"(","expectedRevision":")" +
           (revision.empty() ? read["revision"].get<std::string>() : std::string(revision)) + "\"";
  }
  // The state read with the row of `screen` changed by `member` = `value`.
  Value readWith(std::string_view screen, std::string_view key, Value value) {
    Value state = read;
    for (auto& row : state["displays"]) {
      if (row["screenID"].get<std::string>() == screen) row[std::string(key)] = value;
    }
    return state;
  }

  Value read;
  Value returned;
};

TEST_F(LocalMCPSizeTools, AnIndexCountsInTheStepsThatApplyToTheDisplay) {
  returned = readWith("S1", "selectedIndex", 2);
  const auto result = pick("S1", 2);
  ASSERT_TRUE(result);
  Value expected = returned;
  expected["state"] = "applied";
  EXPECT_EQ(Value(*result), expected);
  ASSERT_EQ(dispatch_.sent.size(), 2u);
  EXPECT_EQ(dispatch_.sent[1].body, R"({"action":"setTextSize","arguments":{"expected":")" + std::string(64, 'a') +
                                        R"(","index":2,"screenID":"S1"},"operationId":")" +
                                        std::string(kOperationId) + "\"}");

  // Three shared steps, though the display has ten of its own; an
  // individual display without steps takes no index at all.
  dispatch_.sent.clear();
  EXPECT_EQ(failure(pick("S1", 3)), RemoteFailure::protocolError);
  EXPECT_EQ(failure(pick("S2", 0)), RemoteFailure::protocolError);
  EXPECT_EQ(failure(pick("S1", 0, std::string(64, 'b'))), RemoteFailure::conflict);
  EXPECT_EQ(failure(pick("S9", 0)), RemoteFailure::conflict);
  EXPECT_EQ(dispatch_.actions(), (std::vector<std::string>(4, "textSize")));
}

TEST_F(LocalMCPSizeTools, TheReturnedRowMustShowTheChangeOnTheSameDisplay) {
  const struct {
    Value returned;
    std::optional<RemoteFailure> failure;
  } cases[] = {
      {readWith("S1", "selectedIndex", 1), RemoteFailure::indeterminate},
      {[&] {
         Value state = readWith("S1", "selectedIndex", 2);
         state["displays"][0]["displayUUID"] = "D9";
         return state;
       }(),
       RemoteFailure::indeterminate},
      {[&] {
         Value state = readWith("S1", "selectedIndex", 2);
         state["displays"][0]["screenID"] = "S3";
         return state;
       }(),
       RemoteFailure::conflict},
      {readWith("S1", "steps", {1}), RemoteFailure::protocolError},
  };
  for (const auto& c : cases) {
    returned = c.returned;
    EXPECT_EQ(failure(pick("S1", 2)), c.failure) << c.returned.dump();
  }
}

TEST_F(LocalMCPSizeTools, AnIndividualSizeIsSentEvenWhenAlreadySet) {
  returned = read;
  EXPECT_TRUE(individual("S2", true));
  ASSERT_EQ(dispatch_.sent.size(), 2u);
  EXPECT_EQ(dispatch_.sent[1].body, R"({"action":"setIndividualSize","arguments":{"enabled":true,"expected":")" +
                                        std::string(64, 'a') + R"(","screenID":"S2"},"operationId":")" +
                                        std::string(kOperationId) + "\"}");
  EXPECT_EQ(failure(individual("S1", true)), RemoteFailure::indeterminate);
  returned = readWith("S1", "individual", true);
  EXPECT_TRUE(individual("S1", true));
}

TEST_F(LocalMCPSizeTools, AFaultyStepRefusesEveryTool) {
  EXPECT_EQ(call("twk_text_size", {}).value(), [&] {
    Object expected = read.get<Object>();
    expected.emplace("state", "observed");
    return expected;
  }());
  for (const Value& step : {Value(0), Value(-1), Value(true)}) {
    read["commonSteps"][1] = step;
    dispatch_.sent.clear();
    EXPECT_EQ(failure(call("twk_text_size", {})), RemoteFailure::protocolError) << step;
    EXPECT_EQ(failure(pick("S1", 0)), RemoteFailure::protocolError) << step;
    EXPECT_EQ(failure(individual("S1", true)), RemoteFailure::protocolError) << step;
    EXPECT_EQ(dispatch_.actions(), (std::vector<std::string>(3, "textSize")));
  }
}

}  // namespace
}  // namespace tw::LocalMCPTools
