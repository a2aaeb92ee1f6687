#include "dispatcher/input_actions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dispatcher/testing_device_actions.hpp"

namespace tw {
namespace {

using testing::DeviceActionTest;
using InputActions = DeviceActionTest;

const char* const kClickDisplay = "37D8832A-2D66-02CA-B9F7-8F30A301B230";

RemoteJSON::Object argumentsOf(std::string_view action) {
  if (action == "click") {
    return {{"displayUUID", kClickDisplay}, {"x", 0.5}, {"y", 0.5}, {"button", "left"}, {"count", 1}};
  }
  if (action == "scroll") return {{"deltaX", 3}, {"deltaY", -2}};
  if (action == "key") return {{"keyCode", 0}, {"modifiers", RemoteJSON::Value::array({"shift"})}};
  return {{"text", "a"}};
}

TEST_F(InputActions, ABusyGateRefusesEveryInputBeforeAnyPermit) {
  allowed_ = false;
  for (const char* action : {"click", "scroll", "key", "text"}) {
    const auto result = execute(command(action, argumentsOf(action)));
    ASSERT_FALSE(result) << action;
    EXPECT_EQ(result.error(), RemoteFailure::busy) << action;
  }
  EXPECT_FALSE(leaseFolderMade()) << "no permit was ever issued";
  EXPECT_TRUE(events().empty());
}

TEST_F(InputActions, PostedTextCarriesTheOriginTagAndEveryInputGivesItsLeaseBack) {
  const auto text = execute(command("text", {{"text", "안녕"}}));
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, (Dispatcher::Result{{"posted", true}}));
  const auto tag = RemoteInputOrigin::tag();
  ASSERT_TRUE(tag);
  const std::vector<json::Json> typed = events();
  ASSERT_FALSE(typed.empty());
  std::string written;
  for (const json::Json& event : typed) {
    EXPECT_EQ(event["userData"], *tag) << event.dump();
    if (event.contains("text")) written += event["text"].get<std::string>();
  }
  EXPECT_EQ(written, "안녕");
  EXPECT_TRUE(leaseFolderMade());
  EXPECT_TRUE(leaseFiles().empty());

  for (const char* action : {"click", "scroll", "key"}) {
    const auto posted = execute(command(action, argumentsOf(action)));
    ASSERT_TRUE(posted) << action << ": " << posted.error();
    EXPECT_EQ(*posted, (Dispatcher::Result{{"posted", true}})) << action;
    EXPECT_TRUE(leaseFiles().empty()) << action;
  }
}

TEST_F(InputActions, RefusalsOfThePostingComeBackUnchangedWithTheLeaseGone) {
  const auto still = execute(command("scroll", {{"deltaX", 0}, {"deltaY", 0}}));
  ASSERT_FALSE(still);
  EXPECT_EQ(still.error(), RemoteFailure::protocolError);
  EXPECT_TRUE(leaseFolderMade()) << "the refusal came after the permit";
  EXPECT_TRUE(leaseFiles().empty());

  ASSERT_EQ(sim({"console", "secure-input", "on"}), 0);
  const auto secure = execute(command("key", argumentsOf("key")));
  ASSERT_FALSE(secure);
  EXPECT_EQ(secure.error(), RemoteFailure::authenticationRequired);
  ASSERT_EQ(sim({"console", "secure-input", "off"}), 0);

  ASSERT_EQ(sim({"permissions", "set", kPostingBundle, "post", "off"}), 0);
  const auto unpermitted = execute(command("text", argumentsOf("text")));
  ASSERT_FALSE(unpermitted);
  EXPECT_EQ(unpermitted.error(), RemoteFailure::permissionRequired);

  // The permit covers the command's own arguments: one JSON cannot hold
  // fails it before anything is posted.
  ASSERT_EQ(sim({"permissions", "set", kPostingBundle, "post", "on"}), 0);
  const auto unwritable =
      execute(command("text", {{"text", "a"}, {"junk", std::numeric_limits<double>::quiet_NaN()}}));
  ASSERT_FALSE(unwritable);
  EXPECT_TRUE(leaseFiles().empty());
  EXPECT_TRUE(events().empty());
}

}  // namespace
}  // namespace tw
