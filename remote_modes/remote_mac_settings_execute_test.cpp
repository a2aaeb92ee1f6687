#include <gtest/gtest.h>

#include "desk/desk_storage.hpp"
#include "platform/runtime/tasks/clock_sleep.hpp"
#include "remote_modes/remote_mac_settings.hpp"
#include "remote_modes/testing_remote_settings.hpp"

namespace tw {
namespace {

using testing::RemoteSettingsTest;
using Write = RemoteMacSettings::Write;
using WriteOutcome = QCoro::Task<Expected<RemoteMacSettings::Result, RemoteError>>;

class RemoteMacSettingsExecute : public RemoteSettingsTest {
 protected:
  // The model's transaction fields as one text, to compare them at a glance.
  std::string transactionState() {
    const QuorvaneModel& owner = model();
    return std::string(owner.remoteTransactionID ? "id " : "") + (owner.processingDeskRequest ? "processing " : "") +
           (owner.remoteProfileTarget ? "target " : "") + (owner.remoteCommitAdmission ? "admission " : "") +
           (owner.remoteNativeRequest ? "route" : "");
  }
};

TEST_F(RemoteMacSettingsExecute, ReadsNeedNoPermitAndNeverBindTheModel) {
  scriptInventory();
  DisplaySettingsInventory display;
  display.screenID = "D1/U1";
  display.displayUUID = "U1";
  inventories_ = {display};
  std::vector<std::string> seen;
  duringRead_ = [&] { seen.push_back(transactionState()); };
  model().busy = true;
  model().dirty = true;
  for (const char* action : {"displayNames", "layout", "textSize"}) {
    const auto result = run(action, context(), execution());
    EXPECT_TRUE(result) << action << ": " << (result ? "" : result.error().description());
    EXPECT_EQ(transactionState(), "") << action;
  }
  EXPECT_EQ(seen, std::vector<std::string>{""});
}

TEST_F(RemoteMacSettingsExecute, AWriteIsGatedByItsPermitTheModelAndItsToken) {
  const auto given = context();
  const auto control = execution();
  const auto proceed = [](Write) -> WriteOutcome { co_return RemoteMacSettings::Result{{"done", true}}; };

  EXPECT_EQ(failureOf(run("setLayout", given, control, std::nullopt, std::nullopt, proceed)), RemoteFailure::busy);
  EXPECT_EQ(transactionState(), "");

  // Every grant check passes; the missing token is found at the binding.
  EXPECT_EQ(failureOf(run("setLayout", given, ControlContext{}, permit(given), std::nullopt, proceed)),
            RemoteFailure::expired);
  EXPECT_EQ(transactionState(), "");

  // A transaction the model is bound to outside this executor.
  model().remoteTransactionID = std::string("11111111-2222-4333-8444-555555555555");
  EXPECT_EQ(failureOf(run("setLayout", given, control, permit(given), std::string("66666666-7777-4888-8999-000000000000"),
                          proceed)),
            RemoteFailure::expired);
  EXPECT_EQ(model().remoteTransactionID, "11111111-2222-4333-8444-555555555555");
  model().remoteTransactionID.reset();

  const auto done = run("setLayout", given, control, permit(given), std::nullopt, proceed);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->at("done"), true);
  EXPECT_EQ(transactionState(), "");
}

TEST_F(RemoteMacSettingsExecute, ASecondWriteWaitsForNoneWhileTheFirstIsBound) {
  const auto given = context();
  const auto first = execution();
  std::string during;
  const auto slow = [&](Write) -> WriteOutcome {
    during = transactionState();
    co_await platform::ClockSleep::forDuration(clock_, std::chrono::seconds(1));
    co_return RemoteMacSettings::Result{};
  };
  auto pending = start(RemoteMacSettings::execute(command("setLayout"), QPointer<QuorvaneModel>(&model()), given,
                                                  permit(given), directory_, std::nullopt, {}, first, {},
                                                  environment(slow)));
  drain();
  ASSERT_FALSE(*pending);
  EXPECT_EQ(during, "id processing target admission route");
  EXPECT_EQ(model().remoteTransactionID, first.token->id());

  const auto second = execution();
  EXPECT_EQ(failureOf(run("setDisplayName", given, second, permit(given), std::nullopt, slow)), RemoteFailure::busy);
  EXPECT_EQ(model().remoteTransactionID, first.token->id());

  ASSERT_TRUE(finish(pending, std::chrono::milliseconds(200)));
  EXPECT_TRUE(**pending);
  EXPECT_EQ(transactionState(), "");
}

TEST_F(RemoteMacSettingsExecute, AFailedWriteReleasesItsOwnTransactionButNotAJoinedOne) {
  const auto given = context();
  const auto control = execution();
  std::string during;
  const auto failing = [&](Write) -> WriteOutcome {
    during = transactionState();
    co_return Unexpected{RemoteError(RemoteFailure::conflict)};
  };
  EXPECT_EQ(failureOf(run("setTextSize", given, control, permit(given), std::nullopt, failing)),
            RemoteFailure::conflict);
  EXPECT_EQ(during, "id processing target admission route");
  EXPECT_EQ(transactionState(), "");

  // A write that joins leaves the transaction, and its own hooks, to the owner.
  model().remoteTransactionID = control.token->id();
  model().processingDeskRequest = true;
  model().remoteProfileTarget = *DeskStorage(model().storage).captureProfileTarget(model().profileName.get());
  EXPECT_EQ(failureOf(run("setTextSize", given, control, permit(given), control.token->id(), failing)),
            RemoteFailure::conflict);
  EXPECT_EQ(transactionState(), "id processing target admission route");
}

TEST_F(RemoteMacSettingsExecute, TheNativeRequestHookPassesOnlyThisWritesOwnLocalRequests) {
  const auto given = context();
  const auto control = execution();
  const auto stranger = execution();
  std::vector<std::string> sent;
  const RemoteMacSettings::NativeWrite nativeWrite =
      [&](RPCRequest request) -> QCoro::Task<Expected<RPCResponse, RemoteError>> {
    sent.push_back(request.operation);
    co_return RPCResponse{.ok = true};
  };
  struct Attempt {
    std::string address;
    std::string operation;
    bool ownContext;
    std::optional<RemoteFailure> failure;
  };
  const std::vector<Attempt> attempts = {
      {"", "applyLinks", true, RemoteFailure::forbidden},
      {"mac2.sim", "applyLocal", true, RemoteFailure::forbidden},
      {"", "applyLocal", false, RemoteFailure::expired},
      {"", "applyLocal", true, std::nullopt},
  };
  std::vector<std::optional<RemoteFailure>> outcomes;
  bool admitted = false;
  const auto hooked = [&](Write write) -> WriteOutcome {
    QuorvaneModel& owner = *write.owner;
    admitted = static_cast<bool>(owner.remoteCommitAdmission());
    for (const auto& attempt : attempts) {
      RPCRequest request;
      request.operation = attempt.operation;
      const auto route = owner.remoteNativeRequest;
      ControlContext caller = attempt.ownContext ? write.control : stranger;
      // Built apart from the co_await: temporaries inside an awaited
      // expression in a loop are mishandled by GCC 12.
      auto sending = route(attempt.address, std::move(request), std::move(caller));
      auto reply = co_await sending;
      outcomes.push_back(reply ? std::nullopt : reply.error().remoteFailure());
    }
    co_return RemoteMacSettings::Result{};
  };
  ASSERT_TRUE(run("setLayout", given, control, permit(given), std::nullopt, hooked, nativeWrite));
  EXPECT_TRUE(admitted);
  ASSERT_EQ(outcomes.size(), attempts.size());
  for (size_t i = 0; i < attempts.size(); ++i) {
    EXPECT_EQ(outcomes[i], attempts[i].failure) << attempts[i].address << " " << attempts[i].operation;
  }
  EXPECT_EQ(sent, std::vector<std::string>{"applyLocal"});
}

TEST_F(RemoteMacSettingsExecute, TheCommitHookRefusesOnceTheTokenCloses) {
  const auto given = context();
  auto begun = RemoteControlTaskScope::begin({});
  ASSERT_TRUE(begun);
  auto execution = std::make_optional(std::move(*begun));
  const auto control = execution->context();
  std::vector<bool> admissions;
  const auto closing = [&](Write write) -> WriteOutcome {
    admissions.push_back(static_cast<bool>(write.owner->remoteCommitAdmission()));
    execution.reset();  // the execution ends while its write is bound
    const auto admission = write.owner->remoteCommitAdmission();
    admissions.push_back(static_cast<bool>(admission));
    if (!admission) {
      EXPECT_EQ(admission.error().remoteFailure(), RemoteFailure::expired);
    }
    co_return RemoteMacSettings::Result{};
  };
  run("setLayout", given, control, permit(given), std::nullopt, closing);
  EXPECT_EQ(admissions, (std::vector<bool>{true, false}));
  EXPECT_EQ(transactionState(), "");
}

}  // namespace
}  // namespace tw
