#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "base/expected.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "remote/protocol/remote_error.hpp"

// The enrolment child's writes to the settings window: the two frames it
// answers with, each one line on a pipe that nobody but the two processes
// holds.
namespace tw::RemoteExternalEnrollmentPublicIO {

// A check the writer repeats before, during and after a write; its failure
// stops the write and passes through.
using Validate = std::function<Expected<void, RemoteError>()>;

// The longest a frame write may take, on the clock's uptime.
inline constexpr std::chrono::seconds writeWindow{600};
// The longest wait for room in a full pipe between two checks.
inline constexpr std::chrono::milliseconds pollWait{25};

// Whether `fd` is a private end of an unnamed pipe of this user, opened
// write-only when `writing` and read-only otherwise, and when `exclusive`
// one that no other descriptor shares (platform::isPrivatePipeEnd).
bool privatePipe(int fd, bool writing, bool exclusive);

// Writes `data`, one "challenge" or "sealed" frame, and a line feed to `fd`.
// The frame is checked first: a challenge needs an object "controller" and
// a "challengeExp" above 1 (protocolError) and must pass the challenge
// parser for this build's origin as of one second before its expiry; any
// other frame must pass the sealed parser; the parsers' failures pass
// through. Then forbidden unless `fd` is an exclusive private write end;
// offline when its flags or atomic size cannot be read or set. The frame goes
// out in slices no larger than the pipe's atomic size, so a reader never
// finds another writer's bytes inside it; a short or failed write is
// indeterminate, and a write still unfinished `writeWindow` after it began
// (uptime of `clock`) is expired. The descriptor's non-blocking bit is put
// back on every way out. A reader that went away never raises SIGPIPE.
Expected<void, RemoteError> writeFrame(std::string_view data, int fd, const Validate& validate,
                                       const platform::Clock& clock);

}  // namespace tw::RemoteExternalEnrollmentPublicIO
