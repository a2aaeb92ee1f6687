#pragma once

// Dispatchers for one test: an owner model on a simulated Mac of its own,
// a control directory of the test, the simulated console, a clock that moves
// only when the test moves it, a helper whose replies the test holds back,
// and a record of every step of the common exits.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controller/model/testing_model.hpp"
#include "dispatcher/control_execution_arbiter.hpp"
#include "dispatcher/native_control_dispatcher.hpp"
#include "platform/mac/services/log.hpp"
#include "platform/runtime/clock/unix_seconds.hpp"
#include "platform/runtime/files/lock_file.hpp"
#include "platform/runtime/tasks/cancellation_token.hpp"
#include "platform/runtime/tasks/clock_sleep.hpp"
#include "platform/sim/security/sim_console.hpp"
#include "remote/permits/remote_native_console.hpp"

namespace tw::testing {

// Settings whose answers the test sets.
class ScriptedMacSettings final : public RemoteMacSettingsInterface {
 public:
  bool local(QuorvaneModel&) const override { return localAnswer; }
  bool namesLocal(QuorvaneModel&) const override { return localAnswer; }
  bool available(QuorvaneModel&, const std::optional<std::string>&, const std::optional<std::string>&) const override {
    return localAnswer;
  }
  // Records each shared-grant check as the action and its fields, and
  // answers `sharedAnswer`.
  Expected<void, RemoteError> requireShared(QuorvaneModel&, const RemoteExecutionContext&, const std::string& action,
                                            const std::set<std::string>& fields) const override {
    std::string call = action;
    for (const auto& field : fields) call += " " + field;
    sharedChecks.push_back(call);
    return sharedAnswer;
  }
  RemoteSharedControlAdapter adapter(QuorvaneModel&) const override {
    return RemoteSharedControlAdapter{[] { return RemoteSharedMembership{}; }};
  }
  QCoro::Task<Expected<RemoteJSON::Object, RemoteError>> execute(RemoteCommand, QPointer<QuorvaneModel>,
                                                                 RemoteExecutionContext,
                                                                 std::optional<RemoteNativePermit>,
                                                                 std::filesystem::path, std::optional<std::string>,
                                                                 NativeWrite, ControlContext,
                                                                 platform::TaskContext) const override {
    co_return RemoteJSON::Object{};
  }

  bool localAnswer = true;
  mutable std::vector<std::string> sharedChecks;
  Expected<void, RemoteError> sharedAnswer;
};

// Keeps what is written to the log.
class RecordingLog final : public platform::Log {
 public:
  void write(std::string_view, std::string_view, platform::LogLevel, std::string_view message) override {
    messages.emplace_back(message);
  }
  std::vector<std::string> messages;
};

class DispatcherTest : public ModelTest {
 protected:
  using Dispatcher = NativeControlDispatcher;
  using Result = Expected<Dispatcher::Result, RemoteError>;

  static constexpr int64_t kNow = 1'800'000'000;
  // How long the scripted helper takes to answer.
  static constexpr std::chrono::seconds kHelperDelay{5};

  void SetUp() override {
    ModelTest::SetUp();
    clock_.setWall(std::chrono::seconds(kNow));
    clock_.advance(std::chrono::seconds(1000));
    directory_ = std::filesystem::path(root_.path().toStdString()) / "control";
    ASSERT_TRUE(console().permitsGUI()) << "the simulated Mac's console must permit GUI work";
    // A consent that came and went leaves the generation that leases are bound to.
    auto consent = RemoteLocalConsent::start(directory_.string(), [this] { return console(); });
    ASSERT_TRUE(consent) << consent.error();
    (*consent)->finish();
    generation_ = RemoteLocalConsent::generation(directory_.string());
    ASSERT_TRUE(generation_);
    answers_[""] = [this](std::string, RPCRequest) -> QCoro::Task<Expected<RPCResponse, ModelError>> {
      ++helperRequests_;
      auto reply = platform::ClockSleep::forDuration(clock_, helperDelay_, helperGate_);
      (void)co_await std::move(reply);  // a gate let go answers at once
      co_return RPCResponse{.ok = true};
    };
    make();
  }

  void TearDown() override {
    // Whatever still waits on the helper is answered, and ends, before the
    // model and the clock go.
    helperGate_.cancel();
    drain();
    ModelTest::TearDown();
    EXPECT_FALSE(ControlExecutionArbiter::current()) << "an execution left the arbiter held";
  }

  RemoteConsoleScope console() const {
    return RemoteNativeConsole::current(platform::sim::SimConsole(platform::sim::SimHome(home_)));
  }
  int sim(std::vector<std::string> words) const {
    words.insert(words.end(), {"--home", home_, "--quiet"});
    return platform::sim::runCommand(words).exit;
  }

  Dispatcher::Environment environment(Dispatcher::Action action = {}) {
    Dispatcher::Environment environment;
    environment.directory = directory_;
    environment.clock = &clock_;
    environment.console = [this] { return console(); };
    environment.log = &log_;
    environment.action = std::move(action);
    RemoteAgentModeController::Environment agent;
    agent.panels.directory = directory_;
    agent.panels.clock = &clock_;
    agent.panels.currentConsole = [this] { return console(); };
    environment.agent = std::move(agent);
    environment.exitTrace = [this](std::string_view step) { exits_.emplace_back(step); };
    return environment;
  }

  std::unique_ptr<Dispatcher> dispatcher(Dispatcher::Action action = {}) {
    return std::make_unique<Dispatcher>(
        QPointer<QuorvaneModel>(model_.get()), [] { return true; },
        [this](const RemoteExecutionContext&) { return authority_; },
        [] { return std::optional<ControlStatusMenu>(); }, std::nullopt, settings_, environment(std::move(action)));
  }

  RemoteExecutionContext context(const std::string& peer = "peer-A") {
    RemoteExecutionContext context;
    context.peer = peer;
    context.scope = console();
    context.expiresAt = platform::unixSeconds(clock_) + 300;
    context.stillAuthorized = [authorized = authorized_]() -> QCoro::Task<bool> { co_return *authorized; };
    context.additionalAuthority = [allowed = additionallyAllowed_]() -> QCoro::Task<bool> { co_return *allowed; };
    context.consentGeneration = generation_;
    context.clock = &clock_;
    return context;
  }

  static RemoteCommand command(std::string action = "status") {
    RemoteCommand command;
    command.action = std::move(action);
    return command;
  }
  // A command that changes this Mac, as a caller sends one.
  static RemoteCommand mutation(std::string action, RemoteJSON::Object arguments) {
    RemoteCommand change = command(std::move(action));
    change.arguments = std::move(arguments);
    change.mutation = true;
    change.operationId = "op-1";
    return change;
  }

  // A dispatcher whose desk settings are `settings` and whose gate answers `allowed`.
  std::unique_ptr<Dispatcher> dispatcherWith(std::shared_ptr<const RemoteMacSettingsInterface> settings,
                                             bool allowed = true) {
    return std::make_unique<Dispatcher>(
        QPointer<QuorvaneModel>(model_.get()), [allowed] { return allowed; },
        [this](const RemoteExecutionContext&) { return authority_; },
        [] { return std::optional<ControlStatusMenu>(); }, std::nullopt, std::move(settings), environment());
  }

  // An action that asks the helper once, then refreshes its context before
  // it would act, and answers {"replied": true}.
  Dispatcher::Action askingTheHelper() {
    return [](Dispatcher::Execution& execution) -> QCoro::Task<Expected<Dispatcher::Result, RemoteError>> {
      QPointer<QuorvaneModel> owner = execution.owner();
      auto asking = owner->rpc(std::string(), RPCRequest{.operation = "snapshot"}, execution.control());
      auto reply = co_await std::move(asking);
      if (!reply) co_return Unexpected{RemoteError(RemoteFailure::offline)};
      auto refreshed = co_await execution.current(execution.context);
      if (!refreshed) co_return Unexpected{refreshed.error()};
      co_return Dispatcher::Result{{"replied", true}};
    };
  }

  Result run(QCoro::Task<Result> task) {
    auto result = start(std::move(task));
    drain();
    EXPECT_TRUE(result->has_value()) << "the execution did not end";
    return result->has_value() ? std::move(**result) : Result(Unexpected{RemoteError(RemoteFailure::indeterminate)});
  }

  // Runs the loop until `task` ends, for actions whose work answers from a
  // thread or queue of its own. The limit only guards against a hang.
  Result finished(QCoro::Task<Result> task) {
    auto result = start(std::move(task));
    EXPECT_TRUE(spinUntil([&] { return result->has_value(); }, 30'000)) << "the execution did not end";
    drain();
    return result->has_value() ? std::move(**result) : Result(Unexpected{RemoteError(RemoteFailure::indeterminate)});
  }

  // Whether some execution still holds the GUI operation lock (shared).
  bool operationLockHeld() const {
    auto lock = platform::LockFile::acquire((directory_ / RemoteLocalConsent::operationLockName).string(),
                                            platform::LockMode::exclusive, platform::LockWait::tryOnce);
    return !lock;
  }
  std::vector<std::string> leaseFiles() const {
    std::vector<std::string> names;
    const auto folder = directory_ / RemoteNativePermit::leasesFolder;
    if (!std::filesystem::exists(folder)) return names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
  }

  std::filesystem::path directory_;
  std::optional<std::string> generation_;
  std::optional<std::string> authority_ = "authority-1";
  std::shared_ptr<bool> authorized_ = std::make_shared<bool>(true);
  std::shared_ptr<bool> additionallyAllowed_ = std::make_shared<bool>(true);
  std::shared_ptr<ScriptedMacSettings> settings_ = std::make_shared<ScriptedMacSettings>();
  std::chrono::nanoseconds helperDelay_ = kHelperDelay;
  platform::CancellationToken helperGate_;
  int helperRequests_ = 0;
  RecordingLog log_;
  std::vector<std::string> exits_;
};

}  // namespace tw::testing
