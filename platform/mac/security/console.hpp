#pragma once

#include <nlohmann/json_fwd.hpp>
#include <cstdint>
#include <optional>

namespace tw::platform {

// The login session this process runs in and the console it shares with
// other sessions, as the window server and the I/O registry describe them.
// Every call reads afresh; values keep their kinds (a boolean is never a
// number, bytes are a binary value), so that readers can refuse a value of
// the wrong kind. Safe from any thread.
class Console {
 public:
  virtual ~Console() = default;

  // The session dictionary ("CGSSessionScreenIsLocked", "kCGSSessionOnConsoleKey",
  // "kCGSSessionUserIDKey", ...) as a JSON object; none when there is no session.
  virtual std::optional<nlohmann::ordered_json> currentSession() const = 0;
  // The registry's "IOConsoleUsers": normally an array of session dictionaries.
  virtual std::optional<nlohmann::ordered_json> consoleUsers() const = 0;
  // The registry's "IOConsoleLocked": normally a boolean.
  virtual std::optional<nlohmann::ordered_json> consoleLocked() const = 0;
  // "IOConsoleUsersSeed" of the registry's resources: normally 4 bytes, which
  // change whenever the console users change.
  virtual std::optional<nlohmann::ordered_json> consoleUsersSeed() const = 0;
  // Whether a program holds secure event input (a password field has focus).
  virtual bool secureEventInput() const = 0;
  // The effective user of this process.
  virtual uint32_t effectiveUserID() const = 0;

  // The session of this process's Mac: the simulated Mac of $HOME.
  static const Console& system();
};

}  // namespace tw::platform
