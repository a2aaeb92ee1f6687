#pragma once

#include <memory>

#include "dispatcher/native_control_dispatcher.hpp"

namespace tw {

// What the dispatcher and each of its running executions share. The
// dispatcher holds it for its whole life and every execution while it runs,
// so that an execution that outlives its dispatcher still finds the leases,
// the pending count and the agent its common exit gives back to.
struct NativeControlDispatcher::State {
  State(QPointer<QuorvaneModel> owner, Allowed allowed, Authority authority, Menu menu,
        std::optional<ControlNotifications> notifications, std::shared_ptr<const RemoteMacSettingsInterface> settings,
        Environment environment);

  QPointer<QuorvaneModel> owner;
  Allowed allowed;
  Authority authority;
  Menu menu;
  std::optional<ControlNotifications> notifications;
  std::filesystem::path directory;
  const platform::Clock& clock;
  CurrentConsole console;
  platform::Log& log;
  std::shared_ptr<const RemoteMacSettingsInterface> settings;
  Action action;
  std::optional<RemoteAgentModeController::Environment> agentEnvironment;
  std::function<void(std::string_view)> exitTrace;
  RemoteCaptureBuffer& captures;
  RemoteNativeLeases leases;
  std::unique_ptr<RemoteAgentModeController> agent;  // made on first access
  bool stopping = false;
  int64_t pending = 0;
  // The dispatcher itself: expired once it is let go, while the state may
  // live on in a running execution. The closures handed to other components
  // hold it weakly.
  std::weak_ptr<const bool> alive;
  std::function<bool()> accessibilityTrusted;
  LockFacilities lockFacilities;
  InputFacilities inputFacilities;
  platform::Permissions& permissions;
  const platform::Console& platformConsole;
  NativeCapture nativeCapture;
};

}  // namespace tw
