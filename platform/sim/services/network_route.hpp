#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// How a simulated Mac's programs reach HTTPS servers, as its network.json
// keeps it beside the interfaces: the system's HTTP proxy for HTTPS,
// "httpsProxy": {"host": text, "port": 1…65535}, and the authorities the user
// added to the system's, "addedAuthorities": [PEM text of one certificate].
// Both keys are optional; a Mac without them has no proxy and trusts the
// system's authorities only.
struct NetworkRoute {
  struct Proxy {
    std::string host;
    uint16_t port = 0;
    friend bool operator==(const Proxy&, const Proxy&) = default;
  };
  std::optional<Proxy> httpsProxy;
  std::vector<std::string> addedAuthorities;  // each one certificate, in one PEM form
  friend bool operator==(const NetworkRoute&, const NetworkRoute&) = default;
};

inline constexpr std::string_view kHttpsProxyKey = "httpsProxy";
inline constexpr std::string_view kAddedAuthoritiesKey = "addedAuthorities";

// Whether `host` can name a proxy: UTF-8 text, not empty, with no white
// space and no control or invisible format character anywhere in it.
bool isProxyHost(std::string_view host);

// The route `document` holds. Any member of a wrong type, a port outside
// 1…65535, a host isProxyHost refuses or an authority that is not one PEM
// certificate refuses the whole document, with an error that begins with
// `file`: nothing is trusted, and no route taken, on a guess.
Expected<NetworkRoute> networkRouteOf(const json::Json& document, const std::string& file);

// The route of `home`'s Mac: its network.json read now. No Mac, or a Mac
// without the file, has the empty route; a file that cannot be read, or
// holds a bad route, is an error naming the file.
Expected<NetworkRoute> readNetworkRoute(const std::optional<SimHome>& home);

}  // namespace tw::platform::sim
