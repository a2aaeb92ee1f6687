#include "contracts/display_blanking_log.hpp"

namespace tw {

std::string DisplayBlankingLog::message(std::string_view operation, std::string_view phase, bool enabled,
                                        int64_t targets, int64_t unresolved) {
  std::string text = "operation=";
  text += operation;
  text += " phase=";
  text += phase;
  text += enabled ? " enabled=true" : " enabled=false";
  text += " targets=" + std::to_string(targets);
  text += " unresolved=" + std::to_string(unresolved);
  return text;
}

void DisplayBlankingLog::event(std::string_view operation, std::string_view phase, bool enabled, int64_t targets,
                               int64_t unresolved, platform::Log& log) {
  log.write(subsystem, category, platform::LogLevel::standard, message(operation, phase, enabled, targets, unresolved));
}

}  // namespace tw
