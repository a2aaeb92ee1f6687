#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/expected.hpp"

namespace tw::platform {

// The system's web-authentication session: it shows a service's sign-in
// page in the browser, where the person signs in, and ends when the page
// sends the browser to an address of the program's callback scheme, or when
// the person closes the page. The address it came back with carries what
// the service hands the program (a one-time code): a secret, never logged.
class WebAuthenticationSession {
 public:
  // How a session ended: the callback address, or why there is none.
  struct Ending {
    std::optional<std::string> callbackURL;
    std::optional<std::string> error;  // "the person closed the page", ...
    ~Ending();                         // wipes the callback address
  };
  // Called once, on any thread, unless the session was cancelled first.
  using Completion = std::function<void(Ending ending)>;

  virtual ~WebAuthenticationSession() = default;

  // Shows `pageURL`, attached to the window `anchor` of the application
  // (none in a process without windows); the session ends at the first
  // address of `callbackScheme`. `ephemeral` asks for a browser session
  // that shares no cookies with the person's browser. Fails when the page
  // cannot be shown; then the completion is never called. Once only.
  virtual Expected<void, std::string> start(const std::string& pageURL, const std::string& callbackScheme,
                                            bool ephemeral, std::optional<int> anchor) = 0;
  // Closes the page; the completion is not called after this returns.
  virtual void cancel() = 0;

  // A session of this process's Mac, which reports to `completion`.
  static std::unique_ptr<WebAuthenticationSession> make(Completion completion);
};

}  // namespace tw::platform
