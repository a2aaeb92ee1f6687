#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/mac/services/log.hpp"

namespace tw {

// The system-log entries of blanking runs: subsystem "com.vesk.Quorvane",
// category "DisplayBlanking", default level, no field redacted.
struct DisplayBlankingLog {
  static constexpr std::string_view subsystem = "com.vesk.Quorvane";
  static constexpr std::string_view category = "DisplayBlanking";

  // "operation=<operation> phase=<phase> enabled=<true|false> targets=<n> unresolved=<n>"
  static std::string message(std::string_view operation, std::string_view phase, bool enabled, int64_t targets,
                             int64_t unresolved);

  static void event(std::string_view operation, std::string_view phase, bool enabled, int64_t targets,
                    int64_t unresolved, platform::Log& log = platform::Log::system());
};

}  // namespace tw
