#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "base/expected.hpp"
#include "remote/protocol/remote_error.hpp"

// The private output pipe of the delegate mode: the one channel a credential
// is handed back on when the client reads it from a pipe on our standard
// output.
namespace tw::RemoteAutomationGrantContract {

// The largest message a packet carries, without its line feed.
inline constexpr size_t largestPacket = 4'096;

// An unnamed pipe of this user: no named FIFO, no file, no terminal, no
// socket, and no pipe another user made.
bool isPrivateOutputPipe(int fd);

// A private output pipe opened write-only whose open file `fd` alone refers
// to, in this process and every other of this user (a duplicate, a child
// that inherited it, or the same end reopened makes it shared). Best effort:
// it proves one moment, and other users' processes are not examined.
bool isExclusivePrivateOutputPipe(int fd);

// Writes `bytes` and one line feed to `fd` in one non-blocking write of at
// most the pipe's atomic size, on a close-on-exec duplicate, right after
// `validate` passes. "forbidden" for more than 4,096 bytes or a descriptor
// that is not (or no longer) an exclusive private output pipe;
// "unavailable" when the duplicate or its flags cannot be had, the packet
// does not fit the atomic size, or nothing was written (a reader that left
// included: the broken pipe never raises a signal); "indeterminate" when
// part of it went. `validate`'s error passes through with nothing written.
// The descriptor's non-blocking bit, which the caller shares, is put back on
// every path, and the packet's buffer is wiped.
Expected<void, RemoteError> writePrivatePacket(std::span<const uint8_t> bytes, int fd,
                                               const std::function<Expected<void, RemoteError>()>& validate);

}  // namespace tw::RemoteAutomationGrantContract
