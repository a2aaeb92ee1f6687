#pragma once

#include <string_view>

#include "remote/protocol/remote_error.hpp"

namespace tw {

// The error to raise for a relay answer other than 200: the relay's own
// answers that callers act on (RemoteManagementError) or a RemoteFailure,
// from the status and the reply's "error" text. A body that is not exactly
// {"error": <text>} within 16,384 bytes is protocolError whatever the status.
// Pure; safe from any thread.
RemoteError remoteManagementErrorResponse(int status, std::string_view body);

}  // namespace tw
