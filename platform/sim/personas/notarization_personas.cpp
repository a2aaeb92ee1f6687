#include "platform/sim/personas/notarization_personas.hpp"

#include <unistd.h>

#include "platform/mac/services/tool.hpp"
#include "platform/runtime/processes/write_all.hpp"
#include "platform/sim/security/sim_code_signing.hpp"

namespace tw::platform::sim {

namespace {

// The anchor of a validly signed, notarized bundle; nothing for any other.
std::optional<SigningAnchor> notarizedAnchor(const std::optional<SimHome>& mac, const std::string& path) {
  SimCodeSigning signing(mac);
  auto anchor = signing.check(path, {true});
  if (!anchor) return std::nullopt;
  const auto info = signing.staticInfo(path);
  if (!info || !info->stapled) return std::nullopt;
  return *anchor;
}

}  // namespace

PersonaRun playXcrun(const std::optional<SimHome>& mac, const std::vector<std::string>& args) {
  if (args.size() != 3 || args[0] != "stapler" || args[1] != "validate") {
    writeAll(STDERR_FILENO, "xcrun: only `stapler validate <path>` is simulated\n");
    return {72, std::nullopt};
  }
  const std::string shown = macFormOfPath(args[2]);
  if (notarizedAnchor(mac, args[2])) {
    writeAll(STDOUT_FILENO, shown + ": the stapled ticket is valid\n");
    return {0, std::nullopt};
  }
  writeAll(STDOUT_FILENO, shown + ": no valid stapled ticket\n");
  return {65, std::nullopt};
}

PersonaRun playSpctl(const std::optional<SimHome>& mac, const std::vector<std::string>& args) {
  if (args.size() != 4 || args[0] != "--assess" || args[1] != "--type" || args[2] != "execute") {
    writeAll(STDERR_FILENO, "usage: spctl --assess --type execute <path>\n");
    return {2, std::nullopt};
  }
  const auto anchor = notarizedAnchor(mac, args[3]);
  if (anchor && anchor->developerID) return {0, std::nullopt};
  writeAll(STDERR_FILENO, macFormOfPath(args[3]) + ": rejected\n");
  return {3, std::nullopt};
}

}  // namespace tw::platform::sim
