#pragma once

#include <qcoro/qcorotask.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "bundle/app_bundle.hpp"
#include "platform/mac/apps/workspace.hpp"
#include "platform/mac/services/login_items.hpp"
#include "platform/runtime/clock/clock.hpp"

namespace tw {

// Starting at login. The current arrangement registers one small launcher
// login item ("<rootID>.login") that opens the background agent; older
// installations registered the main application itself or the agent, and
// turning starting at login on or off moves them to the launcher. Every
// change runs through one process-wide queue, strictly in the order it was
// asked for, and a failed change never keeps the next from running. Main
// thread only.
class AppLoginItem {
 public:
  enum class Role { launcher, legacyMain, legacyBackground };
  using Status = platform::LoginItemStatus;
  using StatusFunction = std::function<Status(Role)>;
  using Outcome = Expected<void, QuorvaneError>;

  // The operations through which a change touches the platform, so that the
  // migration can run against substitutes.
  struct Hooks {
    StatusFunction status;
    // Registers the launcher's service ("register" is a C++ keyword).
    std::function<Outcome()> registerLauncher;
    std::function<QCoro::Task<Outcome>(Role)> unregister;
    std::function<QCoro::Task<Outcome>()> stopLegacyController;
    std::function<QCoro::Task<Outcome>()> restartController;
  };

  // What stopping the running copies of the agent works with.
  struct AgentStop {
    std::filesystem::path target;  // the agent's bundle
    std::string backgroundID;
    std::function<std::vector<platform::RunningApplication>()> runningApplications;
    std::function<void(const std::string& name)> post;  // a distributed notification
    const platform::Clock* clock = &platform::Clock::system();
  };

  static constexpr const char* missingComponentMessage = "로그인 구성 요소가 없습니다. 앱을 다시 설치해 주세요.";
  static constexpr const char* agentBusyMessage = "진행 중인 작업이 끝난 뒤 자동 시작 설정을 다시 변경해 주세요.";

  // True only when the bundle's "QuorvaneLoginLauncherEnabled" is the boolean true.
  static bool separated(const AppBundle& bundle = AppBundle::main());
  // The identifier of the role's service.
  static std::string service(Role role, const AppBundle& bundle = AppBundle::main());
  // The status of the login item in use.
  static Status status(const AppBundle& bundle = AppBundle::main(),
                       platform::LoginItems& items = platform::LoginItems::system());
  // Whether a legacy item is enabled and neither waits for approval.
  static bool needsMigration(const StatusFunction& status);
  // The first active status of launcher, legacyBackground, legacyMain; else the launcher's.
  static Status observedStatus(const StatusFunction& status);

  // Turns starting at login on or off: only a settings client of a separated
  // build can; anywhere else it fails with `missingComponentMessage`.
  static QCoro::Task<Outcome> setEnabled(bool enabled, AppBundle bundle = AppBundle::main());
  // Returns once no change is queued or running; never fails.
  static QCoro::Task<> finishPendingOperation();

  static Hooks nativeHooks(const AppBundle& bundle = AppBundle::main(),
                           platform::LoginItems& items = platform::LoginItems::system());
  // Queues one change behind every change asked for before it.
  static QCoro::Task<Outcome> enqueue(bool enabled, Hooks hooks);
  // Applies the wish through `hooks`, asking every status afresh.
  static QCoro::Task<Outcome> update(bool enabled, Hooks hooks);
  // Asks running copies of the agent at `stop.target` to quit, every 100 ms,
  // until none runs; fails with `agentBusyMessage` after 20 s of uptime.
  static QCoro::Task<Outcome> stopLegacyController(AgentStop stop);
};

}  // namespace tw
