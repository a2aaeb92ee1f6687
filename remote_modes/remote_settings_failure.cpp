#include "remote_modes/remote_settings_failure.hpp"

namespace tw {

RemoteError RemoteSettingsFailure::from(const ModelError& error) {
  if (const auto code = error.remoteFailure()) return *code;
  return RemoteError::Platform{error.errorDescription()};
}

RemoteError RemoteSettingsFailure::from(const HelperFailure& error) {
  if (const auto* code = std::get_if<RemoteFailure>(&error)) return *code;
  return RemoteError::Platform{std::get<QuorvaneError>(error).message};
}

RemoteError RemoteSettingsFailure::from(const DeskStoreError& error) {
  if (error.kind == DeskStoreError::Kind::json) return RemoteError::Decoding{error.message};
  return RemoteError::Platform{error.message};
}

ModelError RemoteSettingsFailure::toModel(const RemoteError& error) {
  if (const auto code = error.failure()) return *code;
  return QuorvaneError(error.description());
}

HelperFailure RemoteSettingsFailure::toHelper(const RemoteError& error) {
  if (const auto code = error.failure()) return *code;
  return QuorvaneError(error.description());
}

}  // namespace tw
