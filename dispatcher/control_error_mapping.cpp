#include "dispatcher/control_error_mapping.hpp"

namespace tw {

RemoteError controlError(const ModelError& error) {
  if (const auto code = error.remoteFailure()) return RemoteError(*code);
  return RemoteError(RemoteError::Platform{error.errorDescription()});
}

RemoteError controlError(const DeskStoreError& error) {
  if (error.kind == DeskStoreError::Kind::json) return RemoteError(RemoteError::Decoding{error.message});
  return RemoteError(RemoteError::Platform{error.message});
}

}  // namespace tw
