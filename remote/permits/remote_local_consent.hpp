#pragma once

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/files/lock_file.hpp"
#include "platform/runtime/tasks/task_context.hpp"
#include "remote/host/remote_console_scope.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

// Local consent: while a person at the Mac answers a dialog that grants or
// changes remote or agent authority, no remote or agent GUI operation runs,
// and every grant issued before the dialog is recognisably older. Three
// files of the remote state directory carry it, so that it holds across
// processes: the consent lock, held exclusively by a running consent; the
// GUI-operation lock, held shared by each running operation and exclusively
// by a drained consent; and the consent generation, replaced by every new
// consent before it drains, so that anything bound to the old one is stale
// from that moment.
//
// A consent is used by one task at a time; finishing it, or letting it go,
// releases the GUI-operation lock and then the consent lock.
class RemoteLocalConsent {
 public:
  using CurrentConsole = std::function<RemoteConsoleScope()>;

  static constexpr std::string_view consentLockName = "remote-local-consent.lock";
  static constexpr std::string_view operationLockName = "remote-gui-operation.lock";
  static constexpr std::string_view generationName = "remote-consent-generation";
  static constexpr std::chrono::milliseconds drainPollInterval{20};
  static constexpr std::chrono::seconds defaultDrainMaximum{5};

  // Starts a consent in `directory`: the console read once as its scope must
  // permit GUI work (authenticationRequired), the consent lock must be free
  // (busy), and a new generation is written (storage when it cannot be).
  // A failure leaves no lock held.
  static Expected<std::unique_ptr<RemoteLocalConsent>, RemoteError> start(const std::string& directory,
                                                                          CurrentConsole currentConsole);

  RemoteLocalConsent(const RemoteLocalConsent&) = delete;
  RemoteLocalConsent& operator=(const RemoteLocalConsent&) = delete;
  ~RemoteLocalConsent() { finish(); }

  // Releases both locks once; later calls do nothing.
  void finish();

  // Waits, polling every 20 ms on `clock`, until no GUI operation runs and
  // then holds the GUI-operation lock. authenticationRequired as soon as the
  // console no longer equals the scope, busy once `maximum` has passed on the
  // wall clock or in uptime (one attempt comes before the first sleep, and
  // the deadline is looked at only after a sleep), Cancelled when `task` is.
  QCoro::Task<Expected<void, RemoteError>> drain(platform::Clock::Nanoseconds maximum = defaultDrainMaximum,
                                                 const platform::Clock& clock = platform::Clock::system(),
                                                 platform::TaskContext task = {});

  // authenticationRequired unless the scope permits GUI work and the console
  // still equals it. Dialog owners call it after each step of the dialog.
  Expected<void, RemoteError> requireSameConsole() const;

  const RemoteConsoleScope& scope() const { return scope_; }

  // The generation in `directory`: an owner-private file of exactly 36 bytes
  // holding a UUID text (new ones are upper case); nothing for anything else.
  static std::optional<std::string> generation(const std::string& directory);

  // Whether a consent runs in `directory`. Every doubt counts as one: only a
  // missing lock file, or an empty private one that a shared lock can be
  // taken on at once, answers false.
  static bool active(const std::string& directory);

  // One GUI operation, admitted while no consent runs; it holds the
  // GUI-operation lock shared until it is let go.
  class Operation {
   public:
    // busy while a consent runs or begins meanwhile, or when the shared lock
    // cannot be taken; storage for a lock file that breaks the rules.
    static Expected<Operation, RemoteError> admit(const std::string& directory);

   private:
    explicit Operation(platform::LockFile lock) : lock_(std::move(lock)) {}
    platform::LockFile lock_;  // closing it releases the shared lock
  };

  // Opens one lock file of `directory` (created 0600 when missing, never
  // through a final symbolic link, non-blocking, closed on exec) and trusts it
  // only as a regular file of the effective user with one link and nothing for
  // group or others; storage otherwise. Not locked yet.
  static Expected<platform::LockFile, RemoteError> openLock(const std::string& directory, std::string_view name);

 private:
  RemoteLocalConsent(platform::LockFile request, platform::LockFile operations, RemoteConsoleScope scope,
                     CurrentConsole currentConsole)
      : request_(std::move(request)),
        operations_(std::move(operations)),
        scope_(std::move(scope)),
        currentConsole_(std::move(currentConsole)) {}

  std::optional<platform::LockFile> request_;     // the consent lock, held exclusively
  std::optional<platform::LockFile> operations_;  // the GUI-operation lock, exclusive once drained
  bool closed_ = false;
  RemoteConsoleScope scope_;
  CurrentConsole currentConsole_;
};

}  // namespace tw
