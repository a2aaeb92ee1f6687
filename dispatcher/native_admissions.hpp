#pragma once

#include <functional>
#include <string>

#include "base/expected.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "remote/host/remote_console_scope.hpp"
#include "remote/permits/remote_native_permit.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/shared/remote_shared_control_adapter.hpp"

namespace tw {

namespace platform {
class Console;
}

// The check a device controller runs right before it acts for an execution:
// the execution's permit, held by copy with the control directory it was
// issued over, against the console read now, this process as its issuer,
// the time now and the permit's own request, with no display list and no
// owned work token. Checking any earlier would leave a gap between check and
// act. A plain value, safe to run on any thread.
struct PermitRecheck {
  RemoteNativePermit permit;
  std::string directory;
  const platform::Console* console = nullptr;  // this Mac's when not given
  const platform::Clock* clock = nullptr;      // the system clock when not given
  // The console scope of this moment, when the dispatcher reads it its own
  // way; else read from `console`.
  std::function<RemoteConsoleScope()> currentScope;

  // The permit's own failure.
  Expected<void, RemoteError> operator()() const;
  // Whether secure event input is on now.
  bool secureInput() const;
};

// The admission of the monitor write and of the screen lock: the re-check.
using DeviceAdmission = std::function<Expected<void, RemoteError>()>;
DeviceAdmission deviceAdmission(PermitRecheck recheck);

// The bundle identifier this application's privacy grants are kept under.
std::string ownBundleIdentifier();

// The dismissal's admission: false while secure event input is on or this
// process is not trusted for Accessibility, without re-checking the permit;
// otherwise whether the re-check passes. `trusted` empty: this application's
// Accessibility grant on this Mac.
std::function<bool()> dismissalAdmission(PermitRecheck recheck, std::function<bool()> trusted = {});

// The shortcut edit's admission, in order, stopping at the first failure:
// `requireShared` (the shared grant for "setShortcuts" and the changed
// fields), the adapter's commit admission for "setShortcuts" under
// settings.write, then the re-check. The adapter reaches the owner model, so
// the admission runs where the model lives.
std::function<Expected<void, RemoteError>()> shortcutAdmission(std::function<Expected<void, RemoteError>()> requireShared,
                                                              RemoteSharedControlAdapter adapter,
                                                              PermitRecheck recheck);

}  // namespace tw
