#pragma once

// Test code only: puts a relay deployment in force for the process.

#include <optional>
#include <string>
#include <utility>

#include "remote/relay/remote_deployment.hpp"

namespace tw {

// Replaces the build's deployment setting while it lives, and restores the
// one it replaced when it ends. Scopes nest; one test thread at a time.
class ScopedRemoteDeployment {
 public:
  explicit ScopedRemoteDeployment(RemoteDeployment::Setting setting)
      : setting_(std::move(setting)), previous_(RemoteDeployment::exchangeOverride(&setting_)) {}
  // The example endpoints, with `relayOrigin` as the relay origin (none: no
  // deployment).
  explicit ScopedRemoteDeployment(std::optional<std::string> relayOrigin)
      : ScopedRemoteDeployment(RemoteDeployment::Setting{std::move(relayOrigin), "https://account.example",
                                                         "https://relay.example", "https://preview.relay.example"}) {}
  ~ScopedRemoteDeployment() { RemoteDeployment::exchangeOverride(previous_); }
  ScopedRemoteDeployment(const ScopedRemoteDeployment&) = delete;
  ScopedRemoteDeployment& operator=(const ScopedRemoteDeployment&) = delete;

 private:
  RemoteDeployment::Setting setting_;
  const RemoteDeployment::Setting* previous_;
};

}  // namespace tw
