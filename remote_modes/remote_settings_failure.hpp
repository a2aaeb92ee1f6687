#pragma once

#include "controller/model/model_error.hpp"
#include "desk/desk_store_error.hpp"
#include "helper/core/helper_failure.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

// The settings actions meet three error types of the layers below them: the
// central model's, the display settings model's and the desk store's. A
// remote failure code crosses every boundary unchanged; any other failure
// keeps its message for this Mac's logs and reaches a peer as
// "indeterminate".
struct RemoteSettingsFailure {
  static RemoteError from(const ModelError& error);
  static RemoteError from(const HelperFailure& error);
  static RemoteError from(const DeskStoreError& error);

  // For the hooks the central model and the display settings model call.
  static ModelError toModel(const RemoteError& error);
  static HelperFailure toHelper(const RemoteError& error);
};

}  // namespace tw
