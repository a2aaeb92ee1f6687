#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tw {

// What both ends of the local control channel agree on: where the bridge
// application lies in the installation, where the local control socket
// lies, and how one end makes sure that the process at the other end of a
// connected socket is the genuine bridge or the genuine background agent.
// Constants and pure functions; safe from any thread.
struct LocalMCPIdentity {
  static constexpr std::string_view bridgeRelative = "Contents/Library/LoginItems/Tarnwick Local MCP Bridge.app";
  static constexpr std::string_view executable = "QuorvaneLocalMCPBridge";
  static constexpr std::string_view socketName = "local-mcp-v1.sock";
  // The only identifiers a peer can ever be accepted under, compared as
  // exact text.
  static constexpr std::array<std::string_view, 2> acceptedIdentifiers = {"com.vesk.Quorvane.local-mcp-bridge",
                                                                          "com.vesk.Quorvane.background"};

  // The bridge application inside the root application bundle `root`.
  static std::string bridge(std::string_view root);
  // The local control socket: the controller socket's path for `rootID`
  // with "local-mcp-v1.sock" as its last component, so it shares the
  // controller's owner-only folder and its length limit.
  static std::string endpoint(std::string_view rootID);

  // True only when the peer of the connected socket `fd` runs as this user,
  // runs the main executable of `application` (which carries `identifier`, one of
  // the accepted ones), and belongs to the same installation as this
  // process, which must itself run from a bundle of a build with a signing
  // team. Every failure answers false; nothing throws. Blocks while it reads
  // the peer.
  static bool matches(int fd, const std::string& application, std::string_view identifier);
};

}  // namespace tw
