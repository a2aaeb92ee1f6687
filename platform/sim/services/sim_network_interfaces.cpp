#include "platform/sim/services/sim_network_interfaces.hpp"

#include <filesystem>

#include "platform/sim/state/faults.hpp"
#include "platform/sim/state/state_file.hpp"

namespace tw::platform::sim {

json::Json initialNetworkDocument() {
  return {{"schema", kStateSchema},
          {"generation", 0},
          {"interfaces", {{{"name", "awdl0"}, {"addresses", {{{"family", "inet6"}, {"flags", kAwdlUpFlags}}}}}}},
          {"enumerationFails", false}};
}

std::optional<std::vector<InterfaceAddress>> SimNetworkInterfaces::addresses() const {
  if (!home_) return std::vector<InterfaceAddress>{};
  if (consultApiFault(*home_, "api:network.addresses", {}).failedStatus) return std::nullopt;
  const std::string path = home_->path("network.json");
  json::Json document;
  if (std::error_code error; !std::filesystem::exists(path, error)) {
    document = initialNetworkDocument();
  } else if (auto read = readStateFile(path)) {
    document = std::move(*read);
  } else {
    return std::nullopt;
  }
  if (const auto fails = document.find("enumerationFails");
      fails != document.end() && fails->is_boolean() && fails->get<bool>()) {
    return std::nullopt;
  }
  std::vector<InterfaceAddress> listed;
  for (const auto& interface : document.value("interfaces", json::Json::array())) {
    if (!interface.is_object() || !interface.value("name", json::Json()).is_string()) continue;
    for (const auto& address : interface.value("addresses", json::Json::array())) {
      const auto flags = address.is_object() ? countOf(address.value("flags", json::Json())) : std::nullopt;
      if (!flags || *flags > UINT32_MAX) continue;
      listed.push_back({interface["name"].get<std::string>(), static_cast<uint32_t>(*flags)});
    }
  }
  return listed;
}

}  // namespace tw::platform::sim

namespace tw::platform {

const NetworkInterfaces& NetworkInterfaces::system() {
  static const sim::SimNetworkInterfaces facility(sim::SimHome::ofThisProcess());
  return facility;
}

}  // namespace tw::platform
