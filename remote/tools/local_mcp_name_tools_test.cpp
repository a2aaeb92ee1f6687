#include "remote/tools/local_mcp_name_tools.hpp"

#include <gtest/gtest.h>

#include "remote/tools/local_mcp_support.hpp"
#include "remote/tools/testing_local_mcp_dispatch.hpp"

namespace tw::LocalMCPTools {
namespace {

using testing::kOperationId;
using testing::object;

class LocalMCPNameTools : public testing::ToolCallTest {
 protected:
  void SetUp() override {
    ToolCallTest::SetUp();
    dispatch_.respond = [this](const RemoteCommand& command) -> ToolResult {
      if (command.action == "displayNames") return object(names);
      return object(renamed);
    };
  }

  static std::string namesState(std::string_view rows) { return R"({"screens":[)" + std::string(rows) + "]}"; }
  static std::string nameRow(std::string_view screen, std::string_view display, std::string_view name) {
    return Value{{"screenID", std::string(screen)}, {"displayUUID", std::string(display)}, {"name", std::string(name)}}
        .dump();
  }

  ToolResult rename(std::string_view screen, std::string_view expected, std::string_view name) {
    return mutate("twk_display_name_configure", R"("screenId":)" + Value(std::string(screen)).dump() +
                                                    R"(,"expected":)" + Value(std::string(expected)).dump() +
                                                    R"(,"name":)" + Value(std::string(name)).dump());
  }

  std::string names = namesState(nameRow("S1", "D1", "Studio") + "," + nameRow("S2", "D2", ""));
  std::string renamed = namesState(nameRow("S1", "D1", "Desk"));
};

TEST_F(LocalMCPNameTools, TheNamesReadAreReportedAsObserved) {
  EXPECT_EQ(call("twk_display_names", {}).value(), observed(object(names), "observed"));
  std::string many;
  for (int i = 0; i < 65; ++i) many += (i ? "," : "") + nameRow("S" + std::to_string(i), "D", "n");
  const std::string refused[] = {
      namesState(many),
      namesState(nameRow("S1", "D1", "a") + "," + nameRow("S1", "D2", "b")),
      namesState(R"({"screenID":"S1","displayUUID":"D1"})"),
      namesState(R"({"screenID":"S1","displayUUID":"D1","name":"a","extra":0})"),
      namesState(R"({"screenID":"S1","displayUUID":"D1","name":7})"),
      R"({"screens":[],"more":[]})",
  };
  for (const auto& read : refused) {
    names = read;
    EXPECT_EQ(failure(call("twk_display_names", {})), RemoteFailure::protocolError) << read;
  }
}

TEST_F(LocalMCPNameTools, ARenameIsSentOnlyForTheNameExpected) {
  EXPECT_EQ(failure(rename("S1", "studio", "Desk")), RemoteFailure::conflict);
  EXPECT_EQ(failure(rename("S9", "Studio", "Desk")), RemoteFailure::conflict);
  EXPECT_EQ(dispatch_.actions(), (std::vector<std::string>{"displayNames", "displayNames"}));

  dispatch_.sent.clear();
  const auto result = rename("S1", "Studio", " Desk ");
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, observed(object(renamed), "applied"));
  ASSERT_EQ(dispatch_.sent.size(), 2u);
  EXPECT_EQ(dispatch_.sent[1].body, R"({"action":"setDisplayName","arguments":{"expected":"Studio","name":" Desk ",)"
                                    R"("screenID":"S1"},"operationId":")" + std::string(kOperationId) + "\"}");
  // An empty name is renamed only from the empty text.
  renamed = namesState(nameRow("S2", "D2", "Side"));
  EXPECT_EQ(failure(rename("S2", "Side", "Side")), RemoteFailure::conflict);
  EXPECT_TRUE(rename("S2", "", "Side"));
}

TEST_F(LocalMCPNameTools, TheReturnedNameMustBeTheTrimmedNameAskedFor) {
  const struct {
    std::string name;
    std::string returned;
    std::optional<RemoteFailure> failure;
  } cases[] = {
      {"   ", namesState(nameRow("S1", "D1", "Studio")), std::nullopt},
      {"\u2003 \u3000", namesState(nameRow("S1", "D1", "whatever")), std::nullopt},
      {"Desk", namesState(nameRow("S1", "D1", "Desk")), std::nullopt},
      {"Desk", namesState(nameRow("S1", "D1", "Other")), RemoteFailure::indeterminate},
      {"Desk", namesState(nameRow("S1", "D1", " Desk")), RemoteFailure::indeterminate},
      {"Desk", namesState(nameRow("S1", "D9", "Desk")), RemoteFailure::indeterminate},
      {"Desk", namesState(nameRow("S2", "D1", "Desk")), RemoteFailure::conflict},
      {"Desk", namesState(R"({"screenID":"S1","displayUUID":"D1","name":"Desk","more":1})"),
       RemoteFailure::protocolError},
  };
  for (const auto& c : cases) {
    renamed = c.returned;
    EXPECT_EQ(failure(rename("S1", "Studio", c.name)), c.failure) << c.name << " " << c.returned;
  }
}

}  // namespace
}  // namespace tw::LocalMCPTools
