#include "dispatcher/native_control_dispatcher.hpp"

#include <gtest/gtest.h>

#include "controller/model/quorvane_model.hpp"
#include "dispatcher/execution_release.hpp"
#include "dispatcher/testing_dispatcher.hpp"

namespace tw::testing {
namespace {

using namespace std::chrono_literals;
using Exit = NativeControlDispatcher::Execution::Exit;
using ExitOutcome = Expected<NativeControlDispatcher::Result, RemoteError>;

class DispatcherExitTest : public DispatcherTest {
 protected:
  // The fields of a remote transaction `id` on the owner.
  void installTransaction(const std::string& id) {
    model_->remoteTransactionID = id;
    model_->remoteNativeRequest = [](std::string, RPCRequest,
                                     ControlContext) -> QCoro::Task<Expected<RPCResponse, ModelError>> {
      co_return RPCResponse{.ok = true};
    };
    model_->remoteCommitAdmission = commitRefusal();
    model_->remoteProfileTarget = DeskProfileTarget{.name = "작업실"};
    model_->processingDeskRequest = true;
  }
};

// One row per kind of exit, each after a step forced to fail: the execution
// fails with that step's own error, and gives back what it took and only that.
TEST_F(DispatcherExitTest, EveryKindOfExitGivesBackExactlyWhatTheExecutionTook) {
  const struct {
    const char* name;
    Exit kind;
    bool raisesBusy;
    bool takenOver;  // another execution's transaction replaced this one's meanwhile
  } rows[] = {
      {"plain", Exit::plain, false, false},
      {"lease", Exit::lease, false, false},
      {"settings", Exit::settings, false, true},
      {"busy, raised here", Exit::busy, true, false},
      {"busy, raised here, transaction taken over", Exit::busy, true, true},
      {"busy, raised by another", Exit::busy, false, true},
      {"rollback", Exit::rollback, true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    model_->busy = !row.raisesBusy;  // raised by someone else: it stays
    std::optional<std::string> own;
    size_t leasesDuring = 0;
    const Exit kind = row.kind;
    const bool raisesBusy = row.raisesBusy;
    const bool takenOver = row.takenOver;
    auto dispatcher = this->dispatcher([&](Dispatcher::Execution& execution) -> QCoro::Task<ExitOutcome> {
      // Named first: GCC 12 cannot build a braced argument inside co_await.
      RemoteJSON::Object args{{"x", 1}};
      auto issuing = execution.permit(std::move(args), false);
      auto issued = co_await issuing;
      if (!issued) co_return Unexpected{issued.error()};
      leasesDuring = leaseFiles().size();
      own = execution.control().token->id();
      installTransaction(*own);
      execution.holdRemoteTransaction(*own);
      if (raisesBusy) execution.raiseBusy();
      if (kind == Exit::rollback) execution.acceptPreview("PREVIEW-1");
      if (takenOver) installTransaction("ANOTHER");
      // The step that fails: an awaited helper request.
      auto asking = execution.owner()->rpc("", RPCRequest{.operation = "fail-me"}, execution.control());
      auto asked = co_await asking;
      (void)asked;
      auto exiting = execution.exit(kind, RemoteError(RemoteFailure::conflict));
      const RemoteError failed = co_await exiting;
      co_return Unexpected{failed};
    });
    answers_[""] = [](std::string, RPCRequest) -> QCoro::Task<Expected<RPCResponse, ModelError>> {
      co_return Unexpected{ModelError(QuorvaneError("helper gone"))};
    };
    const ExitOutcome outcome = run(dispatcher->execute(command("lock"), context()));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), RemoteFailure::conflict);
    EXPECT_EQ(leasesDuring, 1u);
    EXPECT_TRUE(leaseFiles().empty());
    EXPECT_EQ(dispatcher->pending(), 0);
    EXPECT_FALSE(ControlExecutionArbiter::current());
    if (row.takenOver) {
      EXPECT_EQ(model_->remoteTransactionID, "ANOTHER");
      EXPECT_TRUE(model_->remoteCommitAdmission);
      EXPECT_TRUE(model_->processingDeskRequest);
    } else {
      EXPECT_FALSE(model_->remoteTransactionID);
      EXPECT_FALSE(model_->remoteCommitAdmission);
      EXPECT_FALSE(model_->processingDeskRequest);
    }
    // Busy goes with this execution's own transaction; otherwise only when raised here.
    EXPECT_EQ(model_->busy.get(), row.takenOver && !row.raisesBusy);
    model_->remoteTransactionID.reset();
    model_->busy = false;
  }
}

TEST_F(DispatcherExitTest, AFailedFinalizeEndsAsItselfAfterOneIgnoredCancelOfThePreview) {
  answers_[""] = [](std::string, RPCRequest request) -> QCoro::Task<Expected<RPCResponse, ModelError>> {
    if (request.operation == "cancelDisplaySettings") co_return Unexpected{ModelError(QuorvaneError("cancel failed"))};
    co_return Unexpected{ModelError(RemoteFailure::conflict)};
  };
  auto dispatcher = this->dispatcher([&](Dispatcher::Execution& execution) -> QCoro::Task<ExitOutcome> {
    const std::string own = execution.control().token->id();
    installTransaction(own);
    execution.holdRemoteTransaction(own);
    execution.raiseBusy();
    execution.acceptPreview("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    routed_.clear();
    auto finalizing = execution.owner()->rpc(
        "", RPCRequest{.operation = "finalizeDisplaySettings", .token = "6F9619FF-8B86-D011-B42D-00C04FC964FF"},
        execution.control());
    auto finalized = co_await finalizing;
    const RemoteError failure =
        finalized ? RemoteError(RemoteFailure::indeterminate) : RemoteError(*finalized.error().remoteFailure());
    auto exiting = execution.exit(Exit::rollback, failure);
    const RemoteError failed = co_await exiting;
    co_return Unexpected{failed};
  });
  // A command outside the approval path, which would need a shared grant:
  // the scripted action plays the display change's finalize itself.
  const ExitOutcome outcome = run(dispatcher->execute(command("lock"), context()));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), RemoteFailure::conflict);

  ASSERT_EQ(routed_.size(), 2u);
  EXPECT_EQ(routed_[0].second.operation, "finalizeDisplaySettings");
  json::Json cancel = routed_[1].second.toJson();
  cancel.erase("protocolVersion");  // the routing stamps every request
  EXPECT_EQ(cancel, json::Json::parse(R"({"operation":"cancelDisplaySettings",
      "token":"6F9619FF-8B86-D011-B42D-00C04FC964FF"})"));
  EXPECT_FALSE(model_->busy.get());
  EXPECT_FALSE(model_->remoteTransactionID);
}

TEST_F(DispatcherExitTest, TheClosuresHoldTheDispatcherWeakly) {
  RemoteAgentModeController::ReleasePermit releasePermit;
  RemoteAgentModeController::PostAllocationPermit postAllocationPermit;
  RemoteMacSettingsInterface::NativeWrite nativeWrite;
  std::optional<RemoteNativePermit> own;
  platform::CancellationToken gate;
  auto dispatcher = this->dispatcher([&](Dispatcher::Execution& execution) -> QCoro::Task<ExitOutcome> {
    RemoteJSON::Object args{{"seconds", 60}};
    auto issuing = execution.permit(std::move(args), false);
    auto issued = co_await issuing;
    if (!issued) co_return Unexpected{issued.error()};
    own = *issued;
    releasePermit = execution.releasePermit();
    postAllocationPermit = execution.postAllocationPermit();
    nativeWrite = execution.settingsNativeWrite();
    const bool slept = co_await platform::ClockSleep::forDuration(clock_, 1h, gate);
    (void)slept;
    co_return Dispatcher::Result{{"done", true}};
  });
  model_->remoteProfileTarget = DeskProfileTarget{.name = "작업실"};
  auto outcome = start(dispatcher->execute(command("setAgentMode"), context()));
  drain();
  ASSERT_TRUE(own);

  // While the dispatcher lives: a further permit for the command's
  // arguments, with the profile guard, and its lease removed on request.
  auto further = start(postAllocationPermit(context()));
  drain();
  ASSERT_TRUE(*further && **further) << (**further).error();
  EXPECT_TRUE((**further)->profileGuard);
  EXPECT_EQ(leaseFiles().size(), 2u);
  releasePermit((**further)->id);
  EXPECT_EQ(leaseFiles(), std::vector<std::string>{own->id});

  // Once it is let go, while its execution still runs: nothing is removed
  // and nothing is issued or written.
  dispatcher.reset();
  releasePermit(own->id);
  EXPECT_EQ(leaseFiles(), std::vector<std::string>{own->id});
  auto refused = start(postAllocationPermit(context()));
  auto unwritten = start(nativeWrite(RPCRequest{.operation = "previewDisplaySettings"}));
  drain();
  ASSERT_TRUE(*refused && *unwritten);
  EXPECT_EQ((**refused).error(), RemoteFailure::offline);
  EXPECT_EQ((**unwritten).error(), RemoteFailure::offline);
  EXPECT_EQ(leaseFiles(), std::vector<std::string>{own->id});

  // The execution still ends through its own exit, which removes its lease.
  gate.cancel();
  drain();
  ASSERT_TRUE(*outcome && **outcome) << (**outcome).error();
  EXPECT_TRUE(leaseFiles().empty());
}

}  // namespace
}  // namespace tw::testing
