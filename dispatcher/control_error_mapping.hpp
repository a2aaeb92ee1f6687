#pragma once

#include "controller/model/model_error.hpp"
#include "desk/desk_store_error.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

// The failures of the central model and of the desk store as a control
// action passes them on: a remote failure code stays that code; a message
// stays a message for this Mac's own log, which a peer sees only as
// indeterminate.
RemoteError controlError(const ModelError& error);
RemoteError controlError(const DeskStoreError& error);

}  // namespace tw
