#include "platform/sim/commands.hpp"
#include "platform/sim/sim_network_interfaces.hpp"
#include "platform/sim/state_change_command.hpp"

namespace tw::platform::sim {

namespace {

// "awdl0" up, down (its addresses without the up bit) or gone from the list.
std::string changeAwdl(json::Json& network, const std::string& state) {
  json::Json& interfaces = network["interfaces"];
  if (!interfaces.is_array()) interfaces = json::Json::array();
  json::Json kept = json::Json::array();
  for (auto& interface : interfaces) {
    if (!(interface.is_object() && interface.value("name", json::Json()) == "awdl0")) kept.push_back(interface);
  }
  if (state != "absent") {
    const uint32_t flags = state == "up" ? kAwdlUpFlags : kAwdlUpFlags & ~uint32_t{1};
    kept.push_back({{"name", "awdl0"}, {"addresses", {{{"family", "inet6"}, {"flags", flags}}}}});
  }
  interfaces = std::move(kept);
  return {};
}

}  // namespace

// awdl up|down|absent, fail on|off: the Mac's wireless link switched on or
// off in its settings, or an enumeration of the interfaces that fails.
Outcome networkChange(const SimHome& home, const CommandArgs& args) {
  const auto& words = args.positional;
  const bool awdl = words.size() == 2 && words[0] == "awdl" &&
                    (words[1] == "up" || words[1] == "down" || words[1] == "absent");
  const bool fail = words.size() == 2 && words[0] == "fail" && (words[1] == "on" || words[1] == "off");
  if (!awdl && !fail) return Outcome::usage("awdl up|down|absent | fail on|off");
  return changeStateDocument(
      home, "network", initialNetworkDocument,
      [&](json::Json& network) {
        if (fail) {
          network["enumerationFails"] = words[1] == "on";
          return std::string();
        }
        return changeAwdl(network, words[1]);
      },
      {{words[0], words[1]}}, words[0] + ": " + words[1]);
}

}  // namespace tw::platform::sim
