#pragma once

#include <qcoro/qcorotask.h>

#include <string>

#include "base/expected.hpp"
#include "dispatcher/native_control_dispatcher.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/protocol/remote_json.hpp"

namespace tw {

// The digest "movePointer" binds its permit to: base64url without padding
// of the SHA-256 of the arguments written as JSON with sorted keys, by the
// writer of every other permit, with no request identifier before them, so
// that the same arguments always give the same digest. The writer's error
// for a value JSON cannot hold.
Expected<std::string, RemoteError> pointerRequestDigest(const RemoteJSON::Object& arguments);

// "movePointer", with the authority and the peer's lease generation the
// routing read before it refreshed the context: a permit issued directly for
// the working context over the arguments' digest, without a profile guard;
// the move off the main thread, the permit checked again right before the
// event; the permit's lease removed whether the move returned or failed.
// {"moved": true}; the failures (expired when the peer's leases were
// invalidated meanwhile, storage), then the move's, unchanged.
QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> movePointerAction(
    NativeControlDispatcher::Execution& execution, std::string authority, std::string generation);

}  // namespace tw
