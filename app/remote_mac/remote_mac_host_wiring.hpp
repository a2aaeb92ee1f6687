#pragma once

#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "remote/host/remote_console_scope.hpp"
#include "remote/host/remote_host.hpp"
#include "remote/relay/remote_configuration.hpp"
#include "remote/shared/remote_shared_authority.hpp"

namespace tw {

class NativeControlDispatcher;
class RemoteMacController;
namespace platform {
class Clock;
}

// Whether the authority a start began under still holds: the consent
// generation read then is still the one on disk, no consent runs, the
// authority file still names the tag, and the credential has not run out.
// It reads only files and its own values, through the readers that follow
// the private-file rules, so any thread may run it.
struct RemoteMacLiveAuthority {
  std::optional<std::string> generation;  // read at the start
  std::string directory;                  // the remote state folder
  std::string tag;
  int64_t expiresAt = 0;  // the host credential's, whole Unix seconds
  const platform::Clock* clock = nullptr;

  bool operator()() const;
};

// What the remote host's hooks reach: the controller weakly (hooks that
// outlive it answer as an offline host), the dispatcher strongly for the
// leases it must still end, and the values fixed at the start.
struct RemoteMacHostWiring {
  QPointer<RemoteMacController> controller;
  std::shared_ptr<NativeControlDispatcher> dispatcher;
  RemoteConfiguration configuration;  // as loaded by the start
  RemoteMacLiveAuthority live;
  RemoteSharedAuthority::Environment shared;
  std::function<RemoteConsoleScope()> scope;
  std::function<bool()> screenCaptureAllowed;
  std::function<bool()> secureEventInput;

  RemoteHostFunctions functions() const;
};

}  // namespace tw
