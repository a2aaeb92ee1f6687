#include "remote/enrolment/flow/remote_external_enrollment_public_io.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "base/scope_exit.hpp"
#include "platform/runtime/processes/non_blocking.hpp"
#include "platform/runtime/processes/sigpipe_guard.hpp"
#include "platform/runtime/processes/unnamed_pipe.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_challenge.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_peer.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_protocol.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_sealed.hpp"

namespace tw::RemoteExternalEnrollmentPublicIO {
namespace {

namespace protocol = RemoteExternalEnrollmentProtocol;

Unexpected<RemoteError> failure(RemoteFailure value) { return Unexpected{RemoteError(value)}; }

// Only the two frames the child answers with, each as its parser accepts it.
Expected<void, RemoteError> requireAnswerFrame(std::string_view data) {
  auto members = protocol::object(data, std::nullopt, protocol::maximum);
  if (!members) return Unexpected{members.error()};
  const auto phase = members->find("phase");
  if (phase == members->end() || !protocol::textEquals(phase->second, "challenge")) {
    auto sealed = protocol::parseSealed(data);
    if (!sealed) return Unexpected{sealed.error()};
    return {};
  }
  const auto controller = members->find("controller");
  const auto expiresAt = RemoteJSON::integer(data, "challengeExp");
  if (controller == members->end() || !controller->second.is_object() || !expiresAt || *expiresAt <= 1) {
    return failure(RemoteFailure::protocolError);
  }
  auto peer = protocol::Peer::fromObject(controller->second);
  if (!peer) return Unexpected{peer.error()};
  auto challenge = protocol::parseChallenge(data, protocol::deploymentOrigin(), *peer, *expiresAt - 1);
  if (!challenge) return Unexpected{challenge.error()};
  return {};
}

// Room in the pipe, or the failure that ends the write.
Expected<void, RemoteError> awaitRoom(int fd) {
  pollfd room{fd, POLLOUT, 0};
  const int ready = ::poll(&room, 1, static_cast<int>(pollWait.count()));
  if (ready < 0 && errno != EINTR) return failure(RemoteFailure::offline);
  if (ready > 0 && (room.revents & (POLLERR | POLLHUP | POLLNVAL))) return failure(RemoteFailure::offline);
  return {};
}

}  // namespace

bool privatePipe(int fd, bool writing, bool exclusive) { return platform::isPrivatePipeEnd(fd, writing, exclusive); }

Expected<void, RemoteError> writeFrame(std::string_view data, int fd, const Validate& validate,
                                       const platform::Clock& clock) {
  if (auto valid = requireAnswerFrame(data); !valid) return valid;
  if (!privatePipe(fd, true, true)) return failure(RemoteFailure::forbidden);
  const int flags = ::fcntl(fd, F_GETFL);
  const long atomic = ::fpathconf(fd, _PC_PIPE_BUF);
  if (flags < 0 || atomic <= 0) return failure(RemoteFailure::offline);
  // The bit belongs to the open file, which the parent's view of the pipe
  // does not share but a caller of ours might.
  const bool wasNonBlocking = (flags & O_NONBLOCK) != 0;
  const ScopeExit restore([&] { platform::restoreNonBlocking(fd, wasNonBlocking); });
  if (!wasNonBlocking && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return failure(RemoteFailure::offline);

  std::string payload(data);
  payload.push_back('\n');
  const platform::Clock::Nanoseconds start = clock.uptime();
  size_t written = 0;
  while (written < payload.size()) {
    if (auto valid = validate(); !valid) return valid;
    if (clock.uptime() - start >= writeWindow) return failure(RemoteFailure::expired);
    const size_t slice = std::min(payload.size() - written, static_cast<size_t>(atomic));
    // Linux has no per-descriptor switch for SIGPIPE: a parent that went
    // away must not end us before we can report it.
    const ssize_t count = platform::writeWithoutSigpipe(fd, payload.data() + written, slice);
    const int error = errno;
    if (count >= 0) {
      if (static_cast<size_t>(count) != slice) return failure(RemoteFailure::indeterminate);
      written += slice;
      continue;
    }
    if (error != EAGAIN && error != EWOULDBLOCK && error != EINTR) return failure(RemoteFailure::indeterminate);
    if (auto valid = validate(); !valid) return valid;
    if (auto room = awaitRoom(fd); !room) return room;
  }
  return validate();
}

}  // namespace tw::RemoteExternalEnrollmentPublicIO
