#include "platform/mac/services/log.hpp"

#include <optional>

#include "platform/sim/services/sim_log.hpp"

namespace tw::platform {

std::string_view rawValue(LogLevel level) {
  switch (level) {
    case LogLevel::standard:
      return "default";
    case LogLevel::info:
      return "info";
    case LogLevel::debug:
      return "debug";
    case LogLevel::error:
      return "error";
    case LogLevel::fault:
      return "fault";
  }
  return "default";
}

Log& Log::system() {
  static sim::SimLog log(sim::SimHome::ofThisProcess());
  return log;
}

}  // namespace tw::platform
