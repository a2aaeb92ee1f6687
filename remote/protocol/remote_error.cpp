#include "remote/protocol/remote_error.hpp"

#include <ostream>

namespace tw {

std::optional<RemoteFailure> RemoteError::failure() const {
  if (const auto* failure = std::get_if<RemoteFailure>(&value_)) return *failure;
  return std::nullopt;
}

const platform::crypto::CryptoError* RemoteError::cryptoError() const {
  return std::get_if<platform::crypto::CryptoError>(&value_);
}

std::optional<RemoteManagementError> RemoteError::managementError() const {
  if (const auto* error = std::get_if<RemoteManagementError>(&value_)) return *error;
  return std::nullopt;
}

std::optional<RemoteDeploymentFailure> RemoteError::deploymentFailure() const {
  if (const auto* failure = std::get_if<RemoteDeploymentFailure>(&value_)) return *failure;
  return std::nullopt;
}

std::optional<RemoteKeychainReadFailure> RemoteError::keychainReadFailure() const {
  if (const auto* failure = std::get_if<RemoteKeychainReadFailure>(&value_)) return *failure;
  return std::nullopt;
}

const LocalControlError* RemoteError::localControlError() const { return std::get_if<LocalControlError>(&value_); }

const RemoteAutomationGrantFailure* RemoteError::automationGrantFailure() const {
  return std::get_if<RemoteAutomationGrantFailure>(&value_);
}

const RemoteIssuerNodeFailure* RemoteError::issuerNodeFailure() const {
  return std::get_if<RemoteIssuerNodeFailure>(&value_);
}

std::string_view RemoteError::code() const {
  if (const auto own = failure()) return rawValue(*own);
  return rawValue(RemoteFailure::indeterminate);
}

std::string RemoteError::description() const {
  struct Describe {
    std::string operator()(RemoteFailure failure) const { return std::string(rawValue(failure)); }
    std::string operator()(const platform::crypto::CryptoError& failure) const {
      return "cryptographic: " + failure.message;
    }
    std::string operator()(RemoteManagementError error) const { return "relay: " + std::string(rawValue(error)); }
    std::string operator()(RemoteDeploymentFailure failure) const {
      return "deployment: " + std::string(rawValue(failure));
    }
    std::string operator()(RemoteKeychainReadFailure failure) const {
      return "keychain: " + std::string(rawValue(failure));
    }
    std::string operator()(const Decoding& failure) const { return "decoding: " + failure.message; }
    std::string operator()(const Platform& failure) const { return "platform: " + failure.message; }
    std::string operator()(const Cancelled&) const { return "cancelled"; }
    std::string operator()(const LocalControlError& failure) const { return "local control: " + failure.code; }
    std::string operator()(const RemoteAutomationGrantFailure& failure) const {
      return "automation grant: " + failure.code;
    }
    std::string operator()(const RemoteIssuerNodeFailure& failure) const { return "issuer node: " + failure.code; }
  };
  return std::visit(Describe{}, value_);
}

std::ostream& operator<<(std::ostream& out, const RemoteError& error) { return out << error.description(); }

}  // namespace tw
