#include "app/common/app_login_item.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/common/task_handle.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"

namespace tw {
namespace {

using Role = AppLoginItem::Role;
using Status = AppLoginItem::Status;
using Outcome = AppLoginItem::Outcome;

std::string roleName(Role role) {
  switch (role) {
    case Role::launcher:
      return "launcher";
    case Role::legacyMain:
      return "legacyMain";
    case Role::legacyBackground:
      return "legacyBackground";
  }
  return "?";
}

// Substitute platform operations: statuses per role, what registering and
// unregistering change, failures to inject, and every call in order.
struct FakeLoginPlatform {
  std::map<Role, Status> statuses{{Role::launcher, Status::notRegistered},
                                  {Role::legacyMain, Status::notRegistered},
                                  {Role::legacyBackground, Status::notRegistered}};
  Status afterRegister = Status::enabled;
  std::optional<std::string> registerError;
  std::map<Role, std::string> unregisterErrors;
  std::optional<std::string> stopError;
  std::optional<std::string> restartError;
  // When set, unregister waits for it before it answers.
  std::optional<TaskHandle> gate;
  std::vector<std::string> calls;

  static Outcome failing(const std::optional<std::string>& error) {
    if (error) return Unexpected{QuorvaneError(*error)};
    return {};
  }

  static QCoro::Task<Outcome> unregisterCall(std::shared_ptr<FakeLoginPlatform> self, Role role) {
    self->calls.push_back("unregister(" + roleName(role) + ")");
    if (self->gate) {
      auto waiting = self->gate->done();
      co_await waiting;
    }
    // An injected error answers one call.
    if (const auto error = self->unregisterErrors.find(role); error != self->unregisterErrors.end()) {
      QuorvaneError failure(error->second);
      self->unregisterErrors.erase(error);
      co_return Unexpected{std::move(failure)};
    }
    self->statuses[role] = Status::notRegistered;
    co_return Outcome{};
  }
  static QCoro::Task<Outcome> stopCall(std::shared_ptr<FakeLoginPlatform> self) {
    self->calls.push_back("stopLegacyController");
    co_return failing(self->stopError);
  }
  static QCoro::Task<Outcome> restartCall(std::shared_ptr<FakeLoginPlatform> self) {
    self->calls.push_back("restartController");
    co_return failing(self->restartError);
  }

  static AppLoginItem::Hooks hooks(const std::shared_ptr<FakeLoginPlatform>& self) {
    AppLoginItem::Hooks hooks;
    hooks.status = [self](Role role) { return self->statuses[role]; };
    hooks.registerLauncher = [self] {
      self->calls.push_back("register");
      if (self->registerError) return failing(self->registerError);
      self->statuses[Role::launcher] = self->afterRegister;
      return Outcome{};
    };
    hooks.unregister = [self](Role role) { return unregisterCall(self, role); };
    hooks.stopLegacyController = [self] { return stopCall(self); };
    hooks.restartController = [self] { return restartCall(self); };
    return hooks;
  }
};

class AppLoginItemTest : public testing::EventLoopTest {
 protected:
  std::shared_ptr<FakeLoginPlatform> fake = std::make_shared<FakeLoginPlatform>();

  Outcome run(QCoro::Task<Outcome> task) {
    auto result = start(std::move(task));
    EXPECT_TRUE(finish(result, std::chrono::milliseconds(100)));
    return result->value_or(Outcome{});
  }
  // True once `finishPendingOperation`, started now, has returned.
  static std::shared_ptr<bool> whenQuiet() {
    auto quiet = std::make_shared<bool>(false);
    [](std::shared_ptr<bool> done) -> QCoro::Task<> {
      auto finishing = AppLoginItem::finishPendingOperation();
      co_await finishing;
      *done = true;
    }(quiet);
    return quiet;
  }
  Outcome update(bool enabled) { return run(AppLoginItem::update(enabled, FakeLoginPlatform::hooks(fake))); }
};

std::string errorOf(const Outcome& outcome) { return outcome ? "" : outcome.error().message; }

TEST_F(AppLoginItemTest, TheMigrationCallsTheHooksInOrder) {
  struct Case {
    const char* name;
    bool enabled;
    std::map<Role, Status> statuses;
    Status afterRegister;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"nothing registered, enabling", true, {}, Status::enabled, {"register"}},
      {"nothing registered, disabling", false, {}, Status::enabled, {}},
      {"both legacy items enabled",
       true,
       {{Role::legacyMain, Status::enabled}, {Role::legacyBackground, Status::enabled}},
       Status::enabled,
       {"register", "stopLegacyController", "unregister(legacyBackground)", "unregister(legacyMain)",
        "restartController"}},
      {"launcher waits for approval",
       true,
       {{Role::legacyMain, Status::enabled}, {Role::legacyBackground, Status::enabled}},
       Status::requiresApproval,
       {"register"}},
      {"only the launcher, disabling", false, {{Role::launcher, Status::enabled}}, Status::enabled,
       {"unregister(launcher)"}},
      {"an enabled launcher is not registered again", true, {{Role::launcher, Status::enabled}}, Status::enabled, {}},
      {"a waiting legacy item is moved too",
       false,
       {{Role::legacyBackground, Status::requiresApproval}, {Role::launcher, Status::requiresApproval}},
       Status::enabled,
       {"stopLegacyController", "unregister(legacyBackground)", "unregister(launcher)", "restartController"}},
  };
  for (const auto& c : cases) {
    fake = std::make_shared<FakeLoginPlatform>();
    for (const auto& [role, status] : c.statuses) fake->statuses[role] = status;
    fake->afterRegister = c.afterRegister;
    EXPECT_EQ(errorOf(update(c.enabled)), "") << c.name;
    EXPECT_EQ(fake->calls, c.calls) << c.name;
  }
}

TEST_F(AppLoginItemTest, FailuresStartAStoppedAgentAgainAndTheRestartErrorWins) {
  struct Case {
    const char* name;
    std::map<Role, Status> statuses;
    std::function<void(FakeLoginPlatform&)> inject;
    std::string error;
    std::vector<std::string> calls;
  };
  const std::map<Role, Status> bothLegacy = {{Role::launcher, Status::enabled},
                                             {Role::legacyMain, Status::enabled},
                                             {Role::legacyBackground, Status::enabled}};
  const std::vector<Case> cases = {
      {"register refused", {{Role::legacyMain, Status::enabled}},
       [](FakeLoginPlatform& f) { f.registerError = "R"; }, "R", {"register"}},
      {"legacyMain refuses, no agent stopped", {{Role::launcher, Status::enabled}, {Role::legacyMain, Status::enabled}},
       [](FakeLoginPlatform& f) { f.unregisterErrors[Role::legacyMain] = "U"; }, "U", {"unregister(legacyMain)"}},
      {"legacyMain refuses after the agent stopped", bothLegacy,
       [](FakeLoginPlatform& f) { f.unregisterErrors[Role::legacyMain] = "U"; }, "U",
       {"stopLegacyController", "unregister(legacyBackground)", "unregister(legacyMain)", "restartController"}},
      {"the restart fails too", bothLegacy,
       [](FakeLoginPlatform& f) {
         f.unregisterErrors[Role::legacyBackground] = "U";
         f.restartError = "S";
       },
       "S", {"stopLegacyController", "unregister(legacyBackground)", "restartController"}},
      {"the agent does not stop", bothLegacy, [](FakeLoginPlatform& f) { f.stopError = "B"; }, "B",
       {"stopLegacyController", "restartController"}},
      {"the final restart fails", bothLegacy, [](FakeLoginPlatform& f) { f.restartError = "S"; }, "S",
       {"stopLegacyController", "unregister(legacyBackground)", "unregister(legacyMain)", "restartController"}},
  };
  for (const auto& c : cases) {
    fake = std::make_shared<FakeLoginPlatform>();
    for (const auto& [role, status] : c.statuses) fake->statuses[role] = status;
    c.inject(*fake);
    EXPECT_EQ(errorOf(update(true)), c.error) << c.name;
    EXPECT_EQ(fake->calls, c.calls) << c.name;
  }
}

TEST(AppLoginItemStatusTest, MigrationAndObservedStatus) {
  struct Case {
    Status launcher, legacyMain, legacyBackground;
    bool needsMigration;
    Status observed;
  };
  const auto n = Status::notRegistered, e = Status::enabled, a = Status::requiresApproval, f = Status::notFound;
  const std::vector<Case> cases = {
      {n, e, n, true, e},  {n, e, a, false, a}, {n, n, n, false, n}, {f, n, n, false, f},
      {n, a, n, false, a}, {a, n, e, true, a},  {n, e, e, true, e},  {f, n, a, false, a},
  };
  for (const auto& c : cases) {
    const auto status = [&](Role role) {
      return role == Role::launcher ? c.launcher : role == Role::legacyMain ? c.legacyMain : c.legacyBackground;
    };
    EXPECT_EQ(AppLoginItem::needsMigration(status), c.needsMigration);
    EXPECT_EQ(AppLoginItem::observedStatus(status), c.observed);
  }
}

// Login items answered from a table, keyed by service identifier.
struct TableLoginItems final : platform::LoginItems {
  std::map<std::string, Status> table;
  Status status(const std::string& identifier) override {
    const auto found = table.find(identifier);
    return found == table.end() ? Status::notRegistered : found->second;
  }
  Expected<void> registerService(const std::string&) override { return {}; }
  Expected<void> unregisterService(const std::string&) override { return {}; }
  void openSettings() override {}
};

AppBundle loginBundle(const std::string& identifier, bool separated, bool settingsClient) {
  AppBundle bundle{"/Applications/Tarnwick.app", {{"CFBundleIdentifier", identifier}}};
  if (separated) bundle.info["QuorvaneLoginLauncherEnabled"] = true;
  if (settingsClient) bundle.info["QuorvaneBackgroundControllerEnabled"] = true;
  return bundle;
}

TEST(AppLoginItemStatusTest, TheItemInUseDependsOnTheBuild) {
  TableLoginItems items;
  items.table = {{"org.example.tw", Status::requiresApproval},
                 {"org.example.tw.login", Status::notFound},
                 {"org.example.tw.background", Status::enabled}};
  EXPECT_EQ(AppLoginItem::service(Role::launcher, loginBundle("org.example.tw", true, true)), "org.example.tw.login");

  // Separated: the first active item, launcher first, then the agent.
  EXPECT_EQ(AppLoginItem::status(loginBundle("org.example.tw", true, true), items), Status::enabled);
  items.table["org.example.tw.background"] = Status::notRegistered;
  EXPECT_EQ(AppLoginItem::status(loginBundle("org.example.tw", true, true), items), Status::requiresApproval);
  items.table["org.example.tw"] = Status::notRegistered;
  EXPECT_EQ(AppLoginItem::status(loginBundle("org.example.tw", true, true), items), Status::notFound);

  // Not separated: a settings client reports the agent's item, any other
  // process its own service.
  items.table = {{"org.example.tw", Status::requiresApproval}, {"org.example.tw.background", Status::enabled}};
  EXPECT_EQ(AppLoginItem::status(loginBundle("org.example.tw", false, true), items), Status::enabled);
  EXPECT_EQ(AppLoginItem::status(loginBundle("org.example.tw", false, false), items), Status::requiresApproval);
}

TEST_F(AppLoginItemTest, OnlyASettingsClientOfASeparatedBuildChangesAnything) {
  for (const auto& bundle : {loginBundle("org.example.tw", false, true), loginBundle("org.example.tw", true, false),
                             loginBundle("org.example.tw", false, false)}) {
    EXPECT_EQ(errorOf(run(AppLoginItem::setEnabled(true, bundle))), AppLoginItem::missingComponentMessage);
  }
}

TEST_F(AppLoginItemTest, ChangesRunOneAfterAnotherEvenWhenTheFirstFails) {
  fake->statuses = {{Role::launcher, Status::enabled},
                    {Role::legacyMain, Status::enabled},
                    {Role::legacyBackground, Status::notRegistered}};
  fake->unregisterErrors[Role::legacyMain] = "U";
  fake->gate = TaskHandle();
  const auto first = start(AppLoginItem::enqueue(true, FakeLoginPlatform::hooks(fake)));
  const auto second = start(AppLoginItem::enqueue(false, FakeLoginPlatform::hooks(fake)));
  const auto quiet = whenQuiet();
  drain();
  // The second waits for the first, which waits inside its unregister.
  EXPECT_EQ(fake->calls, std::vector<std::string>{"unregister(legacyMain)"});
  EXPECT_FALSE(*first);
  EXPECT_FALSE(*quiet);

  fake->gate->finish();
  fake->gate.reset();
  drain();
  ASSERT_TRUE(*first);
  EXPECT_EQ(errorOf(**first), "U");
  ASSERT_TRUE(*second);
  EXPECT_EQ(errorOf(**second), "");
  EXPECT_EQ(fake->calls, (std::vector<std::string>{"unregister(legacyMain)", "unregister(legacyMain)",
                                                    "unregister(launcher)"}));
  EXPECT_TRUE(*quiet);
}

TEST_F(AppLoginItemTest, FinishingWaitsForAChangeAskedForWhileWaiting) {
  fake->statuses[Role::launcher] = Status::enabled;
  fake->gate = TaskHandle();
  const auto first = start(AppLoginItem::enqueue(false, FakeLoginPlatform::hooks(fake)));
  const auto quiet = whenQuiet();
  drain();
  fake->statuses[Role::legacyMain] = Status::enabled;
  auto secondGate = TaskHandle();
  const auto second = start(AppLoginItem::enqueue(false, FakeLoginPlatform::hooks(fake)));
  fake->gate->finish();
  fake->gate = secondGate;
  drain();
  EXPECT_TRUE(*first);
  EXPECT_FALSE(*second);
  EXPECT_FALSE(*quiet);
  secondGate.finish();
  drain();
  EXPECT_TRUE(*second);
  EXPECT_TRUE(*quiet);
  EXPECT_EQ(fake->calls, (std::vector<std::string>{"unregister(launcher)", "unregister(legacyMain)"}));
}

TEST_F(AppLoginItemTest, StoppingTheAgentAsksItToQuitUntilItHasGone) {
  int posts = 0;
  int quitsNeeded = 3;
  const platform::RunningApplication agent{42, "/Applications/Tarnwick.app/Contents/Library/LoginItems/Tarnwick Background.app",
                                           "", true, std::string("org.example.tw.background")};
  platform::RunningApplication other = agent;
  other.bundleURL = "/Elsewhere/Tarnwick Background.app";
  auto stop = [&] {
    return AppLoginItem::AgentStop{agent.bundleURL, "org.example.tw.background",
                                   [&] {
                                     std::vector<platform::RunningApplication> running{other};
                                     if (posts < quitsNeeded) running.push_back(agent);
                                     return running;
                                   },
                                   [&](const std::string& name) {
                                     EXPECT_EQ(name, "org.example.tw.background.quit");
                                     ++posts;
                                   },
                                   &clock_};
  };
  EXPECT_EQ(errorOf(run(AppLoginItem::stopLegacyController(stop()))), "");
  EXPECT_EQ(posts, 3);

  // An agent that never quits: 20 s of quit requests, then the migration
  // starts it again and reports why it stopped.
  posts = 0;
  quitsNeeded = 1'000'000;
  fake->statuses = {{Role::launcher, Status::enabled}, {Role::legacyBackground, Status::enabled}};
  auto hooks = FakeLoginPlatform::hooks(fake);
  hooks.stopLegacyController = [&] { return AppLoginItem::stopLegacyController(stop()); };
  const auto began = clock_.uptime();
  EXPECT_EQ(errorOf(run(AppLoginItem::update(true, hooks))), AppLoginItem::agentBusyMessage);
  EXPECT_EQ(clock_.uptime() - began, std::chrono::seconds(20));
  EXPECT_EQ(posts, 200);
  EXPECT_EQ(fake->calls, std::vector<std::string>{"restartController"});
}

}  // namespace
}  // namespace tw
