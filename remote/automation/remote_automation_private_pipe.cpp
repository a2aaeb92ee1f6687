#include "remote/automation/remote_automation_private_pipe.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/scope_exit.hpp"
#include "platform/runtime/crypto/secret_bytes.hpp"
#include "platform/runtime/processes/non_blocking.hpp"
#include "platform/runtime/processes/sigpipe_guard.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "platform/runtime/processes/unnamed_pipe.hpp"
#include "remote/automation/remote_automation_grant_request.hpp"

namespace tw::RemoteAutomationGrantContract {
bool isPrivateOutputPipe(int fd) { return platform::isUnnamedPipeOfUser(fd); }

bool isExclusivePrivateOutputPipe(int fd) { return platform::isPrivatePipeEnd(fd, true, true); }

Expected<void, RemoteError> writePrivatePacket(std::span<const uint8_t> bytes, int fd,
                                               const std::function<Expected<void, RemoteError>()>& validate) {
  // 1. The caller's descriptor, before anything is touched.
  if (bytes.size() > largestPacket || !isExclusivePrivateOutputPipe(fd)) return Unexpected{failure("forbidden")};
  // 2, 3. A duplicate of our own, closed on every path.
  const platform::UniqueFd duplicate(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!duplicate) return Unexpected{failure("unavailable")};
  if (!isPrivateOutputPipe(duplicate.get())) return Unexpected{failure("forbidden")};
  // 4. One message, framed by its line feed; the buffer wipes itself.
  platform::crypto::SecretBytes packet(bytes.size() + 1);
  std::copy(bytes.begin(), bytes.end(), packet.data());
  packet.data()[bytes.size()] = '\n';
  // 5. All of it within one atomic write.
  const long atomic = ::fpathconf(duplicate.get(), _PC_PIPE_BUF);
  const int flags = ::fcntl(duplicate.get(), F_GETFL);
  if (atomic < 1 || packet.size() > static_cast<size_t>(atomic) || flags < 0) {
    return Unexpected{failure("unavailable")};
  }
  // 6. Non-blocking, so a full pipe refuses instead of waiting. The bit
  // belongs to the open file, which the caller's descriptor shares.
  const bool wasNonBlocking = (flags & O_NONBLOCK) != 0;
  const ScopeExit restore([&] { platform::restoreNonBlocking(duplicate.get(), wasNonBlocking); });
  if (!wasNonBlocking && ::fcntl(duplicate.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return Unexpected{failure("unavailable")};
  }
  // 7. Still the same kind of pipe, and non-blocking now.
  const int now = ::fcntl(duplicate.get(), F_GETFL);
  if (now < 0 || (now & O_NONBLOCK) == 0 || !isPrivateOutputPipe(duplicate.get())) {
    return Unexpected{failure("forbidden")};
  }
  // 8. The caller's last word.
  if (auto valid = validate(); !valid) return valid;
  // 9. One write, never repeated. Linux has no per-descriptor switch for
  // SIGPIPE, so the guard keeps a reader that left from ending us.
  const ssize_t written = platform::writeWithoutSigpipe(duplicate.get(), packet.data(), packet.size());
  if (written <= 0) return Unexpected{failure("unavailable")};
  if (static_cast<size_t>(written) < packet.size()) return Unexpected{failure("indeterminate")};
  return {};
}

}  // namespace tw::RemoteAutomationGrantContract
