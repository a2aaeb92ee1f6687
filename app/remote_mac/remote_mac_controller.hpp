#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/common/task_handle.hpp"
#include "app/remote_mac/native_action_services.hpp"
#include "dispatcher/native_control_dispatcher.hpp"
#include "remote/connection/remote_connection.hpp"
#include "remote/host/remote_console_scope.hpp"
#include "remote/store/remote_keychain.hpp"
#include "remote_modes/remote_mode_environment.hpp"

namespace tw {

class RemoteManagement;
namespace platform {
class Clock;
class Console;
class DistributedCenter;
class ScreenCapture;
}  // namespace platform

// Remote control of this Mac from outside controllers, in the background
// agent. It decides whether this Mac serves now: it loads the remote
// configuration, builds the remote host with the hooks that tie it to this
// Mac, runs the relay connection, watches every quarter second that the
// authority it started under still holds, and retries with a growing wait
// when anything fails. The delegate makes one in its poll, starts it,
// replaces it when the configuration changes and closes it at termination.
//
// Construction does no I/O. Its two operations are virtual so that tests
// can stand in. Main thread only: every task and hook holds it weakly.
class RemoteMacController : public QObject {
 public:
  // What the controller reads of this Mac and how it reaches the relay.
  // Members left empty are this process's own.
  struct Environment {
    const platform::Clock* clock = nullptr;  // the system clock
    // The remote state folder, its store, the relay client and the change
    // notification, as the pending-disable recovery reads them.
    RemoteModeEnvironment mode;
    // Screen-capture access of the agent's bundle and the secure event
    // input state decide whether a screenshot may leave the Mac.
    const platform::ScreenCapture* screenCapture = nullptr;
    const platform::Console* console = nullptr;
    // The dispatcher's desk settings actions; the agent's own
    // (RemoteMacSettingsService) when none.
    std::shared_ptr<const RemoteMacSettingsInterface> settings;
    // The dispatcher's own environment; its clock and console default to the
    // members above.
    NativeControlDispatcher::Environment dispatcher;
    RemoteConnection::Jitter jitter;  // the connection's secure jitter
    // Told each outside step as it begins ("load", "retryPendingDisable",
    // "connection.start", "connection.stop"); for tests.
    std::function<void(std::string_view)> trace;
  };

  // The seconds of the first wait after a failure, and of the longest.
  static constexpr uint64_t firstRetryDelay = 2;
  static constexpr uint64_t longestRetryDelay = 60;
  static constexpr std::chrono::milliseconds watchInterval{250};
  static constexpr std::string_view ledgerFolder = "remote-operation-reservations";

  RemoteMacController(QuorvaneModel& owner, NativeActionServices::Allowed allowed, NativeActionServices::Menu menu,
                      NotificationDismissController& notifications);
  RemoteMacController(QuorvaneModel& owner, NativeActionServices::Allowed allowed, NativeActionServices::Menu menu,
                      NotificationDismissController& notifications, Environment environment);
  ~RemoteMacController() override;
  RemoteMacController(const RemoteMacController&) = delete;
  RemoteMacController& operator=(const RemoteMacController&) = delete;

  // One start attempt, as this Mac's configuration allows it; nothing once
  // an attempt was made on this instance or `close()` has begun. Never
  // fails: a failure schedules the next attempt.
  virtual QCoro::Task<> start();
  // Stops everything for good: the watch, a waiting retry (returning only
  // after it ended), the connection and the dispatcher.
  virtual QCoro::Task<> close();

  // The remote state folder and a new store object on every call.
  static std::filesystem::path directory();
  static RemoteKeychain store();

  // Made on first use; shared with the host's lease hook, which may outlive
  // this controller.
  NativeControlDispatcher& dispatcher();
  std::shared_ptr<NativeControlDispatcher> sharedDispatcher();

  // What tests read of the state.
  bool serving() const { return serving_ != nullptr; }
  bool retryWaiting() const { return retryTask_.has_value(); }
  uint64_t retryDelay() const { return retryDelay_; }

  const NativeActionServices services;

  // The relay client and its connection while serving.
  struct Serving;

 private:
  enum class Outcome { idle, retry, again, serving };

  static QCoro::Task<Outcome> attempt(QPointer<RemoteMacController> self);
  static QCoro::Task<> watch(QPointer<RemoteMacController> self, std::weak_ptr<Serving> serving,
                             std::function<bool()> live, TaskHandle handle);
  static QCoro::Task<> retryAfter(QPointer<RemoteMacController> self, uint64_t seconds, TaskHandle handle);

  const Environment& environment();
  void trace(std::string_view step);
  // Schedules the next start attempt after the current back-off wait.
  void recoverLater();
  void releaseAfterClose(std::shared_ptr<Serving> serving);

  std::unique_ptr<Environment> given_;
  std::unique_ptr<Environment> environment_;
  std::unique_ptr<platform::DistributedCenter> center_;  // the process's own bus, when none was given
  std::shared_ptr<Serving> serving_;
  // Stopped links whose sockets are still closing.
  std::vector<std::shared_ptr<Serving>> closing_;
  std::optional<TaskHandle> watch_;
  std::optional<TaskHandle> retryTask_;
  uint64_t retryDelay_ = firstRetryDelay;
  std::shared_ptr<NativeControlDispatcher> dispatcher_;
  bool started_ = false;
  bool stopping_ = false;
  // The authority tag of the configuration the host was started with.
  std::optional<std::string> authority_;
};

}  // namespace tw
