#include <gtest/gtest.h>

#include "dispatcher/native_control_dispatcher.hpp"
#include "dispatcher/testing_publication.hpp"

namespace tw {
namespace {

using testing::PublicationTest;

// What an action saw of the owner while it ran.
struct Held {
  std::optional<std::string> transaction;
  std::optional<std::string> ownerTransaction;
  bool busy = false;
  bool processingDeskRequest = false;
  bool target = false;
  bool planned = false;
  std::optional<ModelError> commit;
};

class ApprovalFrame : public PublicationTest {
 protected:
  Dispatcher::Action recording() {
    return [this](Dispatcher::Execution& execution) -> QCoro::Task<Expected<Dispatcher::Result, RemoteError>> {
      QuorvaneModel& owner = *execution.owner();
      Held held{execution.transactionID(), owner.remoteTransactionID, owner.busy,
                owner.processingDeskRequest, owner.remoteProfileTarget.has_value(),
                execution.context.publicationPlan.has_value()};
      auto committed = owner.rememberProfile(std::nullopt, std::nullopt, std::nullopt, execution.control());
      if (!committed) held.commit = committed.error();
      held_ = std::move(held);
      co_return Dispatcher::Result{{"ran", true}};
    };
  }

  Result execute(const RemoteCommand& command, const RemoteExecutionContext& given) {
    auto running = dispatcher(recording());
    return run(running->execute(command, given));
  }

  void expectFree() const {
    EXPECT_FALSE(model_->remoteTransactionID);
    EXPECT_FALSE(model_->remoteProfileTarget);
    EXPECT_FALSE(model_->remoteCommitAdmission);
    EXPECT_FALSE(model_->remoteNativeRequest);
    EXPECT_FALSE(model_->busy);
    EXPECT_FALSE(model_->processingDeskRequest);
  }

  std::optional<Held> held_;
};

TEST_F(ApprovalFrame, HoldsTheTransactionForTheWholeExecutionAndGivesItBackAtTheExit) {
  const auto result = execute(setLayout(), grantedContext());
  ASSERT_TRUE(result) << result.error();
  ASSERT_TRUE(held_);
  ASSERT_TRUE(held_->transaction);
  EXPECT_EQ(held_->ownerTransaction, held_->transaction);
  EXPECT_TRUE(held_->busy);
  EXPECT_TRUE(held_->processingDeskRequest);
  EXPECT_TRUE(held_->target);
  EXPECT_TRUE(held_->planned) << "the action runs under the publication context";
  EXPECT_EQ(held_->commit, ModelError(RemoteFailure::busy)) << "desk commits are refused meanwhile";

  expectFree();
  EXPECT_EQ(exits_, (std::vector<std::string>{"transaction", "pending", "consent", "arbiter"}));
  EXPECT_TRUE(model_->rememberProfile(std::nullopt, std::nullopt, std::nullopt, {})) << "commits pass again";
}

TEST_F(ApprovalFrame, RunsTheAdmissionOnlyForCommandsThatNeedApproval) {
  // Without a grant: whatever needs approval is refused before it runs.
  const RemoteExecutionContext ungranted = grantedContext(std::nullopt);
  EXPECT_TRUE(execute(approval("setRotation", {{"change", {{"action", "saveBaseline"}}}}), ungranted));
  EXPECT_TRUE(execute(approval("setAgentMode", {{"enabled", false}}), ungranted));
  EXPECT_TRUE(execute(command("status"), ungranted));
  EXPECT_TRUE(routed_.empty());
  ASSERT_TRUE(held_);
  EXPECT_FALSE(held_->transaction);

  held_.reset();
  EXPECT_EQ(execute(rotate(), ungranted).error(), RemoteFailure::forbidden);
  EXPECT_EQ(execute(startAgentMode(), ungranted).error(), RemoteFailure::forbidden);
  EXPECT_FALSE(held_) << "the action never ran";
  expectFree();
}

TEST_F(ApprovalFrame, GivesTheTransactionBackWhenTheAdmissionFailsAfterTakingIt) {
  struct Case {
    const char* name;
    std::function<void()> change;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"the profile target cannot be captured",
       [this] { write("preferences.json", ""); }, "indeterminate"},
      {"the publication context fails",
       [this] { inventory_ = RPCResponse{.ok = false}; }, "indeterminate"},
      {"the context lapses while the helper answers",
       [this] { duringRead_ = [this](const std::string&) { *authorized_ = false; }; },
       "expired"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    each.change();
    const auto result = execute(setDisplay(), grantedContext());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), each.code);
    EXPECT_FALSE(held_);
    expectFree();
    std::filesystem::remove(std::filesystem::path(storage_) / "preferences.json");
    inventory_.reset();
    duringRead_ = nullptr;
    *authorized_ = true;
    exits_.clear();
  }
}

TEST_F(ApprovalFrame, LeavesATransactionTakenMeanwhileInPlace) {
  duringRead_ = [this](const std::string&) { model_->remoteTransactionID = "desk-request"; };
  EXPECT_EQ(execute(setDisplay(), grantedContext()).error(), RemoteFailure::expired);
  EXPECT_FALSE(held_);
  EXPECT_EQ(model_->remoteTransactionID, "desk-request");
  EXPECT_EQ(exits_, (std::vector<std::string>{"transaction", "pending", "consent", "arbiter"}));
}

}  // namespace
}  // namespace tw
