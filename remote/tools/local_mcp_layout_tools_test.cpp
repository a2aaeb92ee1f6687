#include "remote/tools/local_mcp_layout_tools.hpp"

#include <gtest/gtest.h>

#include "remote/tools/testing_local_mcp_dispatch.hpp"

namespace tw::LocalMCPTools {
namespace {

using testing::kOperationId;
using testing::object;

class LocalMCPLayoutTools : public testing::ToolCallTest {
 protected:
  void SetUp() override {
    ToolCallTest::SetUp();
    dispatch_.respond = [this](const RemoteCommand& command) -> ToolResult {
      if (command.action == "layout") return read.get<Object>();
      return moved.get<Object>();
    };
  }

  static Value layoutRow(std::string_view screen, double x, double y, double width = 1512, double height = 982) {
    return {{"screenID", std::string(screen)},
            {"displayUUID", "D-" + std::string(screen)},
            {"frame", {{"x", x}, {"y", y}, {"width", width}, {"height", height}}}};
  }

  ToolResult move(std::string_view positions, std::string_view revision = "") {
    return mutate("twk_layout_configure",
                  R"("expectedRevision":")" +
                      (revision.empty() ? read["expected"].get<std::string>() : std::string(revision)) +
                      R"(","positions":)" + std::string(positions));
  }

  const std::string kAsked = R"({"A":{"x":0,"y":0},"B":{"x":1512,"y":100.5}})";
  Value read{{"expected", std::string(64, 'c')}, {"screens", {layoutRow("A", -10, 0), layoutRow("B", 1000, 0)}}};
  // Both displays where they were asked for, moved together by (100, -40).
  Value moved{{"expected", std::string(64, 'd')},
              {"screens", {layoutRow("B", 1612, 60.5), layoutRow("A", 100, -40)}}};
};

TEST_F(LocalMCPLayoutTools, TheLayoutReadIsReportedAsObserved) {
  EXPECT_EQ(Value(call("twk_layout", {}).value()), [&] {
    Value expected = read;
    expected["state"] = "observed";
    return expected;
  }());
  const auto broken = [&](auto change) {
    Value state = read;
    change(state);
    return state;
  };
  Value many = read;
  many["screens"] = Value::array();
  for (int i = 0; i < 65; ++i) many["screens"].push_back(layoutRow("S" + std::to_string(i), i, 0));
  const Value refused[] = {
      many,
      broken([](Value& s) { s["screens"][0]["frame"]["width"] = 0; }),
      broken([](Value& s) { s["screens"][0]["frame"]["x"] = 100001; }),
      broken([](Value& s) { s["screens"][0]["frame"]["y"] = true; }),
      broken([](Value& s) { s["screens"][0]["frame"].erase("height"); }),
      broken([](Value& s) { s["screens"][1]["screenID"] = "A"; }),
      broken([](Value& s) { s["expected"] = "c"; }),
      broken([](Value& s) { s["more"] = 1; }),
  };
  for (const auto& state : refused) {
    read = state;
    EXPECT_EQ(failure(call("twk_layout", {})), RemoteFailure::protocolError) << state.dump();
  }
}

TEST_F(LocalMCPLayoutTools, AnArrangementMovedAsAWholeIsApplied) {
  const auto result = move(kAsked);
  ASSERT_TRUE(result);
  Value expected = moved;
  expected["state"] = "applied";
  EXPECT_EQ(Value(*result), expected);
  ASSERT_EQ(dispatch_.sent.size(), 2u);
  EXPECT_EQ(dispatch_.sent[1].body, R"({"action":"setLayout","arguments":{"expected":")" + std::string(64, 'c') +
                                        R"(","positions":{"A":{"x":0,"y":0},"B":{"x":1512,"y":100.5}}},)"
                                        R"("operationId":")" + std::string(kOperationId) + "\"}");
}

TEST_F(LocalMCPLayoutTools, ADisplayOutOfPlaceResizedOrMissingIsIndeterminate) {
  const Value shown = moved;
  const std::pair<std::function<void(Value&)>, RemoteFailure> cases[] = {
      {[](Value& s) { s["screens"][0]["frame"]["x"] = 1612.6; }, RemoteFailure::indeterminate},
      {[](Value& s) { s["screens"][1]["frame"]["y"] = -40.6; }, RemoteFailure::indeterminate},
      {[](Value& s) { s["screens"][1]["frame"]["width"] = 1000; }, RemoteFailure::indeterminate},
      {[](Value& s) { s["screens"].erase(1); }, RemoteFailure::indeterminate},
      {[](Value& s) { s["screens"][1]["displayUUID"] = "other"; }, RemoteFailure::indeterminate},
      {[](Value& s) { s["screens"][1]["screenID"] = "C"; }, RemoteFailure::conflict},
      // A first row that was not asked for has no place to measure from.
      {[](Value& s) { s["screens"][0]["screenID"] = "C"; }, RemoteFailure::protocolError},
      {[](Value& s) { s["screens"][0]["frame"]["width"] = 0; }, RemoteFailure::protocolError},
  };
  for (const auto& [change, expected] : cases) {
    moved = shown;
    change(moved);
    EXPECT_EQ(failure(move(kAsked)), expected) << moved.dump();
  }
  // Within half a point passes.
  moved = shown;
  moved["screens"][0]["frame"]["x"] = 1612.5;
  EXPECT_TRUE(move(kAsked));
}

TEST_F(LocalMCPLayoutTools, PositionsMustNameExactlyTheDisplaysOfTheRevisionRead) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"A":{"x":0,"y":0}})", ""},
      {R"({"A":{"x":0,"y":0},"B":{"x":1,"y":1},"C":{"x":2,"y":2}})", ""},
      {kAsked, std::string(64, 'e')},
  };
  for (const auto& [positions, revision] : cases) {
    EXPECT_EQ(failure(move(positions, revision)), RemoteFailure::conflict) << positions;
  }
  EXPECT_EQ(dispatch_.actions(), (std::vector<std::string>{"layout", "layout", "layout"}));

  // An empty screen identifier passes the state check but no arrangement
  // with it can be moved.
  read["screens"][0]["screenID"] = "";
  EXPECT_TRUE(call("twk_layout", {}));
  EXPECT_EQ(failure(move(kAsked)), RemoteFailure::protocolError);
}

}  // namespace
}  // namespace tw::LocalMCPTools
