#pragma once

#include <optional>
#include <string>

#include "base/expected.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

class RemoteCaptureBuffer;

// What lets at most one control action run in the whole background agent,
// whichever dispatcher (the local agent broker's or the remote controller's)
// admitted it: the identifier of the execution that runs now, and the one
// capture buffer that every dispatcher shares. Process-wide, used only on the
// main thread.
namespace ControlExecutionArbiter {

// A new random identifier that is now current; busy, changing nothing, while
// another execution is current.
Expected<std::string, RemoteError> enter();

// Frees the arbiter when `id` is the current identifier; any other changes
// nothing.
void leave(const std::string& id);

// The execution that runs now, if any.
std::optional<std::string> current();

// The process's capture buffer, made on first use with its default
// permission check and the system clock; it lives as long as the process.
RemoteCaptureBuffer& captures();

}  // namespace ControlExecutionArbiter

}  // namespace tw
