#include "remote_modes/remote_settings_failure.hpp"

#include "dispatcher/control_error_mapping.hpp"

namespace tw {

RemoteError RemoteSettingsFailure::from(const ModelError& error) { return controlError(error); }

RemoteError RemoteSettingsFailure::from(const HelperFailure& error) {
  if (const auto* code = std::get_if<RemoteFailure>(&error)) return *code;
  return RemoteError::Platform{std::get<QuorvaneError>(error).message};
}

RemoteError RemoteSettingsFailure::from(const DeskStoreError& error) { return controlError(error); }

ModelError RemoteSettingsFailure::toModel(const RemoteError& error) {
  if (const auto code = error.failure()) return *code;
  return QuorvaneError(error.description());
}

HelperFailure RemoteSettingsFailure::toHelper(const RemoteError& error) {
  if (const auto code = error.failure()) return *code;
  return QuorvaneError(error.description());
}

}  // namespace tw
