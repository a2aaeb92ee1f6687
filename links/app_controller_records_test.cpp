#include <gtest/gtest.h>

#include "base/json_coding.hpp"
#include "links/app_controller_reply.hpp"
#include "links/app_controller_request.hpp"

namespace tw {
namespace {

using Action = AppControllerRequest::Action;

TEST(AppControllerReplyCoding, RequiresSchemaAndPermissionFlagOnly) {
  EXPECT_FALSE(json::decode<AppControllerReply>(R"({"schema":1,"payload":"","error":"x"})"));
  EXPECT_FALSE(json::decode<AppControllerReply>(R"({"permissionRequired":false})"));
  const auto bare = json::decode<AppControllerReply>(R"({"schema":1,"permissionRequired":false})");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_FALSE(bare->payload);
  EXPECT_FALSE(bare->error);

  AppControllerReply reply;
  reply.payload = std::string("\0\xff bytes", 8);
  reply.permissionRequired = true;
  const std::string text = json::encode(reply);
  EXPECT_EQ(text, R"({"schema":1,"payload":"AP8gYnl0ZXM=","permissionRequired":true})");
  const auto back = json::decode<AppControllerReply>(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->payload, reply.payload);
}

TEST(AppControllerRequestCoding, ReadsPayloadsAndIgnoresUnknownKeys) {
  struct Case {
    const char* text;
    bool decodes;
    std::optional<std::string> payload;
  } cases[] = {
      {R"({"schema":1,"action":"localMCP","payload":null})", true, std::nullopt},
      {R"({"schema":1,"action":"localMCP","payload":""})", true, std::string()},
      {R"({"schema":1,"action":"localMCP","payload":"aGk=","extra":[1]})", true, std::string("hi")},
      {R"({"schema":1,"action":"localMCP","payload":"not base64!"})", false, std::nullopt},
      {R"({"schema":1,"action":"shutdown"})", false, std::nullopt},
      {R"({"schema":1})", false, std::nullopt},
      {R"({"action":"rpc"})", false, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto request = json::decode<AppControllerRequest>(c.text);
    ASSERT_EQ(bool(request), c.decodes) << c.text;
    if (request) {
      EXPECT_EQ(request->payload, c.payload) << c.text;
    }
  }
}

TEST(AppControllerRequestCoding, WritesEveryActionByItsTextAndLeavesAbsentFieldsOut) {
  AppControllerRequest request;
  request.action = Action::connectionsRead;
  request.prepareSettings = false;
  EXPECT_EQ(json::encode(request), R"({"schema":1,"action":"connectionsRead","prepareSettings":false})");
  for (const auto action :
       {Action::rpc, Action::authenticatedRPC, Action::connectionsRead, Action::connectionToggle, Action::localMCP}) {
    EXPECT_EQ(AppControllerRequest::actionNamed(AppControllerRequest::text(action)), action);
  }
}

TEST(AppControllerFrameBody, SplitsAtTheFirstLineFeedOnly) {
  const auto plain = AppControllerFrame::split("{}");
  EXPECT_EQ(plain.json, "{}");
  EXPECT_FALSE(plain.passwordPart);

  const auto empty = AppControllerFrame::split("{}\n");
  EXPECT_EQ(empty.json, "{}");
  EXPECT_EQ(empty.passwordPart, "");

  const auto password = AppControllerFrame::split("{}\npass\nword\n");
  EXPECT_EQ(password.json, "{}");
  EXPECT_EQ(password.passwordPart, "pass\nword\n");
}

}  // namespace
}  // namespace tw
