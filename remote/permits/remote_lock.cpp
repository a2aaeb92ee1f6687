#include "remote/permits/remote_lock.hpp"

#include <thread>

#include "platform/mac/security/console.hpp"
#include "platform/mac/security/screen_lock.hpp"
#include "platform/runtime/clock/clock_deadline.hpp"
#include "remote/permits/remote_native_console.hpp"

namespace tw {

RemoteLock::Facilities RemoteLock::Facilities::system() {
  return {platform::ScreenLock::system(), platform::Console::system(), platform::Clock::system(),
          [](platform::Clock::Nanoseconds span) { std::this_thread::sleep_for(span); }};
}

bool RemoteLock::available(const Facilities& facilities) { return facilities.lock.available(); }

Expected<RemoteJSON::Object, RemoteError> RemoteLock::execute(const RemoteConsoleScope& scope,
                                                              const Admission& admission,
                                                              const Facilities& facilities) {
  if (!available(facilities)) return Unexpected{RemoteError(RemoteFailure::unsupported)};
  if (auto admitted = admission(); !admitted) return Unexpected{admitted.error()};
  if (!scope.permitsGUI() || !(RemoteNativeConsole::current(facilities.console) == scope)) {
    return Unexpected{RemoteError(RemoteFailure::authenticationRequired)};
  }
  facilities.lock.lockNow();

  // The epoch may change as the screen locks; the session must not.
  const auto deadline = platform::ClockDeadline::after(facilities.clock, confirmation);
  while (true) {
    const RemoteConsoleScope now = RemoteNativeConsole::current(facilities.console);
    if (now.userID != scope.userID || now.sessionID != scope.sessionID || now.auditID != scope.auditID) {
      return Unexpected{RemoteError(RemoteFailure::indeterminate)};
    }
    if (now.state == RemoteConsoleScope::State::locked && now.confirmedLock) return RemoteJSON::Object{{"locked", true}};
    facilities.sleep(poll);
    if (deadline.passed(facilities.clock)) return Unexpected{RemoteError(RemoteFailure::indeterminate)};
  }
}

}  // namespace tw
