#include <algorithm>
#include <functional>
#include <optional>

#include "platform/runtime/crypto/certificate_pem.hpp"
#include "platform/runtime/files/file_contents.hpp"
#include "platform/sim/cli/command_args.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/sim/cli/commands/state_change_command.hpp"
#include "platform/sim/services/network_route.hpp"
#include "platform/sim/services/sim_network_interfaces.hpp"

namespace tw::platform::sim {

namespace {

constexpr const char* kNetworkUsage =
    "awdl up|down|absent | fail on|off | proxy set HOST:PORT | proxy clear | authority add FILE | authority clear";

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

Outcome changeNetwork(const SimHome& home, const std::function<std::string(json::Json&)>& change, json::Json data,
                      std::string summary) {
  return changeStateDocument(home, "network", initialNetworkDocument, change, std::move(data), std::move(summary));
}

// HOST:PORT, split at the last colon: a host isProxyHost takes and a port in
// 1…65535.
std::optional<NetworkRoute::Proxy> proxyAddressOf(const std::string& text) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  const std::string host = text.substr(0, colon);
  const auto port = parseUnsigned(std::string_view(text).substr(colon + 1), 65535);
  if (!isProxyHost(host) || !port || *port == 0) return std::nullopt;
  return NetworkRoute::Proxy{host, static_cast<uint16_t>(*port)};
}

Outcome proxyChange(const SimHome& home, const std::vector<std::string>& words) {
  if (words.size() == 2 && words[1] == "clear") {
    return changeNetwork(
        home,
        [](json::Json& network) {
          network.erase(std::string(kHttpsProxyKey));
          return std::string();
        },
        {{"proxy", nullptr}}, "proxy: none");
  }
  if (words.size() != 3 || words[1] != "set") return Outcome::usage(kNetworkUsage);
  const auto proxy = proxyAddressOf(words[2]);
  if (!proxy) {
    return Outcome::usage("proxy set HOST:PORT: a host without white space and a port from 1 to 65535, not " +
                          words[2]);
  }
  return changeNetwork(
      home,
      [&](json::Json& network) {
        network[std::string(kHttpsProxyKey)] = {{"host", proxy->host}, {"port", proxy->port}};
        return std::string();
      },
      {{"proxy", words[2]}}, "proxy: " + words[2]);
}

// An authority is added once: a second add of the same certificate keeps
// the list as it is.
Outcome authorityChange(const SimHome& home, const std::vector<std::string>& words) {
  const std::string key(kAddedAuthoritiesKey);
  if (words.size() == 2 && words[1] == "clear") {
    return changeNetwork(
        home,
        [&](json::Json& network) {
          network.erase(key);
          return std::string();
        },
        {{"authorities", 0}}, "added authorities: none");
  }
  if (words.size() != 3 || words[1] != "add") return Outcome::usage(kNetworkUsage);
  const auto text = readFileContents(words[2]);
  if (!text) return Outcome::refused(text.error());
  auto pem = crypto::certificatePem(*text);
  if (!pem) return Outcome::refused(words[2] + ": " + pem.error().message);
  size_t count = 0;
  Outcome outcome = changeNetwork(
      home,
      [&](json::Json& network) {
        json::Json& added = network[key];
        if (added.is_null()) added = json::Json::array();
        if (!added.is_array()) return "network.json: " + key + " is not a list; `network authority clear` resets it";
        if (std::find(added.begin(), added.end(), json::Json(*pem)) == added.end()) added.push_back(*pem);
        count = added.size();
        return std::string();
      },
      {}, {});
  if (outcome.exit == 0) {
    outcome.data = {{"authorities", count}};
    outcome.summary = "added authorities: " + std::to_string(count);
  }
  return outcome;
}

}  // namespace

// awdl up|down|absent, fail on|off: the Mac's wireless link switched on or
// off in its settings, or an enumeration of the interfaces that fails.
// proxy set|clear, authority add|clear: the system's HTTPS proxy and the
// authorities the user added to the system's, which every program's HTTPS
// clients take (NetworkSettings).
Outcome networkChange(const SimHome& home, const CommandArgs& args) {
  const auto& words = args.positional;
  if (!words.empty() && words[0] == "proxy") return proxyChange(home, words);
  if (!words.empty() && words[0] == "authority") return authorityChange(home, words);
  const bool awdl = words.size() == 2 && words[0] == "awdl" &&
                    (words[1] == "up" || words[1] == "down" || words[1] == "absent");
  const bool fail = words.size() == 2 && words[0] == "fail" && (words[1] == "on" || words[1] == "off");
  if (!awdl && !fail) return Outcome::usage(kNetworkUsage);
  return changeNetwork(
      home,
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
