#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/mac/input/event_taps.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/processes/unique_fd.hpp"

namespace tw {

// The system event stream of the physical input wake: a listen-only session
// tap read on a thread of its own, "Tarnwick wake observer", which delivers
// at most one accepted kind of input. The thread shares only `stopped`,
// `tap`, `loop` and `delivered`, under `lock`; it delivers with a lock taken
// without waiting, so it never waits for the main thread, and `close()`
// never waits for it: a thread that outlives its watcher finds `stopped` and
// ends. Made only through `make`, because the thread holds the stream too.
class DisplayWakeEventStream : public std::enable_shared_from_this<DisplayWakeEventStream> {
 public:
  // Receives the kind ("keyboard", "scroll", "pointer" or
  // "observerUnavailable") and the uptime in seconds, on the tap's thread.
  using Receive = std::function<void(const std::string& kind, double time)>;

  static std::shared_ptr<DisplayWakeEventStream> make(platform::EventTaps& taps, std::string bundleID,
                                                      const platform::Clock& clock, double armedAfter, Receive receive);
  ~DisplayWakeEventStream();

  // Creates the tap and starts the thread; false when no tap could be made.
  bool start();
  void submit(const std::string& kind, double time);
  void close();

  static constexpr const char* threadName = "Tarnwick wake observer";

  // The event types the stream listens to.
  static uint64_t eventMask();
  // The kind of input `event` is for the wake, or none.
  static std::optional<std::string> kindOf(const platform::TapEvent& event);

 private:
  DisplayWakeEventStream(platform::EventTaps& taps, std::string bundleID, const platform::Clock& clock,
                         double armedAfter, Receive receive);
  void run(std::shared_ptr<platform::EventTap> tap);
  double uptimeSeconds() const;

  platform::EventTaps& taps_;
  const std::string bundleID_;
  const platform::Clock& clock_;

  std::mutex lock_;
  bool stopped_ = false;
  std::shared_ptr<platform::EventTap> tap_;
  std::optional<int> loop_;  // the wake-up descriptor of the thread's loop
  bool delivered_ = false;

  const double armedAfter_;
  const Receive receive_;
  platform::UniqueFd wakeUp_;
};

}  // namespace tw
