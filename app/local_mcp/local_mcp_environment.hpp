#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "dispatcher/native_control_dispatcher.hpp"
#include "remote/host/remote_console_scope.hpp"

namespace tw {

namespace platform {
class Clock;
}

// Where the local agent broker serves and what it reads of this Mac. Members
// left empty are this process's own; `resolved` fills them in, which reads
// the bundle and creates the data directory, so the broker calls it only
// once it starts. Tests give their own folders, endpoint, peer check and
// clock.
struct LocalMCPEnvironment {
  std::filesystem::path directory;  // the control directory: ControlEnvironment::directory()
  std::string rootID;               // the root bundle's identifier: AppPresentation::rootID()
  std::filesystem::path root;       // the root application: AppBuildScope::rootURL()
  std::string endpoint;             // the socket: LocalMCPIdentity::endpoint(rootID)
  // The peer check of each connection; by default the bridge of `root`
  // under "<rootID>.local-mcp-bridge". Runs on the listener's thread.
  std::function<bool(int fd)> authenticate;
  const platform::Clock* clock = nullptr;     // the system clock
  std::function<RemoteConsoleScope()> console;  // RemoteNativeConsole::current
  // The host of this Mac's enrolled physical-panel profile, when it has
  // one; by default read from the profile, a read error giving none.
  std::function<std::optional<std::string>()> panelHost;
  std::optional<uid_t> userID;  // the real user: getuid()
  // The desk settings actions, for the grant checks and the dispatcher; the
  // agent's own (RemoteMacSettingsService) when none.
  std::shared_ptr<const RemoteMacSettingsInterface> settings;
  // The dispatcher's own environment; its directory, clock and console
  // default to the members above, and it is handed `settings`.
  NativeControlDispatcher::Environment dispatcher;

  LocalMCPEnvironment resolved() const;
};

}  // namespace tw
