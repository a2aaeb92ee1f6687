#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "platform/runtime/processes/local_socket.hpp"
#include "platform/runtime/processes/unique_fd.hpp"

namespace tw {

// The failure of every controller socket operation; `message` is what the
// user is shown.
struct ControllerSocketError {
  std::string message;

  const std::string& errorDescription() const { return message; }
  friend bool operator==(const ControllerSocketError&, const ControllerSocketError&) = default;
};

// What every local socket link of the system is built from: where the
// background controller's per-user socket lives, how a client connects, how a
// message is framed and moved under a deadline, and how either end makes sure
// that the other is the expected program of the same user.
//
// A frame is a 4-byte big-endian body length N (1 to the receiver's maximum)
// followed by the N body bytes; a connection may carry several in turn.
//
// Stateless; every call blocks its thread in waits of at most one second, so
// callers run them off the main thread.
struct ControllerSocket {
  // The program expected at the other end.
  enum class PeerRole { settings, background };
  static std::string_view identifier(PeerRole role);

  // The largest frame body.
  static constexpr size_t maximumBytes = 4'194'304;
  // The longest socket path, its terminating zero byte included. Every
  // program of the system keeps to it, whatever the kernel would take.
  static constexpr size_t maximumAddressBytes = 104;

  // The peer's running program and the expected application on disk, once
  // both are known to be the same installed bundle.
  struct RunningCode {
    pid_t pid = 0;
    std::string executable;   // real path
    std::string application;  // real path of the bundle holding it
  };
  struct InstalledCode {
    std::string application;  // real path
    std::string identifier;   // its bundle identifier
  };
  struct AuthenticatedPeer {
    RunningCode guest;
    InstalledCode installed;
  };

  using Authenticate = std::function<bool(int fd)>;

  // "controller.sock" in the per-user controller folder of `rootID`
  // (platform::controllerFolder): the same in every process of one user, one
  // root bundle identifier and one Mac.
  static std::string endpoint(std::string_view rootID);

  static Expected<platform::LocalSocketAddress, ControllerSocketError> address(const std::string& endpoint);
  static Expected<platform::UniqueFd, ControllerSocketError> connect(const std::string& endpoint);

  // Moves the whole buffer in one direction before `deadline` (system uptime).
  static Expected<void, ControllerSocketError> transfer(int fd, std::span<char> buffer, bool writing,
                                                        std::chrono::nanoseconds deadline);
  // One frame's body, all of it before one deadline `timeout` seconds away.
  static Expected<std::string, ControllerSocketError> read(int fd, double timeout, size_t maximum = maximumBytes);
  // One frame. The framed copy of the body is wiped once sent, as the body
  // may hold a password.
  static Expected<void, ControllerSocketError> write(int fd, std::string_view body, double timeout);
  // One exchange on a new connection, which is always closed again.
  static Expected<std::string, ControllerSocketError> request(std::string_view body, const std::string& endpoint,
                                                              const Authenticate& authenticate, double timeout = 55);

  // Peer checks: they answer false or nothing, never an error.
  static std::optional<AuthenticatedPeer> authenticatedPeer(int fd, const std::string& application);
  static std::string peerRequirement(std::string_view identifier);
  static bool check(const AuthenticatedPeer& peer, std::string_view requirement);
  static bool peerMatches(int fd, const std::string& application, std::optional<PeerRole> expectedRole);
};

}  // namespace tw
