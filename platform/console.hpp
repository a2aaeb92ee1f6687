#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace tw::platform {

// The login session this process runs in, as the window server describes it.
class Console {
 public:
  virtual ~Console() = default;

  // The session dictionary ("CGSSessionScreenIsLocked", "kCGSSessionOnConsoleKey",
  // "kCGSSessionUserIDKey", ...) as a JSON object whose values keep their
  // kinds (a boolean is never a number); none when there is no session.
  virtual std::optional<nlohmann::ordered_json> currentSession() const = 0;

  // The session of this process's Mac: the simulated Mac of $HOME.
  static const Console& system();
};

}  // namespace tw::platform
