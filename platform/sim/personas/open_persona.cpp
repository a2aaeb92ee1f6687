#include "platform/sim/personas/open_persona.hpp"

#include <unistd.h>

#include "platform/runtime/processes/write_all.hpp"
#include "platform/sim/apps/sim_workspace.hpp"

namespace tw::platform::sim {

PersonaRun playOpen(const std::optional<SimHome>& mac, const std::vector<std::string>& args) {
  const bool background = !args.empty() && args[0] == "-g";
  if (args.size() != (background ? 2u : 1u) || args.back().empty() || args.back()[0] == '-') {
    writeAll(STDERR_FILENO, "usage: open [-g] <application>\n");
    return {64, std::nullopt};
  }
  const std::string& given = args.back();
  LaunchRecord record{"open", {}, {}, !background, false, {}, std::nullopt, ::getppid()};
  if (auto opened = openApplicationBundle(mac, given, {}, std::move(record)); !opened) {
    writeAll(STDERR_FILENO, opened.error() + "\n");
    return {1, std::nullopt};
  }
  return {0, std::nullopt};
}

}  // namespace tw::platform::sim
