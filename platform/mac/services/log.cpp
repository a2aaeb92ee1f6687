#include "platform/mac/services/log.hpp"

#include <optional>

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

}  // namespace tw::platform
