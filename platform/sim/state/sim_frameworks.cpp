#include "platform/sim/state/sim_frameworks.hpp"

#include "platform/sim/state/state_file.hpp"

namespace tw::platform::sim {

bool frameworkOffers(const std::optional<SimHome>& home, std::string_view framework, std::string_view symbol) {
  if (!home) return false;
  const auto mac = readStateFile(home->path("mac.json"));
  if (!mac) return false;
  const auto frameworks = mac->value("frameworks", json::Json::object());
  const auto found = frameworks.find(std::string(framework));
  if (found == frameworks.end()) return true;
  if (found->is_boolean()) return found->get<bool>();
  if (!found->is_string()) return true;
  constexpr std::string_view kMissing = "missingSymbol:";
  const std::string variant = found->get<std::string>();
  return !(variant.starts_with(kMissing) && std::string_view(variant).substr(kMissing.size()) == symbol);
}

}  // namespace tw::platform::sim
