// The Universal Control library as the simulated Mac plays it, on the
// configuration that the Mac's desk keeps.

#include "platform/mac/services/universal_control.hpp"

#include "platform/sim/state/faults.hpp"
#include "platform/sim/state/sim_desk.hpp"
#include "platform/sim/state/state_file.hpp"
#include "platform/sim/state/uc_graph.hpp"

namespace tw::platform {

namespace {

using UcError = UniversalControl::Error;
using UcFailure = UniversalControl::Failure;

// How the Mac's mac.json says the library is there: true, false,
// "missingSymbol:<symbol>" or "typeWithoutCoding".
std::optional<UcFailure> libraryPresence(const std::optional<sim::SimHome>& mac) {
  if (!mac) return UcFailure::libraryMissing;
  auto document = sim::readStateFile(mac->path("mac.json"));
  if (!document) return UcFailure::libraryMissing;
  const auto frameworks = document->value("frameworks", json::Json::object());
  const auto presence = frameworks.value("universalControl", json::Json(true));
  if (presence.is_boolean()) return presence.get<bool>() ? std::nullopt : std::optional(UcFailure::libraryMissing);
  if (!presence.is_string()) return UcFailure::libraryMissing;
  const std::string variant = presence.get<std::string>();
  if (variant.starts_with("missingSymbol:")) return UcFailure::symbolMissing;
  if (variant == "typeWithoutCoding") return UcFailure::typeWithoutCoding;
  return UcFailure::libraryMissing;
}

}  // namespace

std::optional<UcFailure> UniversalControl::availability() { return libraryPresence(sim::SimHome::ofThisProcess()); }

Expected<std::string, UcError> UniversalControl::replacing(std::string_view blob,
                                                           const std::vector<UniversalControlLink>& links) {
  const auto mac = sim::SimHome::ofThisProcess();
  if (const auto failure = libraryPresence(mac)) return Unexpected{UcError{failure, {}}};
  if (auto fault = sim::takeFault(*mac, "api:universalControl.replacing", {}); fault && *fault) {
    const json::Json& effect = **fault;
    if (effect.contains("value") && effect["value"].is_string()) {
      // A blob answered in place of the library's (base64 text, as the desk keeps it).
      const auto bytes = sim::SimDesk::blobOfText(effect["value"].get<std::string>());
      if (bytes) return *bytes;
    }
    if (effect.value("error", std::string()) == "valueSize") return Unexpected{UcError{UcFailure::valueSize, {}}};
    return Unexpected{UcError{std::nullopt, std::string(sim::kUniversalControlCodingError)}};
  }
  auto replaced = sim::replaceConfigurationLinks(blob, links);
  if (!replaced) return Unexpected{UcError{std::nullopt, replaced.error()}};
  return *replaced;
}

}  // namespace tw::platform
