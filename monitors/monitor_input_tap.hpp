#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "monitors/monitor_control_state.hpp"
#include "monitors/monitor_media_key.hpp"
#include "platform/mac/displays/displays.hpp"
#include "platform/mac/input/event_taps.hpp"

class QThread;

namespace tw {

namespace platform {
class Clock;
}

// Captures the keyboard's brightness, volume and mute keys system-wide and
// turns each press aimed at a monitor these controls drive into a command
// for the main thread; every press it does not take (the built-in panel's
// brightness, displays without a usable control, modifier combinations
// other than Shift with Option) reaches macOS unchanged.
//
// Two session taps run on a thread of their own with its own event loop:
// an active one that may swallow key events, and a listen-only one that
// watches mouse-downs to learn which display the brightness keys address.
// The tap sees every keystroke, so it reads only an event's type, key
// code, flags, data1 and location, and keeps nothing of them beyond the
// presses being held. On that thread no lock is ever waited for: a busy
// lock makes the event pass on.
class MonitorInputTap {
 public:
  // One display the keys may address, with its bounds in the global
  // coordinates that event locations use.
  struct Display {
    MonitorControlState monitor;
    platform::DisplayBounds bounds;
  };
  // What the main thread last published.
  struct Snapshot {
    std::vector<Display> displays;
    std::optional<std::string> audioTarget;  // the row whose speakers play the current output
  };
  struct Command {
    MonitorMediaKey key = MonitorMediaKey::brightnessUp;
    std::string targetID;  // the control row
    bool fine = false;
    double time = 0;  // uptime in seconds when the event was routed
    friend bool operator==(const Command&, const Command&) = default;
  };
  // On the main thread, with a command at most `commandLifetime` old.
  using Deliver = std::function<void(const Command& command)>;
  // Whether the tap runs and, when not, why: "unavailable", "timeout" or
  // "disabled". Called on the tap's thread.
  using Status = std::function<void(bool running, const std::optional<std::string>& reason)>;

  static constexpr size_t commandLimit = 32;
  static constexpr double commandLifetime = 0.25;
  // The thread's name; Linux shows its first 15 bytes.
  static constexpr const char* threadName = "Tarnwick media keys";
  // Left, right and other mouse-down.
  static constexpr uint64_t listenMask = (uint64_t{1} << platform::tap_event::leftMouseDown) |
                                         (uint64_t{1} << platform::tap_event::rightMouseDown) |
                                         (uint64_t{1} << platform::tap_event::otherMouseDown);
  // System-defined events, and with the forwarded brightness keys key-down
  // and key-up: 0x4000 or 0x4C00.
  static constexpr uint64_t filteringMask(MonitorInputPolicy policy) {
    uint64_t mask = uint64_t{1} << platform::tap_event::systemDefined;
    if (policy.capturesForwardedBrightness()) {
      mask |= (uint64_t{1} << platform::tap_event::keyDown) | (uint64_t{1} << platform::tap_event::keyUp);
    }
    return mask;
  }

  // An idle tap of the application `bundleID`; nothing runs until `start`.
  // `taps` and `clock` must outlive it.
  MonitorInputTap(platform::EventTaps& taps, std::string bundleID, const platform::Clock& clock,
                  MonitorInputPolicy policy, Deliver deliver, Status status);
  // Closes the tap and waits for its thread to end.
  ~MonitorInputTap();
  MonitorInputTap(const MonitorInputTap&) = delete;
  MonitorInputTap& operator=(const MonitorInputTap&) = delete;

  // Starts the tap's thread; a tap runs once, and a second call does nothing.
  void start();
  // Replaces the snapshot; from the main thread.
  void update(Snapshot snapshot);
  // Stops the tap for good, from any thread; again does nothing new.
  void close();
  uint64_t filteringMask() const;
  MonitorInputPolicy policy() const;

  // The verdict on one event of the active tap at uptime `now`: true takes
  // it. The tap's thread only.
  bool route(uint32_t type, const platform::TapEvent& event, double now);
  // A mouse-down at the point pins the brightness keys to the display
  // clicked. The tap's thread only.
  void observeClick(double x, double y);

 private:
  struct Core;
  std::shared_ptr<Core> core_;
  std::unique_ptr<QThread> thread_;
};

}  // namespace tw
