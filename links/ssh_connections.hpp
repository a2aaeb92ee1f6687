#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"

namespace tw {

// Shares one authenticated SSH connection per address: the argument lists it
// builds make the first run to an address the master connection and later
// runs reuse it through a control socket in one private folder of the
// process. Every address is checked before it reaches ssh's arguments.
class SSHConnections {
 public:
  SSHConnections() = default;
  SSHConnections(const SSHConnections&) = delete;
  SSHConnections& operator=(const SSHConnections&) = delete;

  // The process-wide instance, created on first use and never released.
  static SSHConnections& shared();

  // Accepts "user@host", a bare host or a bracketed IPv6 literal: not empty,
  // no leading "-", only letters, digits and "_.@:[]-".
  static Expected<void, QuorvaneError> validate(const std::string& address);

  // The 18 arguments of /usr/bin/ssh for `command` on `address`, with the
  // control sockets in `directory`.
  static Expected<std::vector<std::string>, QuorvaneError> arguments(const std::string& address,
                                                                     const std::string& directory,
                                                                     const std::string& command);

  // The same with this instance's control folder, made on first use. Fails
  // once the instance is closed.
  Expected<std::vector<std::string>, QuorvaneError> arguments(const std::string& address, const std::string& command);

  // Asks every master connection to exit, removes the folder, and refuses
  // every later request. Never fails; later calls only keep it closed.
  void close();

 private:
  std::mutex lock_;
  std::optional<std::string> directory_;
  std::set<std::string> addresses_;
  bool closed_ = false;
};

}  // namespace tw
