#include "platform/sim/personas/codesign_persona.hpp"

#include <unistd.h>

#include "platform/mac/services/tool.hpp"
#include "platform/runtime/processes/write_all.hpp"
#include "platform/sim/security/code_signature_file.hpp"
#include "platform/sim/security/sim_code_signing.hpp"

namespace tw::platform::sim {

namespace {

PersonaRun codesignUsage() {
  writeAll(STDERR_FILENO, "usage: codesign --verify [--deep] [--strict] <path> | codesign -dr - <path>\n");
  return {2, std::nullopt};
}

PersonaRun playVerify(SimCodeSigning& signing, const std::vector<std::string>& args) {
  bool deep = false;
  for (size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == "--deep") {
      deep = true;
    } else if (args[i] != "--strict") {
      return codesignUsage();
    }
  }
  const std::string& path = args.back();
  if (signing.check(path, {deep})) return {0, std::nullopt};
  writeAll(STDERR_FILENO, macFormOfPath(path) + ": invalid signature\n");
  return {1, std::nullopt};
}

// The file a signature's code runs from: the bundle's main executable, or
// the bare executable itself.
std::string executableOf(const std::string& path) {
  const auto location = locateSignature(path);
  if (!location) return path;
  if (location->nested) return location->bundle + "/" + *location->nested;
  return location->bundle + "/Contents/MacOS/" + mainExecutableName(location->bundle).value_or("");
}

PersonaRun playDesignatedRequirement(SimCodeSigning& signing, const std::string& path) {
  const auto info = signing.staticInfo(path);
  if (!info) {
    writeAll(STDERR_FILENO, macFormOfPath(path) + (info.error().failure == SigningFailure::noSignature
                                                       ? ": code object is not signed at all\n"
                                                       : ": invalid signature\n"));
    return {1, std::nullopt};
  }
  writeAll(STDERR_FILENO, "Executable=" + macFormOfPath(executableOf(path)) + "\n");
  writeAll(STDOUT_FILENO, "designated => " + info->designatedRequirement + "\n");
  return {0, std::nullopt};
}

}  // namespace

PersonaRun playCodesign(const std::optional<SimHome>& mac, const std::vector<std::string>& args) {
  SimCodeSigning signing(mac);
  if (args.size() >= 2 && args[0] == "--verify") return playVerify(signing, args);
  if (args.size() == 3 && args[0] == "-dr" && args[1] == "-") return playDesignatedRequirement(signing, args[2]);
  return codesignUsage();
}

}  // namespace tw::platform::sim
