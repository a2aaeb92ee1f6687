#include "dispatcher/desk_settings_actions.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "controller/model/quorvane_model.hpp"
#include "dispatcher/testing_desk_settings.hpp"
#include "dispatcher/testing_publication.hpp"

namespace tw::testing {
namespace {

class DeskSettingsActionsTest : public PublicationTest {
 protected:
  Result execute(const RemoteCommand& command, const RemoteExecutionContext& given, bool allowed = true) {
    auto dispatcher = dispatcherWith(bridge_, allowed);
    return run(dispatcher->execute(command, given));
  }

  void expectNothingHeld() const {
    EXPECT_TRUE(leaseFiles().empty());
    EXPECT_FALSE(model_->remoteTransactionID);
    EXPECT_FALSE(model_->busy.get());
    EXPECT_FALSE(model_->processingDeskRequest);
  }

  std::shared_ptr<FakeSettingsBridge> bridge_ = std::make_shared<FakeSettingsBridge>();
};

TEST_F(DeskSettingsActionsTest, AReadRunsWhenWritesAreNotAllowedAndTakesNoPermit) {
  const Result result = execute(command("layout"), context(), false);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, bridge_->answer);
  ASSERT_EQ(bridge_->calls.size(), 1u);
  const auto& call = bridge_->calls[0];
  EXPECT_EQ(call.command.action, "layout");
  EXPECT_EQ(call.context.peer, "peer-A");
  EXPECT_FALSE(call.permit);
  EXPECT_EQ(call.leasesDuring, 0u);
  EXPECT_EQ(call.directory, directory_);
  EXPECT_FALSE(call.inheritedTransaction);
  EXPECT_TRUE(leaseFiles().empty());
}

TEST_F(DeskSettingsActionsTest, AWriteThatIsNotAllowedIsBusyBeforeAnyPermit) {
  // Under the transaction, which the approval admission took, and without one.
  const struct {
    const char* name;
    RemoteCommand command;
    bool granted;
  } rows[] = {
      {"setLayout", setLayout(), true},
      {"setDisplayName", approval("setDisplayName", {{"screenID", screenID(0)}, {"name", "왼쪽"}}), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    exits_.clear();
    const Result result = execute(row.command, row.granted ? grantedContext() : context(), false);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), RemoteFailure::busy);
    EXPECT_TRUE(bridge_->calls.empty());
    EXPECT_EQ(std::count(exits_.begin(), exits_.end(), "lease"), 0) << "no permit was issued";
    expectNothingHeld();
  }
}

TEST_F(DeskSettingsActionsTest, AWriteUnderTheTransactionHandsItToTheBridgeWithTheDeskNoLongerBusy) {
  const Result result = execute(setSize("setTextSize"), grantedContext());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, bridge_->answer);
  ASSERT_EQ(bridge_->calls.size(), 1u);
  const auto& call = bridge_->calls[0];
  ASSERT_TRUE(call.inheritedTransaction);
  EXPECT_EQ(call.inheritedTransaction, call.ownerTransaction) << "the transaction the execution holds";
  EXPECT_FALSE(call.ownerBusy);
  ASSERT_TRUE(call.permit);
  EXPECT_EQ(call.leasesDuring, 1u);
  EXPECT_TRUE(call.context.publicationPlan) << "the bridge works under the publication context";
  expectNothingHeld();
}

TEST_F(DeskSettingsActionsTest, AFailingBridgeLeavesNoLeaseAndNoTransaction) {
  bridge_->failure = RemoteError(RemoteFailure::conflict);
  const Result result = execute(setSize("setIndividualSize"), grantedContext());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), RemoteFailure::conflict);
  ASSERT_EQ(bridge_->calls.size(), 1u);
  EXPECT_EQ(bridge_->calls[0].leasesDuring, 1u);
  expectNothingHeld();
}

}  // namespace
}  // namespace tw::testing
