#include "platform/sim/displays/sim_registry.hpp"

#include "platform/sim/state/display_table.hpp"
#include "platform/sim/state/faults.hpp"
#include "platform/sim/state/state_file.hpp"
#include "platform/sim/state/typed_value.hpp"

namespace tw::platform::sim {

namespace {

// The member `key` of the display system, as `value(key, [])` gives it, but
// without copying it.
const json::Json& listMember(const json::Json& document, const char* key) {
  static const json::Json none = json::Json::array();
  const auto found = document.find(key);
  return found != document.end() ? *found : none;
}

}  // namespace

std::optional<std::vector<RegistryService>> SimRegistry::services(const std::string& serviceClass) const {
  if (consultApiFault(home_, "api:registry.services", {{}, {{"class", serviceClass}}}).failedStatus) return std::nullopt;
  const auto document = readSharedDisplaySystem(home_);
  if (!document) return std::nullopt;
  std::vector<RegistryService> services;
  const auto add = [&](const json::Json& typed) {
    try {
      json::Json properties = plainValue(typed);
      // Properties that are not a dictionary cannot be read: the service is skipped.
      if (properties.is_object()) services.push_back({serviceClass, std::move(properties)});
    } catch (const json::DecodeError&) {
    }
  };
  for (const auto& display : listMember(**document, "displays")) {
    const auto registry = display.value("registry", json::Json());
    if (registry.is_object() && registry.contains(serviceClass)) add(registry[serviceClass]);
  }
  for (const auto& extra : listMember(**document, "extraRegistry")) {
    if (extra.is_object() && extra.value("class", json::Json()) == serviceClass && extra.contains("properties")) {
      add(extra["properties"]);
    }
  }
  return services;
}

std::optional<nlohmann::ordered_json> SimCoreDisplay::infoDictionary(uint32_t display) const {
  const auto document = readSharedDisplaySystem(home_);
  if (!document) return std::nullopt;
  for (const auto& entry : listMember(**document, "displays")) {
    if (entry.value("number", json::Json()) != display) continue;
    json::Json info = json::Json::object();
    const auto flag = entry.value("coreDisplayVirtual", json::Json());
    if (flag.is_null()) return info;
    try {
      info["kCGDisplayIsVirtualDevice"] = plainValue(flag);
    } catch (const json::DecodeError&) {
      return std::nullopt;
    }
    return info;
  }
  return std::nullopt;
}

bool SimCoreDisplay::present(const SimHome& home) {
  auto mac = readStateFile(home.path("mac.json"));
  if (!mac) return false;
  const auto presence = mac->value("frameworks", json::Json::object()).value("coreDisplay", json::Json(true));
  return presence.is_boolean() && presence.get<bool>();
}

}  // namespace tw::platform::sim

namespace tw::platform {

const CoreDisplay* CoreDisplay::system() {
  // The one lookup of the process; static initialisation is safe when
  // several threads get here first at once.
  static const CoreDisplay* const library = []() -> const CoreDisplay* {
    const auto home = sim::SimHome::ofThisProcess();
    if (!home || !sim::SimCoreDisplay::present(*home)) return nullptr;
    static const sim::SimCoreDisplay present(*home);
    return &present;
  }();
  return library;
}

const Registry& Registry::system() {
  static const sim::SimRegistry registry(sim::SimHome::ofThisProcess().value_or(sim::SimHome("/nonexistent")));
  return registry;
}

}  // namespace tw::platform
