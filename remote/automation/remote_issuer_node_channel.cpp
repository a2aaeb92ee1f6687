#include "remote/automation/remote_issuer_node_channel.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "base/scope_exit.hpp"
#include "platform/runtime/crypto/secret_bytes.hpp"
#include "platform/runtime/processes/descriptor_info.hpp"
#include "platform/runtime/processes/local_socket.hpp"
#include "platform/runtime/processes/local_socket_diag.hpp"
#include "platform/runtime/processes/non_blocking.hpp"
#include "platform/runtime/processes/unnamed_socket.hpp"
#include "remote/automation/remote_issuer_node_json.hpp"

namespace tw::RemoteIssuerNodeChannel {
namespace {

using Failed = Unexpected<RemoteError>;

constexpr int kWakeMilliseconds = 100;
constexpr std::array<std::string_view, 3> kStartKeys{"v", "phase", "clientNonce"};


bool readWrite(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) == O_RDWR;
}

// The peer's token: pid, user, session, then the start ticks that pin the
// pid against reuse.
std::array<uint8_t, 32> tokenOf(pid_t pid, uid_t uid, pid_t session, uint64_t startTicks) {
  std::array<uint8_t, 32> token{};
  const auto put = [&](size_t at, uint64_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) token[at + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  put(0, static_cast<uint32_t>(pid), 4);
  put(4, uid, 4);
  put(8, static_cast<uint32_t>(session), 4);
  put(16, startTicks, 8);
  return token;
}

// Readable within one wake: true, false for a time-out or an interruption,
// "protocol" for any other failure.
Expected<bool, RemoteError> pollInput() {
  pollfd input{STDIN_FILENO, POLLIN, 0};
  const int ready = ::poll(&input, 1, kWakeMilliseconds);
  if (ready < 0) {
    if (errno == EINTR) return false;
    return Failed{failure("protocol")};
  }
  return ready > 0;
}

}  // namespace

Channel::Channel(const platform::Clock& clock, platform::CancellationToken cancellation, pid_t parent,
                 platform::ProcessStart parentStart, pid_t ownSession)
    : clock_(&clock),
      cancellation_(std::move(cancellation)),
      parent_(parent),
      parentStart_(std::move(parentStart)),
      wallStart_(wallNow()),
      monoStart_(uptimeNow()),
      ownSession_(ownSession) {}

Expected<Channel, RemoteError> Channel::create(const platform::Clock& clock,
                                               platform::CancellationToken cancellation) {
  // The parent, pinned by its start so that a reused pid never passes; our
  // own identity readable; our session, which the peer must share. Session 0
  // is a real one: every process an init starts without ever making a
  // session stays in it, and a session led from outside our pid namespace
  // reads as 0 too. Only a failed lookup is refused.
  const pid_t parent = ::getppid();
  if (parent < 2) return Failed{failure("forbidden")};
  const auto parentStart = platform::processStart(parent);
  const auto own = platform::processStart(::getpid());
  const pid_t session = ::getsid(0);
  if (!parentStart || !own || own->pid != ::getpid() || session < 0) return Failed{failure("forbidden")};
  return Channel(clock, std::move(cancellation), parent, *parentStart, session);
}

double Channel::wallNow() const { return std::chrono::duration<double>(clock_->wallNow()).count(); }
double Channel::uptimeNow() const { return std::chrono::duration<double>(clock_->uptime()).count(); }

bool Channel::parentUnchanged(pid_t pid) const {
  const auto start = platform::processStart(pid);
  return start && start->startTicks == parentStart_.startTicks && start->bootID == parentStart_.bootID;
}

Expected<void, RemoteError> Channel::requireLive(std::optional<int64_t> expiry) const {
  const double wall = wallNow();
  const double uptime = uptimeNow();
  const bool live = !cancellation_.isCancelled() && wall < wallStart_ + lifetime && uptime < monoStart_ + lifetime &&
                    (!requestExpiry_ || wall < static_cast<double>(*requestExpiry_)) &&
                    (!requestMonoEnd_ || uptime < *requestMonoEnd_);
  if (!live) return Failed{failure("expired")};
  if (expiry && expiry != requestExpiry_) return Failed{failure("forbidden")};
  return {};
}

Expected<void, RemoteError> Channel::requirePhase(double wallDeadline, double uptimeDeadline) const {
  if (auto live = requireLive(); !live) return live;
  if (!(wallNow() < wallDeadline) || !(uptimeNow() < uptimeDeadline)) return Failed{failure("expired")};
  return {};
}

Expected<void, RemoteError> Channel::bindExpiry(int64_t expiry) {
  if (requestExpiry_) return Failed{failure("protocol")};
  const double wall = wallNow();
  const double uptime = uptimeNow();
  const double ahead = std::max(static_cast<double>(expiry) - wall, 0.0);
  const double fromStart = std::max(static_cast<double>(expiry) - wallStart_, 0.0);
  requestExpiry_ = expiry;
  requestMonoEnd_ = std::min(uptime + ahead, monoStart_ + fromStart);
  return requireLive(expiry);
}

Expected<Endpoint, RemoteError> Channel::inspect(int fd) {
  // 1. A socket of ours, open both ways, while the pinned parent lives.
  diagnosticStage_ = "socket-file";
  const pid_t parent = ::getppid();
  if (parent != parent_ || ::kill(parent, 0) != 0 || !parentUnchanged(parent)) return Failed{failure("forbidden")};
  const auto socket = platform::unnamedSocketInode(fd);
  if (!socket || !readWrite(fd)) return Failed{failure("forbidden")};
  // 2. A connected local stream socket.
  diagnosticStage_ = "socket-proc-info";
  if (!platform::isLocalStreamSocket(fd)) return Failed{failure("forbidden")};
  const auto peerSocket = platform::localSocketPeerInode(*socket);
  if (!peerSocket || *peerSocket == 0) return Failed{failure("forbidden")};
  // 3. Held by this one descriptor in every process of ours.
  diagnosticStage_ = "socket-exclusive";
  if (!platform::openFileIsExclusive(fd)) return Failed{failure("forbidden")};
  // 4, 5.
  diagnosticStage_ = "socket-type-option";
  if (platform::socketTypeOption(fd) != SOCK_STREAM) return Failed{failure("forbidden")};
  diagnosticStage_ = "socket-listener-state";
  if (platform::socketListens(fd) != false) return Failed{failure("forbidden")};
  // 6, 7. No name on either side: an unnamed pair, not a connection to a
  // listener anyone could reach.
  diagnosticStage_ = "socket-local-address";
  if (!platform::socketAddressIsUnnamed(fd, platform::SocketAddressSide::local)) return Failed{failure("forbidden")};
  diagnosticStage_ = "socket-peer-address";
  if (!platform::socketAddressIsUnnamed(fd, platform::SocketAddressSide::peer)) return Failed{failure("forbidden")};
  // 8. The pair was made by the parent itself, of our user and session, and
  // it is still the process it was.
  diagnosticStage_ = "socket-peer-token";
  const auto peer = platform::peerCredentials(fd);
  if (!peer || peer->pid != parent || peer->uid != ::geteuid() || ::getsid(peer->pid) != ownSession_ ||
      !parentUnchanged(peer->pid)) {
    return Failed{failure("forbidden")};
  }
  diagnosticStage_ = "socket-verified";
  return Endpoint{*socket, *peerSocket, tokenOf(peer->pid, peer->uid, ownSession_, parentStart_.startTicks)};
}

Expected<std::string, RemoteError> Channel::read(double wallDeadline, double uptimeDeadline) {
  std::array<char, 4'096> buffer{};
  std::string line;
  for (;;) {
    if (auto open = requirePhase(wallDeadline, uptimeDeadline); !open) return Failed{open.error()};
    const auto readable = pollInput();
    if (!readable) return Failed{readable.error()};
    if (!*readable) continue;
    if (auto open = requirePhase(wallDeadline, uptimeDeadline); !open) return Failed{open.error()};
    const ssize_t received = ::recv(STDIN_FILENO, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (received < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return Failed{failure("protocol")};
    }
    if (received == 0) return Failed{failure("protocol")};  // the input ended before a line feed
    consumed_ += static_cast<size_t>(received);
    if (consumed_ > inputLimit) return Failed{failure("protocol")};
    line.append(buffer.data(), static_cast<size_t>(received));
    const auto end = line.find('\n');
    if (end == std::string::npos) continue;
    if (end != line.size() - 1) return Failed{failure("protocol")};  // more than one line in hand
    if (auto open = requirePhase(wallDeadline, uptimeDeadline); !open) return Failed{open.error()};
    line.pop_back();
    return line;
  }
}

Expected<void, RemoteError> Channel::waitForEndOfInput(double wallDeadline, double uptimeDeadline) {
  for (;;) {
    if (auto open = requirePhase(wallDeadline, uptimeDeadline); !open) return open;
    const auto readable = pollInput();
    if (!readable) return Failed{readable.error()};
    if (!*readable) continue;
    if (auto open = requirePhase(wallDeadline, uptimeDeadline); !open) return open;
    char byte = 0;
    const ssize_t received = ::recv(STDIN_FILENO, &byte, 1, MSG_DONTWAIT);
    if (received == 0) return {};
    if (received > 0) return Failed{failure("protocol")};
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return Failed{failure("protocol")};
  }
}

Expected<void, RemoteError> Channel::start() {
  // 1-3. The start line, within 5 s of our creation.
  const double wallDeadline = wallStart_ + phaseLimit;
  const double uptimeDeadline = monoStart_ + phaseLimit;
  const auto line = read(wallDeadline, uptimeDeadline);
  if (!line) return Failed{line.error()};
  const auto object = JSON::object(*line);
  if (!object) return Failed{object.error()};
  const bool exact = object->size() == kStartKeys.size() &&
                     std::all_of(kStartKeys.begin(), kStartKeys.end(),
                                 [&](std::string_view key) { return object->contains(key); });
  if (!exact) return Failed{failure("protocol")};
  const auto version = JSON::integer(*line, "v");
  const auto& phase = object->at("phase");
  const auto& nonce = object->at("clientNonce");
  if (!version || *version != 1 || phase != "start" || !nonce.is_string()) return Failed{failure("protocol")};
  if (auto decoded = decode(nonce.get_ref<const std::string&>(), 32); !decoded) return Failed{decoded.error()};
  // 4, 5. Two separate connections to the one parent.
  const auto output = inspect(STDOUT_FILENO);
  if (!output) return Failed{output.error()};
  const auto input = inspect(STDIN_FILENO);
  if (!input) return Failed{input.error()};
  const std::array<uint64_t, 4> handles{output->socket, output->peerSocket, input->socket, input->peerSocket};
  for (size_t i = 0; i < handles.size(); ++i) {
    for (size_t j = i + 1; j < handles.size(); ++j) {
      if (handles[i] == handles[j]) return Failed{failure("forbidden")};
    }
  }
  if (output->token != input->token) return Failed{failure("forbidden")};
  // 6, 7. Our nonce, sent within the same 5 s.
  auto issuerNonce = randomNonce();
  if (!issuerNonce) return Failed{issuerNonce.error()};
  endpoint_ = *output;
  clientNonce_ = nonce.get<std::string>();
  issuerNonce_ = std::move(*issuerNonce);
  const auto challenge =
      compact({{"v", 1}, {"phase", "challenge"}, {"clientNonce", *clientNonce_}, {"issuerNonce", *issuerNonce_}});
  if (!challenge) return Failed{challenge.error()};
  return send(*challenge, std::nullopt, [&] { return requirePhase(wallDeadline, uptimeDeadline); });
}

Expected<Request, RemoteError> Channel::request(int64_t now) {
  // 1-3. The request line, then the end of input, within 5 s of this call.
  const double wallDeadline = wallNow() + phaseLimit;
  const double uptimeDeadline = uptimeNow() + phaseLimit;
  const auto line = read(wallDeadline, uptimeDeadline);
  if (!line) return Failed{line.error()};
  if (auto ended = waitForEndOfInput(wallDeadline, uptimeDeadline); !ended) return Failed{ended.error()};
  // 4. The output is still the one accepted.
  if (auto live = requireLive(); !live) return Failed{live.error()};
  if (!endpoint_) return Failed{failure("forbidden")};
  const auto output = inspect(STDOUT_FILENO);
  if (!output) return Failed{output.error()};
  if (*output != *endpoint_) return Failed{failure("forbidden")};
  // 5-7.
  auto request = Request::init(*line, clientNonce_.value_or(""), issuerNonce_.value_or(""), now);
  if (!request) return Failed{request.error()};
  if (auto bound = bindExpiry(request->value().expiresAt()); !bound) return Failed{bound.error()};
  if (auto open = requirePhase(wallDeadline, uptimeDeadline); !open) return Failed{open.error()};
  return request;
}

Expected<void, RemoteError> Channel::requireOutput() {
  if (auto live = requireLive(); !live) return live;
  if (!endpoint_) return Failed{failure("forbidden")};
  const auto output = inspect(STDOUT_FILENO);
  if (!output) return Failed{output.error()};
  if (*output != *endpoint_) return Failed{failure("forbidden")};
  return {};
}

Expected<void, RemoteError> Channel::send(std::string_view message, std::optional<int64_t> expiry,
                                          const Check& validate) {
  // 1, 2. One line within the limits; the buffer wipes itself on every exit.
  platform::crypto::SecretBytes packet(message.size() + 1);
  std::memcpy(packet.data(), message.data(), message.size());
  packet.data()[message.size()] = '\n';
  if (packet.size() > lineLimit || outputBytes_ + packet.size() > outputLimit) return Failed{failure("protocol")};
  // 3. Proven around the caller's own check, right before the send.
  const Check checks = [&]() -> Expected<void, RemoteError> {
    if (auto live = requireLive(expiry); !live) return live;
    if (auto output = requireOutput(); !output) return output;
    if (auto valid = validate(); !valid) return valid;
    if (auto output = requireOutput(); !output) return output;
    return requireLive(expiry);
  };
  if (auto written = writeSocketPacket(packet.bytes(), STDOUT_FILENO, checks); !written) return written;
  // 4.
  outputBytes_ += packet.size();
  return {};
}

Expected<SocketRecord, RemoteError> Channel::exclusiveSocket(int fd) {
  if (!readWrite(fd)) return Failed{failure("forbidden")};
  const auto socket = platform::unnamedSocketInode(fd);
  if (!socket || !platform::openFileIsExclusive(fd) || !platform::isLocalStreamSocket(fd)) return Failed{failure("forbidden")};
  const auto peerSocket = platform::localSocketPeerInode(*socket);
  if (!peerSocket || *peerSocket == 0 || platform::socketListens(fd) != false) return Failed{failure("forbidden")};
  const int flags = ::fcntl(fd, F_GETFL);
  return SocketRecord{*socket, *peerSocket, flags >= 0 && (flags & O_NONBLOCK) != 0};
}

Expected<void, RemoteError> Channel::writeSocketPacket(std::span<const uint8_t> packet, int fd,
                                                       const Check& validate) {
  // 1-3.
  if (packet.empty() || packet.size() > lineLimit) return Failed{failure("protocol")};
  if (auto record = exclusiveSocket(fd); !record) return Failed{record.error()};
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return Failed{failure("unavailable")};
  // 4-6. Non-blocking for the one send; the bit is put back however we leave.
  const bool wasNonBlocking = (flags & O_NONBLOCK) != 0;
  const ScopeExit restore([&] { platform::restoreNonBlocking(fd, wasNonBlocking); });
  if (!wasNonBlocking && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return Failed{failure("unavailable")};
  const int now = ::fcntl(fd, F_GETFL);
  const auto record = exclusiveSocket(fd);
  if (!record) return Failed{record.error()};
  if (now < 0 || (now & O_NONBLOCK) == 0 || !record->nonBlocking) return Failed{failure("unavailable")};
  // 7, 8. The caller's last word, then one send that is never repeated.
  if (auto valid = validate(); !valid) return valid;
  const ssize_t sent = ::send(fd, packet.data(), packet.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  if (sent <= 0) return Failed{failure("unavailable")};
  if (static_cast<size_t>(sent) < packet.size()) return Failed{failure("indeterminate")};
  return {};
}

}  // namespace tw::RemoteIssuerNodeChannel
