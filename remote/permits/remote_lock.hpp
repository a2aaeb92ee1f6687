#pragma once

#include <chrono>
#include <functional>

#include "base/expected.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "remote/host/remote_console_scope.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/protocol/remote_json.hpp"

namespace tw {

namespace platform {
class Console;
class ScreenLock;
}  // namespace platform

// The "lock" action: locks this Mac's screen and succeeds only once the
// console is seen locked, confirmed by every source, by the very session
// the command was admitted for. Synchronous: it blocks the calling thread
// for up to about 2 s while it watches the console.
struct RemoteLock {
  using Admission = std::function<Expected<void, RemoteError>()>;

  static constexpr std::chrono::seconds confirmation{2};
  static constexpr std::chrono::milliseconds poll{20};

  // What the lock reads and calls; they must outlive the call.
  struct Facilities {
    using Sleep = std::function<void(platform::Clock::Nanoseconds)>;

    const platform::ScreenLock& lock;
    const platform::Console& console;
    const platform::Clock& clock;
    Sleep sleep;  // blocks the calling thread

    // This process's Mac, sleeping in real time.
    static Facilities system();
  };

  static bool available(const Facilities& facilities);

  // {"locked": true}. unsupported without the lock call, before anything
  // else; the admission's failure unchanged; authenticationRequired when
  // the console is not `scope` or permits no GUI work (no lock call then);
  // indeterminate when, after the call, the console belongs to another
  // user, session or audit session, or is not confirmed locked in time.
  static Expected<RemoteJSON::Object, RemoteError> execute(const RemoteConsoleScope& scope, const Admission& admission,
                                                           const Facilities& facilities);
};

}  // namespace tw
