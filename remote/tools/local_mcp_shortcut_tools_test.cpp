#include "remote/tools/local_mcp_shortcut_tools.hpp"

#include <gtest/gtest.h>

#include "remote/tools/testing_local_mcp_dispatch.hpp"

namespace tw::LocalMCPTools {
namespace {

using testing::kOperationId;
using testing::object;

class LocalMCPShortcutTools : public testing::ToolCallTest {
 protected:
  void SetUp() override {
    ToolCallTest::SetUp();
    dispatch_.respond = [this](const RemoteCommand& command) -> ToolResult {
      if (command.action == "shortcuts") return read.get<Object>();
      return returned.get<Object>();
    };
  }

  static Value shortcutState(std::string_view revision, bool all) {
    return {{"revision", std::string(revision)},
            {"values",
             {{"local", true},
              {"all", all},
              {"focus", false},
              {"arrows", true},
              {"reset", true},
              {"dismiss", true},
              {"dismissControlEscape", false}}}};
  }

  ToolResult change(std::string_view revision, std::string_view changes) {
    return mutate("twk_shortcuts_configure",
                  R"("expectedRevision":")" + std::string(revision) + R"(","changes":)" + std::string(changes));
  }

  Value read = shortcutState("r1", true);
  Value returned = shortcutState("r2", true);
};

TEST_F(LocalMCPShortcutTools, TheStateReadIsReportedWhole) {
  Value expected = read;
  expected["state"] = "observed";
  EXPECT_EQ(Value(call("twk_shortcuts", {}).value()), expected);

  Value six = read;
  six["values"].erase("reset");
  Value eight = read;
  eight["values"]["extra"] = true;
  Value notFlag = read;
  notFlag["values"]["all"] = 1;
  Value longRevision = shortcutState(std::string(4097, 'r'), true);
  for (const Value& state : {six, eight, notFlag, longRevision}) {
    read = state;
    EXPECT_EQ(failure(call("twk_shortcuts", {})), RemoteFailure::protocolError) << state.dump();
  }
}

TEST_F(LocalMCPShortcutTools, ChangesAreSentAgainstTheRevisionAndConfirmedSwitchBySwitch) {
  EXPECT_EQ(failure(change("r2", R"({"all":true})")), RemoteFailure::conflict);
  EXPECT_EQ(dispatch_.actions(), (std::vector<std::string>{"shortcuts"}));

  // Sent although "all" is on already; the six other switches may show
  // anything.
  dispatch_.sent.clear();
  returned["values"]["focus"] = true;
  returned["values"]["local"] = false;
  const auto result = change("r1", R"({"all":true})");
  ASSERT_TRUE(result);
  Value expected = returned;
  expected["state"] = "applied";
  EXPECT_EQ(Value(*result), expected);
  ASSERT_EQ(dispatch_.sent.size(), 2u);
  EXPECT_EQ(dispatch_.sent[1].body, R"({"action":"setShortcuts","arguments":{"changes":{"all":true},"expected":"r1"},)"
                                    R"("operationId":")" + std::string(kOperationId) + "\"}");

  returned["values"]["all"] = false;
  EXPECT_EQ(failure(change("r1", R"({"all":true})")), RemoteFailure::indeterminate);
  returned["values"].erase("dismiss");
  EXPECT_EQ(failure(change("r1", R"({"all":false})")), RemoteFailure::protocolError);
}

}  // namespace
}  // namespace tw::LocalMCPTools
