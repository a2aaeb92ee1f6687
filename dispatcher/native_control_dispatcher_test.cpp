#include "dispatcher/native_control_dispatcher.hpp"

#include <gtest/gtest.h>

#include "dispatcher/testing_dispatcher.hpp"
#include "remote/permits/remote_capture_buffer.hpp"

namespace tw::testing {
namespace {

using namespace std::chrono_literals;
using Execution = NativeControlDispatcher::Execution;
using Outcome = Expected<NativeControlDispatcher::Result, RemoteError>;

const std::vector<std::string> kWholeExit = {"lease", "transaction", "pending", "consent", "arbiter"};
const std::vector<std::string> kAdmittedExit = {"pending", "consent", "arbiter"};

TEST_F(DispatcherTest, AnswersStatusAndRefusesAnActionOutsideTheSchema) {
  auto dispatcher = this->dispatcher();
  const Outcome status = run(dispatcher->execute(command("status"), context()));
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(RemoteJSON::Value(*status).dump(), R"({"online":true})");
  const Outcome other = run(dispatcher->execute(command("reboot"), context()));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), RemoteFailure::unsupported);
  EXPECT_EQ(dispatcher->pending(), 0);
  EXPECT_FALSE(operationLockHeld());
}

TEST_F(DispatcherTest, TwoDispatchersShareOneArbiter) {
  auto broker = dispatcher(askingTheHelper());
  auto remote = dispatcher();
  auto first = start(broker->execute(command(), context("agent")));
  drain();
  ASSERT_EQ(helperRequests_, 1);
  ASSERT_FALSE(*first);

  const Outcome second = run(remote->execute(command(), context("controller")));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), RemoteFailure::busy);
  EXPECT_EQ(remote->pending(), 0);
  EXPECT_EQ(broker->pending(), 1);

  ASSERT_TRUE(finish(first, kHelperDelay));
  ASSERT_TRUE(**first) << (**first).error();
  EXPECT_EQ(RemoteJSON::Value(***first).dump(), R"({"replied":true})");
  EXPECT_FALSE(ControlExecutionArbiter::current());

  const Outcome next = run(remote->execute(command(), context("controller")));
  EXPECT_TRUE(next) << next.error();
}

// Each way admission can fail gives back exactly what it took.
TEST_F(DispatcherTest, AFailedAdmissionGivesBackWhatItTook) {
  struct Case {
    const char* name;
    std::function<void(NativeControlDispatcher&)> arrange;
    RemoteFailure failure;
    std::vector<std::string> exit;
  };
  std::optional<std::string> foreign;
  std::unique_ptr<RemoteLocalConsent> consent;
  const Case cases[] = {
      {"another execution is current",
       [&](NativeControlDispatcher&) { foreign = *ControlExecutionArbiter::enter(); }, RemoteFailure::busy, {}},
      {"a local consent runs",
       [&](NativeControlDispatcher&) {
         auto started = RemoteLocalConsent::start(directory_.string(), [this] { return console(); });
         ASSERT_TRUE(started) << started.error();
         consent = std::move(*started);
       },
       RemoteFailure::busy,
       {"arbiter"}},
      {"the authority is gone", [&](NativeControlDispatcher&) { authority_.reset(); }, RemoteFailure::offline,
       kAdmittedExit},
      {"the context is no longer authorised", [&](NativeControlDispatcher&) { *authorized_ = false; },
       RemoteFailure::expired, kAdmittedExit},
      {"the console changed", [&](NativeControlDispatcher&) { ASSERT_EQ(sim({"console", "lock"}), 0); },
       RemoteFailure::authenticationRequired, kAdmittedExit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto dispatcher = this->dispatcher();
    const auto admitted = context();
    c.arrange(*dispatcher);
    exits_.clear();
    const Outcome outcome = run(dispatcher->execute(command(), admitted));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), c.failure);
    EXPECT_EQ(exits_, c.exit);
    EXPECT_EQ(dispatcher->pending(), 0);
    EXPECT_EQ(ControlExecutionArbiter::current(), foreign);
    consent.reset();
    EXPECT_FALSE(operationLockHeld());

    if (foreign) ControlExecutionArbiter::leave(*std::exchange(foreign, std::nullopt));
    authority_ = "authority-1";
    *authorized_ = true;
    ASSERT_EQ(sim({"console", "unlock"}), 0);
    const Outcome next = run(dispatcher->execute(command(), context()));
    EXPECT_TRUE(next) << "the next execution is admitted: " << next.error();
  }
}

TEST_F(DispatcherTest, AStoppedDispatcherOrAGoneOwnerIsOffline) {
  auto dispatcher = this->dispatcher();
  run([](NativeControlDispatcher& d) -> QCoro::Task<Outcome> {
    co_await d.close();
    co_return Outcome(NativeControlDispatcher::Result{});
  }(*dispatcher));
  exits_.clear();
  const Outcome closed = run(dispatcher->execute(command(), context()));
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), RemoteFailure::offline);

  auto orphan = this->dispatcher();
  model_.reset();
  const Outcome ownerless = run(orphan->execute(command(), context()));
  ASSERT_FALSE(ownerless);
  EXPECT_EQ(ownerless.error(), RemoteFailure::offline);
  EXPECT_TRUE(exits_.empty()) << "nothing was taken";
  EXPECT_FALSE(ControlExecutionArbiter::current());
}

// A context that lapses while the action waits on the helper is refused at
// the action's next refresh, and the execution gives everything back.
TEST_F(DispatcherTest, ARefreshAfterAWaitSeesWhatChangedMeanwhile) {
  const std::pair<const char*, std::function<void()>> lapses[] = {
      {"console locked", [&] { ASSERT_EQ(sim({"console", "lock"}), 0); }},
      {"authority gone", [&] { authority_.reset(); }},
      {"no longer authorised", [&] { *authorized_ = false; }},
      {"additional authority refuses", [&] { *additionallyAllowed_ = false; }},
  };
  const RemoteFailure expected[] = {RemoteFailure::authenticationRequired, RemoteFailure::offline,
                                    RemoteFailure::expired, RemoteFailure::forbidden};
  for (size_t i = 0; i < std::size(lapses); ++i) {
    SCOPED_TRACE(lapses[i].first);
    auto dispatcher = this->dispatcher(askingTheHelper());
    exits_.clear();
    auto outcome = start(dispatcher->execute(command(), context()));
    drain();
    ASSERT_FALSE(*outcome) << "the action waits on the helper";
    lapses[i].second();
    ASSERT_TRUE(finish(outcome, kHelperDelay));
    ASSERT_FALSE(**outcome);
    EXPECT_EQ((**outcome).error(), expected[i]);
    EXPECT_EQ(exits_, kAdmittedExit);
    EXPECT_FALSE(operationLockHeld());

    ASSERT_EQ(sim({"console", "unlock"}), 0);
    authority_ = "authority-1";
    *authorized_ = true;
    *additionallyAllowed_ = true;
  }
}

TEST_F(DispatcherTest, TheControlTokenLivesExactlyAsLongAsTheExecution) {
  std::optional<ControlContext> kept;
  auto dispatcher = this->dispatcher([&](Execution& execution) -> QCoro::Task<Outcome> {
    kept = execution.control();
    EXPECT_TRUE(RemoteControlTaskScope::requireActive(execution.control()));
    co_return NativeControlDispatcher::Result{};
  });
  const Outcome done = run(dispatcher->execute(command(), context()));
  ASSERT_TRUE(done) << done.error();
  ASSERT_TRUE(kept && kept->token);
  const auto late = RemoteControlTaskScope::requireActive(*kept);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), RemoteFailure::expired);

  // Work of that ended execution cannot start another.
  exits_.clear();
  const Outcome nested = run(dispatcher->execute(command(), context(), *kept));
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error(), RemoteFailure::expired);
  EXPECT_TRUE(exits_.empty());
}

// An action that takes a lease and a transaction and then fails at its
// first, second or third wait: the exit always gives back the same five
// things in the same order, once each, and the failure leaves unchanged.
TEST_F(DispatcherTest, TheCommonExitRunsOnceInOrderWhereverTheActionFails) {
  for (int failing = 0; failing < 3; ++failing) {
    SCOPED_TRACE("failing at wait " + std::to_string(failing));
    // What the transaction's release saw: the steps before it done, the
    // ones after it not yet.
    bool leaseGoneAtTransaction = false;
    int64_t pendingAtTransaction = -1;
    bool arbiterAtTransaction = false;
    const RemoteError failure = RemoteError::Decoding{"failed at wait " + std::to_string(failing)};
    std::unique_ptr<NativeControlDispatcher> dispatcher;
    dispatcher = this->dispatcher([&, failing](Execution& execution) -> QCoro::Task<Outcome> {
      auto& leases = execution.leases();
      auto permit =
          leases.create(execution.context, "authority-1", leases.currentGeneration(execution.context.peer), "digest");
      if (!permit) co_return Unexpected{permit.error()};
      execution.recordPermit(permit->id);
      execution.holdTransaction([&] {
        leaseGoneAtTransaction = leaseFiles().empty();
        pendingAtTransaction = dispatcher->pending();
        arbiterAtTransaction = ControlExecutionArbiter::current().has_value();
      });
      for (int wait = 0; wait < 3; ++wait) {
        auto pause = platform::ClockSleep::forDuration(clock_, 1s);
        (void)co_await std::move(pause);
        if (wait == failing) co_return Unexpected{failure};
      }
      co_return NativeControlDispatcher::Result{};
    });
    exits_.clear();
    auto outcome = start(dispatcher->execute(command(), context()));
    drain();
    EXPECT_EQ(leaseFiles().size(), 1u);
    EXPECT_EQ(dispatcher->pending(), 1);
    ASSERT_TRUE(finish(outcome, 1s));
    ASSERT_FALSE(**outcome);
    EXPECT_EQ((**outcome).error(), failure);
    EXPECT_EQ(exits_, kWholeExit);
    EXPECT_TRUE(leaseGoneAtTransaction);
    EXPECT_EQ(pendingAtTransaction, 1);
    EXPECT_TRUE(arbiterAtTransaction);
    EXPECT_TRUE(leaseFiles().empty());
    EXPECT_EQ(dispatcher->pending(), 0);
    EXPECT_FALSE(operationLockHeld());
  }
}

TEST_F(DispatcherTest, CloseWaitsForTheRunningExecutionWhichFailsOfflineAtItsNextRefresh) {
  auto dispatcher = this->dispatcher(askingTheHelper());
  auto running = start(dispatcher->execute(command(), context()));
  drain();
  ASSERT_FALSE(*running);
  auto other = dispatcher->leases().create(context("peer-B"), "authority-1", dispatcher->leases().currentGeneration("peer-B"),
                                           "digest");
  ASSERT_TRUE(other) << other.error();
  ASSERT_EQ(leaseFiles().size(), 1u);
  ASSERT_FALSE(dispatcher->hasAgent());

  auto closed = start([](NativeControlDispatcher& d) -> QCoro::Task<bool> {
    co_await d.close();
    co_return true;
  }(*dispatcher));
  drain();
  EXPECT_FALSE(*closed) << "an execution still runs";
  EXPECT_TRUE(leaseFiles().empty()) << "every peer's leases are invalidated";
  EXPECT_EQ(dispatcher->captures().leaseCount(), 0u);
  ASSERT_TRUE(dispatcher->hasAgent());
  EXPECT_EQ(dispatcher->agent().state(), "inactive");

  const Outcome late = run(dispatcher->execute(command(), context()));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), RemoteFailure::offline);

  ASSERT_TRUE(finish(running, kHelperDelay));
  ASSERT_FALSE(**running);
  EXPECT_EQ((**running).error(), RemoteFailure::offline);
  ASSERT_TRUE(finish(closed, NativeControlDispatcher::closeStep));
  EXPECT_EQ(dispatcher->pending(), 0);
  EXPECT_TRUE(log_.messages.empty());
}

TEST_F(DispatcherTest, CloseGivesUpWaitingAfterTenSecondsAndTheExecutionStillEndsThroughItsExit) {
  helperDelay_ = std::chrono::hours(1);  // a helper that does not answer
  auto dispatcher = this->dispatcher(askingTheHelper());
  exits_.clear();
  auto running = start(dispatcher->execute(command(), context()));
  drain();
  const auto began = clock_.uptime();
  auto closed = start([](NativeControlDispatcher& d) -> QCoro::Task<bool> {
    co_await d.close();
    co_return true;
  }(*dispatcher));
  while (!*closed && clock_.uptime() - began < 11s) advance(1s);
  ASSERT_TRUE(*closed);
  EXPECT_EQ(clock_.uptime() - began, 10s);
  EXPECT_FALSE(*running);
  EXPECT_EQ(dispatcher->pending(), 1) << "the bound ends the wait, not the execution";
  EXPECT_TRUE(ControlExecutionArbiter::current());
  EXPECT_TRUE(operationLockHeld());
  ASSERT_EQ(log_.messages.size(), 1u);
  EXPECT_NE(log_.messages[0].find("1 executions still pending"), std::string::npos) << log_.messages[0];

  // The owner lets the dispatcher go; the execution ends on its own later.
  dispatcher.reset();
  EXPECT_TRUE(exits_.empty());
  helperGate_.cancel();
  drain();
  ASSERT_TRUE(*running);
  ASSERT_FALSE(**running);
  EXPECT_EQ((**running).error(), RemoteFailure::offline);
  EXPECT_EQ(exits_, kAdmittedExit);
  EXPECT_FALSE(ControlExecutionArbiter::current());
  EXPECT_FALSE(operationLockHeld());
}

TEST_F(DispatcherTest, TheAgentIsMadeOnFirstUseAndAsksForTheOwnerWhileBothLive) {
  auto dispatcher = this->dispatcher();
  EXPECT_FALSE(dispatcher->hasAgent());
  const auto local = dispatcher->agentLocal();
  EXPECT_TRUE(local());
  settings_->localAnswer = false;
  EXPECT_FALSE(local());
  settings_->localAnswer = true;
  dispatcher->agent();
  EXPECT_TRUE(dispatcher->hasAgent());

  dispatcher.reset();
  EXPECT_FALSE(local()) << "the dispatcher is gone";

  auto second = this->dispatcher();
  const auto secondLocal = second->agentLocal();
  EXPECT_TRUE(secondLocal());
  model_.reset();
  EXPECT_FALSE(secondLocal()) << "the owner is gone";
}

TEST(ControlStatusMenuTest, PassesTheMenusBusyAndAnAdmissionsOwnFailureOn) {
  EXPECT_EQ(ControlStatusMenu::remoteError(MonitorError(RemoteFailure::busy)), RemoteFailure::busy);
  const auto admission = ControlStatusMenu::monitorAdmission(
      []() -> Expected<void, RemoteError> { return Unexpected{RemoteError(RemoteFailure::expired)}; });
  const auto refused = admission();
  ASSERT_FALSE(refused);
  EXPECT_EQ(ControlStatusMenu::remoteError(refused.error()), RemoteFailure::expired);
  EXPECT_TRUE(ControlStatusMenu::monitorAdmission([]() -> Expected<void, RemoteError> { return {}; })());
  EXPECT_EQ(ControlStatusMenu::remoteError(MonitorError(QuorvaneError("no display"))), RemoteFailure::indeterminate);
}

}  // namespace
}  // namespace tw::testing
