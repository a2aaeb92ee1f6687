#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/runtime/crypto/crypto_error.hpp"
#include "remote/protocol/local_control_error.hpp"
#include "remote/protocol/remote_automation_grant_failure.hpp"
#include "remote/protocol/remote_deployment_failure.hpp"
#include "remote/protocol/remote_failure.hpp"
#include "remote/protocol/remote_issuer_node_failure.hpp"
#include "remote/protocol/remote_keychain_read_failure.hpp"
#include "remote/protocol/remote_management_error.hpp"

namespace tw {

// The one error of remote code: a RemoteFailure, whose code travels to peers,
// or a failure of another kind with a message for this Mac's own logs. Every
// failure of another kind reports the code "indeterminate": a peer learns
// only that the outcome is unknown, never the local reason.
class RemoteError {
 public:
  // A record that arrived in a form its reader cannot take (a member of the
  // wrong JSON type, an unknown name).
  struct Decoding {
    std::string message;
    friend bool operator==(const Decoding&, const Decoding&) = default;
  };
  // A call of the operating system that failed, with its errno text.
  struct Platform {
    std::string message;
    friend bool operator==(const Platform&, const Platform&) = default;
  };
  // The work was cancelled before it ended.
  struct Cancelled {
    friend bool operator==(const Cancelled&, const Cancelled&) = default;
  };

  RemoteError(RemoteFailure failure) : value_(failure) {}
  // A failure of the cryptographic wrapper: an invalid key or point, a
  // refused operation, a tag that does not authenticate.
  RemoteError(platform::crypto::CryptoError failure) : value_(std::move(failure)) {}
  // An error answer of the relay, or a missing or other relay deployment.
  RemoteError(RemoteManagementError failure) : value_(failure) {}
  RemoteError(RemoteDeploymentFailure failure) : value_(failure) {}
  // The keychain refused a read because it or the device is locked.
  RemoteError(RemoteKeychainReadFailure failure) : value_(failure) {}
  RemoteError(Decoding failure) : value_(std::move(failure)) {}
  RemoteError(Platform failure) : value_(std::move(failure)) {}
  RemoteError(Cancelled failure) : value_(failure) {}
  // A refusal of local control, whose code only the local wire carries.
  RemoteError(LocalControlError failure) : value_(std::move(failure)) {}
  // A refusal of the automation grant contract, whose code the delegate
  // modes report.
  RemoteError(RemoteAutomationGrantFailure failure) : value_(std::move(failure)) {}
  // A refusal of the issuer-node conversation, whose code the node mode
  // reports.
  RemoteError(RemoteIssuerNodeFailure failure) : value_(std::move(failure)) {}

  // The RemoteFailure this error is, if it is one.
  std::optional<RemoteFailure> failure() const;
  // The cryptographic error this error is, if it is one.
  const platform::crypto::CryptoError* cryptoError() const;
  std::optional<RemoteManagementError> managementError() const;
  std::optional<RemoteDeploymentFailure> deploymentFailure() const;
  std::optional<RemoteKeychainReadFailure> keychainReadFailure() const;
  const LocalControlError* localControlError() const;
  const RemoteAutomationGrantFailure* automationGrantFailure() const;
  const RemoteIssuerNodeFailure* issuerNodeFailure() const;
  // The raw value of the RemoteFailure, or "indeterminate" for any other error.
  std::string_view code() const;
  // A short text for this Mac's own diagnostics: the code, and the message of
  // a failure of another kind.
  std::string description() const;

  // A RemoteFailure converts, so `error == RemoteFailure::limited` reads as it says.
  friend bool operator==(const RemoteError&, const RemoteError&) = default;

 private:
  std::variant<RemoteFailure, platform::crypto::CryptoError, RemoteManagementError, RemoteDeploymentFailure,
               RemoteKeychainReadFailure, Decoding, Platform, Cancelled, LocalControlError,
               RemoteAutomationGrantFailure, RemoteIssuerNodeFailure>
      value_;
};

// For test failure messages.
std::ostream& operator<<(std::ostream& out, const RemoteError& error);

}  // namespace tw
