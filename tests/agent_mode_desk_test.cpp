#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "dispatcher/testing_agent_mode_desk.hpp"

namespace tw {
namespace {

using testing::AgentModeDeskTest;
using AgentModeDesk = AgentModeDeskTest;
using Recovery = RemoteAgentModeRecovery;

TEST_F(AgentModeDesk, AnEnableAnswersTheStartsRecordAndKeepsOnlyTheWorkDisplaysPermit) {
  const auto started = execute(enable(300), agentContext());
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->at("state"), "active");
  EXPECT_EQ(started->at("mode"), "panelSleep");
  EXPECT_EQ(started->at("workDisplayUUID"), work_);
  EXPECT_TRUE(workDisplayListed());
  EXPECT_EQ(power(kLeftPanel), 2);
  EXPECT_EQ(power(kRightPanel), 2);

  // Both permits were live while the worker started; the common exit took
  // the first, the session keeps the one bound to its work display.
  const std::string second = forwardedPermit();
  ASSERT_FALSE(second.empty());
  ASSERT_EQ(leasesAtLaunch_.size(), 2u);
  EXPECT_NE(std::find(leasesAtLaunch_.begin(), leasesAtLaunch_.end(), second), leasesAtLaunch_.end());
  EXPECT_EQ(leaseFiles(), std::vector<std::string>{second});
  EXPECT_FALSE(model_->remoteTransactionID) << "the exit gave the transaction back";
  EXPECT_FALSE(model_->busy);

  const auto stopped = execute(approval("setAgentMode", {{"enabled", false}}), agentContext());
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(stopped->at("state"), "inactive");
  EXPECT_TRUE(leaseFiles().empty()) << "the session's permit goes with the session";
  EXPECT_FALSE(workDisplayListed());
  EXPECT_EQ(power(kLeftPanel), 1);
  EXPECT_EQ(power(kRightPanel), 1);
  EXPECT_EQ(marker().state, Recovery::clear);
}

TEST_F(AgentModeDesk, AFailedEnableLeavesNoLeaseAndNoTransaction) {
  struct Case {
    const char* name;
    std::function<void()> change;
    RemoteFailure failure;
  };
  const std::vector<Case> cases = {
      {"the panels may still be dark",
       [this] {
         ASSERT_TRUE((Recovery{std::string(Recovery::required), {kLeftPanel}, std::nullopt}.save(
             directory_ / Recovery::fileName)));
       },
       RemoteFailure::unsupported},
      {"the worker cannot be started", [this] { workerStarts_ = false; }, RemoteFailure::indeterminate},
      {"the worker refuses", [this] { workerAnswer_ = "rejected"; }, RemoteFailure::indeterminate},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    each.change();
    const auto failed = execute(enable(300), agentContext());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), each.failure);
    EXPECT_TRUE(leaseFolderMade()) << "a permit was issued";
    EXPECT_TRUE(leaseFiles().empty());
    EXPECT_FALSE(model_->remoteTransactionID);
    EXPECT_FALSE(model_->busy);
    EXPECT_FALSE(workDisplayListed());
    EXPECT_EQ(desk_->agent().state(), "inactive");

    ASSERT_TRUE(Recovery{}.save(directory_ / Recovery::fileName));
    workerStarts_ = true;
    workerAnswer_ = "active";
    desk_.reset();
  }
}

TEST_F(AgentModeDesk, ALeaseOutsideOneToThreeHundredWholeSecondsIsAProtocolErrorBeforeAnyPermit) {
  for (const RemoteJSON::Value& seconds : {RemoteJSON::Value(0), RemoteJSON::Value(301), RemoteJSON::Value(12.5),
                                           RemoteJSON::Value(true)}) {
    exits_.clear();
    const auto refused = execute(enable(seconds), agentContext());
    ASSERT_FALSE(refused) << seconds;
    EXPECT_EQ(refused.error(), RemoteFailure::protocolError) << seconds;
    // The admission passed and took the transaction before the lease was read.
    EXPECT_NE(std::find(exits_.begin(), exits_.end(), "transaction"), exits_.end()) << seconds;
    EXPECT_FALSE(leaseFolderMade()) << seconds;
    EXPECT_FALSE(model_->remoteTransactionID);
  }
}

TEST_F(AgentModeDesk, ALockWithTheGateClosedEndsAgentModeAndThenIsBusy) {
  const auto started = execute(enable(300), agentContext());
  ASSERT_TRUE(started) << started.error();
  ASSERT_EQ(power(kLeftPanel), 2);

  allowed_ = false;
  const auto locked = execute(mutation("lock", {}), context());
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), RemoteFailure::busy);
  EXPECT_EQ(power(kLeftPanel), 1) << "the panels are awake";
  EXPECT_EQ(power(kRightPanel), 1);
  EXPECT_FALSE(workDisplayListed());
  EXPECT_EQ(desk_->agent().state(), "inactive");
  EXPECT_EQ(marker().state, Recovery::clear);
  EXPECT_TRUE(leaseFiles().empty()) << "neither the session's permit nor one for the lock";
  EXPECT_EQ(console().state, RemoteConsoleScope::State::unlocked);
}

}  // namespace
}  // namespace tw
