#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "remote/protocol/remote_deployment_failure.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

class ScopedRemoteDeployment;

// Which relay deployment this build talks to: its relay origin, the account
// service's origin for the service sign-in, and the names under which the
// remote state of that deployment is stored. The names follow from which of
// the two known endpoints the relay origin is, so the production and
// preview deployments never share a keychain item or a file. A build may
// carry no deployment at all. Pure; safe from any thread.
struct RemoteDeployment {
  struct Storage {
    std::string keychainAccount;
    std::string authorityFile;
    std::string pinMergeIntentFile;
    friend bool operator==(const Storage&, const Storage&) = default;
  };

  struct Origins {
    std::string commerce;  // the account service's origin
    std::string relay;
    Storage storage;
    friend bool operator==(const Origins&, const Origins&) = default;
  };

  using Failure = RemoteDeploymentFailure;

  // The build's deployment setting: the relay origin (none in a build that
  // carries no deployment), the account origin and the two endpoints the
  // build knows.
  struct Setting {
    std::optional<std::string> relayOrigin;
    std::string accountOrigin;
    std::string productionEndpoint;
    std::string previewEndpoint;
  };

  // The setting compiled into this build (a test may replace it for the
  // process with ScopedRemoteDeployment; nothing else can).
  static Setting setting();

  // The deployment whose endpoint is exactly the relay origin, or none: no
  // relay origin, or one that is neither endpoint.
  static std::optional<Origins> selected();
  // selected, or untrustedBuild.
  static Expected<Origins, RemoteError> origins();
  // Whether `origin` is exactly the configured relay origin (no case
  // folding, no normalisation): untrustedBuild without a deployment,
  // reconnectionRequired for any other text.
  static Expected<void, RemoteError> requireOrigin(std::string_view origin);

 private:
  friend class ScopedRemoteDeployment;
  // Puts `replacement` (none: the compiled setting) in force and gives the
  // one it replaces.
  static const Setting* exchangeOverride(const Setting* replacement);
};

}  // namespace tw
