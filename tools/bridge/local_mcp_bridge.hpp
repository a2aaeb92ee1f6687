#pragma once

#include <cstddef>
#include <string_view>

#include "base/expected.hpp"
#include "links/controller_socket.hpp"

namespace tw {

// The program a local MCP client starts as its standard-input/output
// server. It makes sure that it is the bridge of an installed application
// and that the local control socket is this user's alone, connects, makes
// sure that the background agent of the same application answers, and then
// relays: each input line becomes one frame on the socket, each frame from
// the socket one output line. It never reads the messages (they carry tool
// arguments and results) and never prints a word of its own: every failure
// is exit status 1 and nothing else.
struct LocalMCPBridge {
  // The most bytes of one line, and of one frame from the agent.
  static constexpr size_t maximumMessage = 65'536;
  // How long the agent has to take one frame.
  static constexpr double writeTimeout = 2;

  // The program entry for a command line of `argc` words: runs `run` and
  // ends with status 0 when it returns, or at once with status 1 (no exit
  // handlers) when it fails or throws.
  static int main(int argc);
  // The start checks, the connection, the socket reader and the input relay
  // until standard input ends. Fails with one of the short codes "bridge",
  // "identity", "socket", "peer", "framing" and "limit", or with the socket
  // operation's own error.
  static Expected<void, ControllerSocketError> run(int argc);
  // Every byte of `data` to `fd`, through partial and interrupted writes;
  // "pipe" when a write fails or moves nothing.
  static Expected<void, ControllerSocketError> writeAll(int fd, std::string_view data);
};

}  // namespace tw
