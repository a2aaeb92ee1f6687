#pragma once

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/expected.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "platform/runtime/tasks/cancellation_token.hpp"
#include "platform/runtime/tasks/serial_queue.hpp"
#include "remote/enrolment/flow/remote_setup_process.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw::RemoteSetupProcess {

// The settings window's end of one enrolment child: the packaged agent run
// with "--automation-external-enroll-v1", which is handed the begin frame,
// answers with the challenge, is handed the request the person pasted and
// answers with the sealed frame, then exits with status 0. Nothing else may
// cross its pipes; any stray byte, a child that ended early or a passed
// deadline closes the session and stops the child. All pipe work runs on
// the session's own serial queue; callers on the main thread await it.
class ExternalSession {
 public:
  enum class Stage { initial, waiting, finished };
  // Called at most once, on the session's queue, when the session ends
  // other than by handing back the sealed frame.
  using Termination = std::function<void()>;

  static constexpr std::chrono::seconds lifetime{600};
  static constexpr std::chrono::milliseconds monitorInterval{100};
  static constexpr std::chrono::milliseconds pollWait{50};
  static constexpr size_t outputPiece = 2'048;
  static constexpr size_t errorPiece = 1'024;

  ~ExternalSession();
  ExternalSession(const ExternalSession&) = delete;
  ExternalSession& operator=(const ExternalSession&) = delete;

  // Hands the child the request frame (without its line feed) and returns
  // the sealed frame (without its line feed), once the child has exited
  // with status 0; the session is then closed. Cancelling `cancellation`
  // cancels the session.
  QCoro::Task<Expected<std::string, RemoteError>> submit(std::string request,
                                                         platform::CancellationToken cancellation);

  // Ends the session and the child, from any thread, any number of times;
  // the termination callback runs unless the session had already ended.
  void cancel();

  struct Started;
  friend QCoro::Task<Expected<Started, RemoteError>> startExternal(std::filesystem::path application,
                                                                   std::string begin, Termination onTermination,
                                                                   platform::CancellationToken cancellation,
                                                                   const platform::Clock& clock);

 private:
  ExternalSession(Termination termination, const platform::Clock& clock);

  template <class T>
  QCoro::Task<Expected<T, RemoteError>> perform(std::function<Expected<T, RemoteError>()> body,
                                                platform::CancellationToken cancellation);
  static QCoro::Task<> monitor(std::weak_ptr<ExternalSession> session);

  // On the queue.
  Expected<std::string, RemoteError> begin(const std::filesystem::path& application, const std::string& bytes);
  Expected<std::string, RemoteError> beginFrames(const std::string& bytes);
  Expected<std::string, RemoteError> exchange(const std::string& request);
  Expected<void, RemoteError> launch(const VerifiedExecutable& verified);
  Expected<void, RemoteError> send(const std::string& bytes);
  Expected<std::string, RemoteError> readFrame(const char* phase);
  Expected<void, RemoteError> awaitEnd();
  Expected<void, RemoteError> requireLive();
  Expected<void, RemoteError> requireNoOutput(int fd);
  Expected<void, RemoteError> restrictDeadline(int64_t expiresAt);
  Expected<void, RemoteError> drainErrors();
  bool tick();
  void close(bool notify);

  std::mutex cancellation_;
  bool cancelled_ = false;  // under cancellation_
  Stage stage_ = Stage::initial;
  Child process_;
  bool launched_ = false;
  // The six pipe ends: standard input, output and error, each read end first.
  platform::UniqueFd handles_[6];
  int input_ = -1;
  int output_ = -1;
  int errors_ = -1;
  size_t errorCount_ = 0;
  const platform::Clock& clock_;
  platform::Clock::Nanoseconds deadline_;
  platform::Clock::Nanoseconds wallDeadline_;
  platform::Clock::Nanoseconds publicDeadline_ = platform::Clock::Nanoseconds::max();
  platform::Clock::Nanoseconds publicWallDeadline_ = platform::Clock::Nanoseconds::max();
  Termination termination_;
  std::weak_ptr<ExternalSession> self_;
  // Last: destroyed first, it runs the work already queued, which uses the
  // fields above, before they go.
  platform::SerialQueue queue_;
};

struct ExternalSession::Started {
  std::shared_ptr<ExternalSession> session;
  std::string challenge;  // without its line feed
};

// Launches and verifies the child for the signed application at
// `application`, hands it the begin frame `begin` (without its line feed)
// and returns the session with the challenge. On failure the session is
// cancelled (the child stopped, `onTermination` called) and the error
// passes on: the task-cancellation error for a cancelled or expired session,
// a setup check's failure as forbidden.
QCoro::Task<Expected<ExternalSession::Started, RemoteError>> startExternal(std::filesystem::path application,
                                                                          std::string begin,
                                                                          ExternalSession::Termination onTermination,
                                                                          platform::CancellationToken cancellation,
                                                                          const platform::Clock& clock);

}  // namespace tw::RemoteSetupProcess
