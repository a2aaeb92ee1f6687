#pragma once

// A plain routing socket for tests that play the server's side themselves:
// a listener at a path of a private folder, and what arrives on a peer.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <filesystem>
#include <string>

#include "platform/runtime/processes/local_socket.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "routing/transport/routing_socket.hpp"

namespace tw::testing {

// A private folder with a short name, for socket paths within 103 bytes.
inline std::filesystem::path shortTestFolder() {
  char pattern[] = "/tmp/tw-rt-XXXXXX";
  EXPECT_NE(::mkdtemp(pattern), nullptr);
  return pattern;
}

// A socket at `path` that listens; invalid when it cannot.
inline platform::UniqueFd listenAt(const std::string& path) {
  platform::UniqueFd fd = platform::localStreamSocket();
  const auto address = RoutingSocket::address(path);
  if (!address || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address->storage), address->length) != 0 ||
      ::listen(fd.get(), 8) != 0) {
    return {};
  }
  return fd;
}

}  // namespace tw::testing
