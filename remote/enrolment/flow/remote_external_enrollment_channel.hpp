#pragma once

#include <qcoro/qcorotask.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/tasks/cancellation_token.hpp"
#include "platform/runtime/tasks/serial_queue.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_frame_decoder.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_public_io.hpp"
#include "remote/enrolment/flow/remote_setup_process.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

// The enrolment child's end of its pipes to the settings window: standard
// input carries the handshake byte, the begin frame and later the request
// frame; standard output carries the challenge and the sealed frame. Nothing
// else may arrive, and nothing arrives out of turn: every stray byte, a
// parent that went away, a pipe someone else holds or a passed deadline ends
// the channel for good.
class RemoteExternalEnrollmentChannel {
 public:
  enum class Stage { begin, beginQueued, waiting, request, requestQueued, processing, finished, failed };

  static constexpr std::chrono::seconds lifetime{600};
  static constexpr std::chrono::seconds handshakeWindow{15};
  static constexpr std::chrono::milliseconds handshakePoll{25};
  static constexpr std::chrono::milliseconds pause{10};
  static constexpr size_t readPiece = 4'096;

  using ParentCheck = std::function<Expected<int32_t, RemoteSetupProcess::Error>()>;

  struct Options {
    int input = STDIN_FILENO;
    int output = STDOUT_FILENO;
    const platform::Clock* clock = nullptr;  // none: this Mac's clock
    bool startReader = true;
    ParentCheck verifyParent;  // none: RemoteSetupProcess::verifyExternalParent
  };

  // The channel of this process's standard input and output: verifies the
  // parent, proves both are private pipes, waits up to 15 s for the
  // handshake byte, proves them exclusive and starts the reader.
  static Expected<std::unique_ptr<RemoteExternalEnrollmentChannel>, RemoteError> make();
  static Expected<std::unique_ptr<RemoteExternalEnrollmentChannel>, RemoteError> make(Options options);

  ~RemoteExternalEnrollmentChannel();
  RemoteExternalEnrollmentChannel(const RemoteExternalEnrollmentChannel&) = delete;
  RemoteExternalEnrollmentChannel& operator=(const RemoteExternalEnrollmentChannel&) = delete;

  // The begin frame (`begin` true) or the request frame, once it has come;
  // checked every 10 ms. Ends only with the frame, a failed liveness check
  // or the cancellation error.
  QCoro::Task<Expected<std::string, RemoteError>> next(bool begin, platform::CancellationToken cancellation);

  // Writes the challenge frame, once the begin frame was handed out;
  // `validate` is the caller's own check, run before and during the write.
  Expected<void, RemoteError> challenge(std::string_view frame, const RemoteExternalEnrollmentPublicIO::Validate& validate);
  // Writes the sealed frame, once the request frame was handed out.
  Expected<void, RemoteError> sealed(std::string_view frame, const RemoteExternalEnrollmentPublicIO::Validate& validate);

  // Narrows both deadlines to `expiresAt` (whole seconds since 1970);
  // expired when that has passed.
  Expected<void, RemoteError> limit(int64_t expiresAt);

  // expired once the channel was closed, has finished or failed, the parent
  // changed or a deadline passed; offline for a hang-up or error on the
  // input; protocolError for input out of turn (the channel then fails).
  Expected<void, RemoteError> requireLive();

  // Closes both descriptors, once.
  void close();

  Stage stage() const;

 private:
  RemoteExternalEnrollmentChannel(const Options& options, const platform::Clock& clock);

  Expected<void, RemoteError> handshake(platform::Clock::Nanoseconds start);
  Expected<void, RemoteError> liveLocked();
  Expected<void, RemoteError> write(std::string_view frame, const RemoteExternalEnrollmentPublicIO::Validate& validate);
  void read();

  mutable std::mutex lock_;
  int32_t parent_ = 0;
  int input_;
  int output_;
  const platform::Clock& clock_;
  Stage stage_ = Stage::begin;
  RemoteExternalEnrollmentProtocol::FrameDecoder decoder_;
  std::optional<std::string> frame_;
  platform::Clock::Nanoseconds deadline_;
  platform::Clock::Nanoseconds wallDeadline_;
  bool closed_ = false;
  bool stopping_ = false;
  // Last: the reader runs on it and must stop before the fields above go.
  std::unique_ptr<platform::SerialQueue> queue_;
};

}  // namespace tw
