#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "base/quorvane_error.hpp"
#include "platform/mac/services/distributed_center.hpp"
#include "platform/runtime/clock/clock.hpp"

// How a short-lived process asks a running copy of the application for a JSON
// description of its state without a socket of its own: it posts a
// distributed notification carrying a fresh token, and the running copy
// answers by writing a small JSON file named after the token into the user's
// temporary folder, which the asker polls for and deletes.
namespace tw::RuntimeDiagnostics {

// The largest reply file written or accepted.
inline constexpr size_t maximumBytes = 16384;

// The identifier used when the running executable's bundle has none.
inline constexpr std::string_view fallbackBundleIdentifier = "com.vesk.Quorvane";

// The request notification's name: the bundle identifier followed by
// ".runtimeStatus".
std::string requestedName(const std::optional<std::string>& bundleIdentifier);

// The request notification's name in this process: `requestedName` of the
// running executable's bundle identifier, computed once.
const std::string& requested();

// The reply file for `token` in `folder`: "Quorvane-runtime-<token>.json", or
// none unless the token is a UUID in its canonical upper-case text.
std::optional<std::string> file(const std::string& token, const std::string& folder);

// Writes the reply to a request posted at `requestedAt` (seconds since 1970)
// that is still fresh at `now`: `fields` with "schema" set to 1, keys sorted,
// no white space, at most `maximumBytes`, in a new 0600 file that is never an
// existing one or a symbolic link. True only when the whole file was written;
// a refused or failed answer leaves no file behind.
bool reply(const std::string& token, double requestedAt, const std::map<std::string, json::Json>& fields,
           const std::string& folder, double now, double maximumAge = 2);

// The reply's bytes exactly as written, or none unless the file is a regular
// file of the real user, 1 to `maximumBytes` long, holding a JSON object whose
// "schema" is 1. The file is not deleted.
std::optional<std::string> read(const std::string& token, const std::string& folder);

// The running copy's side of a request notification: one whose object is a
// token and whose user information holds a number "requestedAt" is answered
// in `folder` as of `now` with `runtimeStatus()`, or with the flight
// recorder's snapshot under "debugFlight" when the recorder is built in and
// the request asks for it. Anything else is ignored. True when a reply file
// was written; a refusal is not reported anywhere.
bool answer(const platform::DistributedNotification& request,
            const std::function<std::map<std::string, json::Json>()>& runtimeStatus, const std::string& folder,
            double now);

// What a request needs from its process: where to post, where replies land,
// and the clock and sleep it polls with (tests pass their own).
struct RequestContext {
  const platform::DistributedCenter& center;
  std::string temporaryFolder;
  std::string notificationName = requested();  // used when a request names none
  const platform::Clock& clock = platform::Clock::system();
  std::function<void(std::chrono::nanoseconds)> sleep;  // empty: the thread sleeps
};

// One request and its reply: posts `name` with `token` as its object and
// `fields`, after "requestedAt" (now, seconds since 1970), as its user
// information, then looks for the token's reply file every 10 ms until
// `lifetime` of uptime has passed, blocking the calling thread. The reply's
// bytes, its file deleted; none at the time-out, when no file is left behind
// either, and none when `token` names no file.
std::optional<std::string> exchange(const std::string& name, const std::string& token, const json::Json& fields,
                                    std::chrono::nanoseconds lifetime, const RequestContext& context);

// Posts a request (for the flight recorder's snapshot when `flight`) and
// polls for its reply every 10 ms for 3 s of uptime, blocking the calling
// thread. Returns the reply's bytes and deletes the file; fails with a
// message to show when no running copy answered in time.
Expected<std::string, QuorvaneError> request(bool flight, const std::optional<std::string>& notificationName,
                                             const RequestContext& context);

}  // namespace tw::RuntimeDiagnostics
