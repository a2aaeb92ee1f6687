#pragma once

#include <string_view>

namespace tw::platform {

// The level of one entry of the system log.
enum class LogLevel { standard, info, debug, error, fault };

// The level's name in log records: "default", "info", "debug", "error", "fault".
std::string_view rawValue(LogLevel level);

// The system's unified log. Writing is best effort and never fails the
// caller: a log that cannot be written loses the entry.
class Log {
 public:
  virtual ~Log() = default;
  virtual void write(std::string_view subsystem, std::string_view category, LogLevel level,
                     std::string_view message) = 0;

  // The log of this process's Mac: the simulated Mac of $HOME (nothing is
  // kept when HOME names none).
  static Log& system();
};

}  // namespace tw::platform
