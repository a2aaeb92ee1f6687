#pragma once

#include <sys/un.h>

#include <cstring>
#include <optional>
#include <string>

namespace tw::platform {

// The address of a Unix socket at `path`, or none when the path with its
// terminating zero does not fit the address.
inline std::optional<sockaddr_un> unixSocketAddress(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) return std::nullopt;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

}  // namespace tw::platform
