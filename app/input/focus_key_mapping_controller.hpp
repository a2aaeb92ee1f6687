#pragma once

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/watched_child.hpp"
#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "bundle/app_bundle.hpp"
#include "platform/mac/input/device_arrivals.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "platform/runtime/tasks/cancellation_token.hpp"

namespace tw {

struct FocusKeyMappingReady;

namespace platform {
class SerialQueue;
}  // namespace platform

// The remap of the Do Not Disturb key, held by a child of this program for
// as long as the notification-dismiss hot key needs the key. The child
// reports the keyboards it found, remaps them once it reads the byte "g",
// confirms them, and holds the remap until its standard input ends; closing
// then waits for it to exit and removes whatever own entries are left. Its
// members are virtual so that tests can stand in. Main thread only.
class FocusKeyMappingController {
 public:
  using RegistryIDs = std::vector<uint64_t>;

  // The child as it is to be started; no program: it cannot be launched.
  struct ChildCommand {
    std::string program;
    std::vector<std::string> arguments;
    std::optional<std::vector<std::string>> environment;
  };

  // The seam to the outside.
  struct Driver {
    std::function<ChildCommand()> helper;
    // Removes this program's entries from the services; whether it could.
    std::function<QCoro::Task<bool>(RegistryIDs)> restore;
  };

  // Without a driver: the installed background agent of `bundle` and this
  // Mac's keyboards, whose arrivals while mapped are watched on `arrivals`
  // (this Mac's by default). Times are seconds of `clock`'s uptime.
  explicit FocusKeyMappingController(std::optional<Driver> driver = std::nullopt,
                                     const platform::Clock& clock = platform::Clock::system(),
                                     const AppBundle& bundle = AppBundle::main(), double replyTimeout = 3,
                                     double stopTimeout = 2, platform::DeviceArrivals* arrivals = nullptr);
  virtual ~FocusKeyMappingController();
  FocusKeyMappingController(const FocusKeyMappingController&) = delete;
  FocusKeyMappingController& operator=(const FocusKeyMappingController&) = delete;

  // The child confirmed the remap, still runs, and holds keyboards.
  virtual bool active() const;
  virtual int64_t mappedServiceCount() const;
  // Ends the remap and waits until the key is restored; `invalidate` first
  // makes a start in progress give up. Whether the restore was confirmed.
  // Callers that arrive during a close share its result.
  virtual QCoro::Task<bool> close(bool invalidate = true);
  // (Re)starts the remap the dismiss key needs; returns once confirmed.
  virtual QCoro::Task<Expected<void, QuorvaneError>> start();

  // The remap failed, with the message to show.
  std::function<void(const std::string& message)> failed;
  // A keyboard was attached while mapped; arrivals within the debounce of
  // each other make one call. Only without a driver.
  std::function<void()> keyboardChanged;

  // How long arrivals are gathered before `keyboardChanged`.
  static constexpr std::chrono::milliseconds keyboardDebounce{500};

  bool nativeLifecycle() const { return nativeLifecycle_; }
  bool hasProcess() const { return process_ != nullptr; }
  std::optional<pid_t> childPid() const;

  // This Mac's operations: the background agent of `bundle` in the mode
  // "--hold-focus-key", and the keyboards' restore on a background queue.
  static Driver systemDriver(const AppBundle& bundle = AppBundle::main());

 private:
  struct Closing;

  QCoro::Task<std::optional<FocusKeyMappingReady>> reply(std::shared_ptr<WatchedChild> child);
  QCoro::Task<Expected<void, QuorvaneError>> closeAndFail(std::string message);
  QCoro::Task<bool> finishClose(std::shared_ptr<WatchedChild> child, RegistryIDs services);
  QCoro::Task<bool> waitForExit(std::shared_ptr<WatchedChild> child, double timeout);
  void childEnded(const std::shared_ptr<WatchedChild>& child);
  // Watches for devices attached from now on; `close` ends the watch.
  void watchKeyboards();
  void stopWatchingKeyboards();

  Driver driver_;
  bool nativeLifecycle_;
  const platform::Clock& clock_;
  const double replyTimeout_;
  const double stopTimeout_;
  std::shared_ptr<WatchedChild> process_;
  platform::UniqueFd input_;  // the write end of the child's standard input
  RegistryIDs services_;
  int64_t generation_ = 0;
  std::shared_ptr<Closing> closing_;
  bool ready_ = false;
  std::unique_ptr<platform::SerialQueue> replies_;
  platform::DeviceArrivals& arrivals_;
  std::unique_ptr<platform::DeviceArrivals::Watch> keyboards_;
  // The pending debounced `keyboardChanged`: cancelled by a newer arrival
  // and by `close`.
  std::optional<platform::CancellationToken> reconnect_;
  // What tasks and callbacks hold of the controller: gone with it.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tw
