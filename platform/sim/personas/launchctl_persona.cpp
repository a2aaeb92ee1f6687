#include "platform/sim/personas/launchctl_persona.hpp"

#include <unistd.h>

#include "platform/runtime/processes/write_all.hpp"
#include "platform/sim/services/launchd_state.hpp"
#include "platform/sim/state/state_file.hpp"

namespace tw::platform::sim {

namespace {

// The services with a known value, in the file's order.
std::string disabledServiceLines(const std::optional<SimHome>& mac) {
  if (!mac) return {};
  const auto launchd = readStateFile(mac->path("launchd.json"));
  if (!launchd) return {};
  const auto services = launchd->find("disabledServices");
  if (services == launchd->end() || !services->is_object()) return {};
  std::string lines;
  for (auto it = services->begin(); it != services->end(); ++it) {
    if (!it.value().is_string() || !isLaunchdServiceValue(it.value().get<std::string>())) continue;
    lines += "\t\"" + it.key() + "\" => " + it.value().get<std::string>() + "\n";
  }
  return lines;
}

}  // namespace

PersonaRun playLaunchctl(const std::optional<SimHome>& mac, const std::vector<std::string>& args) {
  if (args != std::vector<std::string>{"print-disabled", "system"}) {
    writeAll(STDERR_FILENO, "usage: launchctl print-disabled system\n");
    return {64, std::nullopt};
  }
  writeAll(STDOUT_FILENO, "disabled services = {\n" + disabledServiceLines(mac) + "}\nlogin item associations = {\n}\n");
  return {0, std::nullopt};
}

}  // namespace tw::platform::sim
