#pragma once

#include <qcoro/qcorotask.h>

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/task_handle.hpp"
#include "app/common/watched_child.hpp"
#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "base/quorvane_error.hpp"
#include "contracts/display_blanking_lease.hpp"
#include "contracts/display_blanking_ready.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/processes/unique_fd.hpp"

namespace tw {

class DisplayBlankingNative;
class PhysicalDisplayWake;

namespace platform {
class Log;
class SerialQueue;
}  // namespace platform

// Blanking of this Mac's displays. It does not blank them itself: a helper
// child in the mode "--hold-display-blanking" captures the gamma tables
// (its first line carries them as leases), writes black tables once it is
// given the byte "g" (its second line confirms them), and holds them until
// its standard input ends. Ending blanking closes that input, waits for the
// child to exit and then restores the captured tables itself wherever a
// display still shows black; a child that ignores the end of its input is
// terminated, and killed if it ignores that too. While blanking lasts, the
// first physical input ends it. Main thread only; the members are virtual
// so that tests can stand in for the controller.
class DisplayBlankingController {
 public:
  // The child as it is to be started: a program path, its arguments after
  // its own name, and its environment (absent: this process's own).
  struct ChildCommand {
    std::string program;
    std::vector<std::string> arguments;
    std::optional<std::vector<std::string>> environment;
  };

  // The operations the controller works through.
  struct Driver {
    // Whether a turn-on could start: Input Monitoring and a trial capture.
    std::function<QCoro::Task<Expected<void, QuorvaneError>>()> validate;
    std::function<Expected<void, QuorvaneError>(std::function<void()> onInput)> startWake;
    std::function<void()> stopWake;
    std::function<ChildCommand()> helper;
    std::function<QCoro::Task<bool>(std::vector<DisplayBlankingLease>)> restore;
  };

  // Sends a signal to the child through its process descriptor: 0, or -1
  // with errno set. Tests make it fail.
  using SendSignal = std::function<int(int pidfd, int signal)>;

  // `driver` absent: this Mac's (its physical input wake, the installed
  // helper, the gamma tables). The times are in seconds of `clock`'s uptime;
  // every phase of a change goes to `log` (none: the system log).
  explicit DisplayBlankingController(std::optional<Driver> driver = std::nullopt, double replyTimeout = 3,
                                     double stopTimeout = 2, const platform::Clock& clock = platform::Clock::system(),
                                     SendSignal sendSignal = {}, platform::Log* log = nullptr);
  virtual ~DisplayBlankingController();
  DisplayBlankingController(const DisplayBlankingController&) = delete;
  DisplayBlankingController& operator=(const DisplayBlankingController&) = delete;

  // The child confirmed the black tables and still runs.
  virtual bool active() const;
  // A child still to be ended or reaped, or tables still to be restored.
  virtual bool needsRecovery() const { return process_ != nullptr || !leases_.empty(); }
  virtual bool busy() const { return busy_; }
  virtual int64_t commandCount() const { return commandCount_; }
  // Why bringing the displays back failed, when it did.
  virtual std::optional<std::string> recoveryError() const { return recoveryError_; }
  virtual json::Json physicalWakeDiagnostics() const;
  int64_t physicalWakeCount() const { return physicalWakeCount_; }
  // The running child's process id, if there is one.
  std::optional<pid_t> childPid() const;

  // Turns this Mac's displays dark (true) or back on (false).
  virtual QCoro::Task<Expected<void, QuorvaneError>> set(bool blanked);
  // Checks, without starting, whether a turn-on could start now.
  virtual QCoro::Task<Expected<void, QuorvaneError>> validateStart();
  // Stops watching for physical input and lets the blanking child go,
  // without waiting for it: the child restores its tables by itself.
  virtual void releaseOwnership();
  // Ends blanking and brings this Mac's displays back; whether nothing is
  // left to recover. Callers that arrive during a close share its result.
  virtual QCoro::Task<bool> close();

  // Called when physical input woke the blanked displays.
  std::function<void()> physicalInputRestored;

  // This Mac's operations, over `wake`: the Input Monitoring check
  // (`checkAccess`, empty: the running bundle's), the gamma tables of
  // `native` (empty: this Mac's) and the helper command (absent: the
  // installed helper of the main bundle, with this process's environment).
  static Driver systemDriver(PhysicalDisplayWake& wake,
                             std::function<Expected<void, QuorvaneError>()> checkAccess = {},
                             std::function<DisplayBlankingNative()> native = {},
                             std::optional<ChildCommand> helper = std::nullopt);

 private:
  using Child = WatchedChild;
  struct Closing;

  QCoro::Task<Expected<void, QuorvaneError>> turnOn();
  QCoro::Task<Expected<void, QuorvaneError>> closeAndFail(std::string message);
  QCoro::Task<std::optional<DisplayBlankingReady>> readReply(std::shared_ptr<Child> child);
  QCoro::Task<bool> recover(std::shared_ptr<Child> child, std::vector<DisplayBlankingLease> leases);
  QCoro::Task<bool> waitForExit(std::shared_ptr<Child> child, double timeout);
  void childEnded(const std::shared_ptr<Child>& child);
  void closeInput();
  void logPhase(const std::string& operation, bool enabled) const;

  std::unique_ptr<PhysicalDisplayWake> physicalWake_;
  Driver driver_;
  const double stopTimeout_;
  const double replyTimeout_;
  const platform::Clock& clock_;
  SendSignal sendSignal_;
  platform::Log& log_;
  int64_t physicalWakeCount_ = 0;
  std::shared_ptr<Child> process_;
  platform::UniqueFd input_;  // the write end of the child's standard input
  std::vector<DisplayBlankingLease> leases_;
  std::shared_ptr<Closing> closing_;
  bool ready_ = false;
  int64_t generation_ = 0;
  std::optional<std::string> recoveryError_;
  bool busy_ = false;
  int64_t commandCount_ = 0;
  std::unique_ptr<platform::SerialQueue> replies_;
  // What tasks and callbacks hold of the controller: gone with it.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tw
