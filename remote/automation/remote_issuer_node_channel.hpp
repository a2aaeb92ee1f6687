#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/processes/proc_info.hpp"
#include "platform/runtime/tasks/cancellation_token.hpp"
#include "remote/automation/remote_issuer_node_request.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw::RemoteIssuerNodeChannel {

// One proven end of the conversation: the kernel's handles of our socket and
// of the socket it is connected to, and the token of the process at the
// other end (its pid, user, session and start, packed).
struct Endpoint {
  uint64_t socket = 0;
  uint64_t peerSocket = 0;
  std::array<uint8_t, 32> token{};
  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

// What the exclusive-socket test found of a descriptor.
struct SocketRecord {
  uint64_t socket = 0;
  uint64_t peerSocket = 0;
  bool nonBlocking = false;
};

// A check the caller runs right before a line leaves.
using Check = std::function<Expected<void, RemoteError>()>;

// The issuer's side of the conversation on this process's standard input
// (read only) and output (written only), each of which must be one end of an
// unnamed local stream socket pair whose other end belongs to the parent
// that started us. Four lines: the client's start, our challenge, the
// client's request and then the end of its input, and our sealed reply.
// Both descriptors are proven when the conversation starts; standard output
// again after the request and around every write. Everything is bounded:
// 300 s of life on both clocks, 5 s for each input phase, 4,096 bytes of
// input in all, lines of at most 4,096 bytes and 8,192 bytes of output.
// Used from one thread; it never closes its descriptors.
class Channel {
 public:
  static constexpr double lifetime = 300;
  static constexpr double phaseLimit = 5;
  static constexpr size_t inputLimit = 4'096;
  static constexpr size_t lineLimit = 4'096;
  static constexpr size_t outputLimit = 8'192;

  // The channel of this process, on `clock`, for as long as `cancellation`
  // (the owner's task) is not cancelled; "forbidden" when the parent or this
  // process cannot be pinned.
  static Expected<Channel, RemoteError> create(const platform::Clock& clock, platform::CancellationToken cancellation);

  // Reads the start line (within 5 s of creation), proves both streams and
  // writes the challenge.
  Expected<void, RemoteError> start();

  // Reads the request line and the end of input (within 5 s), proves the
  // output again, builds the request at the owner's `now` (whole seconds
  // since 1970) and binds its expiry.
  Expected<Request, RemoteError> request(int64_t now);

  // Live: not cancelled, within the lifetime and before the bound expiry on
  // both clocks ("expired" otherwise); with `expiry`, that must be the bound
  // expiry ("forbidden").
  Expected<void, RemoteError> requireLive(std::optional<int64_t> expiry = std::nullopt) const;

  // Live, and standard output still exactly the endpoint `start` accepted.
  Expected<void, RemoteError> requireOutput();

  // Writes `message` and a line feed to standard output in one send, right
  // after liveness (with `expiry`), the output, `validate`, the output and
  // liveness pass once more.
  Expected<void, RemoteError> send(std::string_view message, std::optional<int64_t> expiry, const Check& validate);

  // Writes `packet` whole to the exclusive socket `fd` in one non-blocking
  // send after `validate`: "protocol" for an empty packet or one over 4,096
  // bytes, "forbidden" for a descriptor that fails the test, "unavailable"
  // when its flags cannot be had or nothing went, "indeterminate" when part
  // of it went. The non-blocking bit is put back on every path.
  static Expected<void, RemoteError> writeSocketPacket(std::span<const uint8_t> packet, int fd,
                                                       const Check& validate);

  // The record of `fd` when it is a read-write, unshared, connected,
  // non-listening local stream socket of this user; "forbidden" otherwise.
  static Expected<SocketRecord, RemoteError> exclusiveSocket(int fd);

  // The label of the descriptor test last entered, "socket-verified" after
  // a whole inspection; the owner may set it for its own stages.
  const std::string& diagnosticStage() const { return diagnosticStage_; }
  void setDiagnosticStage(std::string stage) { diagnosticStage_ = std::move(stage); }

  pid_t parent() const { return parent_; }
  const std::optional<Endpoint>& endpoint() const { return endpoint_; }
  size_t consumed() const { return consumed_; }
  size_t outputBytes() const { return outputBytes_; }
  std::optional<int64_t> requestExpiry() const { return requestExpiry_; }
  const std::optional<std::string>& clientNonce() const { return clientNonce_; }
  const std::optional<std::string>& issuerNonce() const { return issuerNonce_; }

 private:
  Channel(const platform::Clock& clock, platform::CancellationToken cancellation, pid_t parent,
          platform::ProcessStart parentStart, pid_t ownSession);

  double wallNow() const;
  double uptimeNow() const;
  Expected<Endpoint, RemoteError> inspect(int fd);
  Expected<std::string, RemoteError> read(double wallDeadline, double uptimeDeadline);
  Expected<void, RemoteError> waitForEndOfInput(double wallDeadline, double uptimeDeadline);
  Expected<void, RemoteError> bindExpiry(int64_t expiry);
  Expected<void, RemoteError> requirePhase(double wallDeadline, double uptimeDeadline) const;
  // The parent is still the process pinned at creation.
  bool parentUnchanged(pid_t pid) const;

  const platform::Clock* clock_;
  platform::CancellationToken cancellation_;
  pid_t parent_;
  platform::ProcessStart parentStart_;
  double wallStart_;
  double monoStart_;
  pid_t ownSession_;
  std::optional<Endpoint> endpoint_;
  size_t consumed_ = 0;
  size_t outputBytes_ = 0;
  std::optional<int64_t> requestExpiry_;
  std::optional<double> requestMonoEnd_;
  std::string diagnosticStage_ = "initialization";
  std::optional<std::string> clientNonce_;
  std::optional<std::string> issuerNonce_;
};

}  // namespace tw::RemoteIssuerNodeChannel
