#include "dispatcher/agent_mode_action.hpp"

#include <gtest/gtest.h>

#include "dispatcher/testing_device_actions.hpp"
#include "remote/agent/remote_agent_mode_recovery.hpp"

namespace tw {
namespace {

using testing::DeviceActionTest;
using AgentModeAction = DeviceActionTest;
using Recovery = RemoteAgentModeRecovery;

TEST_F(AgentModeAction, ADisableReachesTheStopWhateverTheGateSays) {
  allowed_ = false;
  const RemoteCommand disable = command("setAgentMode", {{"enabled", false}});
  const auto clear = execute(disable);
  ASSERT_TRUE(clear) << clear.error();
  EXPECT_EQ(clear->at("state"), "inactive");
  EXPECT_EQ(clear->at("mode"), "panelSleep");

  // Panels that may still be dark make the stop's answer indeterminate.
  ASSERT_TRUE((Recovery{std::string(Recovery::required), {kDisplay}, std::nullopt}.save(
      directory_ / Recovery::fileName)));
  const auto dark = execute(disable);
  ASSERT_FALSE(dark);
  EXPECT_EQ(dark.error(), RemoteFailure::indeterminate);
  EXPECT_FALSE(leaseFolderMade()) << "a disable takes no permit";
}

TEST_F(AgentModeAction, AnEnabledGivenAsTextIsAProtocolError) {
  const auto refused = execute(command("setAgentMode", {{"enabled", "yes"}}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), RemoteFailure::protocolError);
  EXPECT_FALSE(leaseFolderMade());
}

}  // namespace
}  // namespace tw
