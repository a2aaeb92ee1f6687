#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/expected.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

namespace platform {
class EventTap;
class EventTapSource;
class EventTaps;
class Permissions;
struct TapEvent;
}  // namespace platform

// Ends agent mode when a person at the Mac uses it: a listen-only tap at the
// HID location that reports every key down, mouse button down, scroll and
// mouse move by calling `stop`, except the events this process posted
// itself (the agent's input, marked with `RemoteInputOrigin::tag`). A tap
// the system disabled reports too: the session ends rather than running
// unwatched. Events always pass on unchanged.
//
// Made, used and released on the main thread, whose loop runs the tap. The
// callback only compares one field and queues the call of `stop` on the
// main loop, so `stop` never runs inside it; each queued call holds the
// object until it has run. Several events in a row call `stop` several
// times, and `stop` must tolerate that.
class RemotePhysicalInputStop : public std::enable_shared_from_this<RemotePhysicalInputStop> {
 public:
  using Stop = std::function<void()>;

  // What the stop listens through, and whose listen access counts. They must
  // outlive the object.
  struct Facilities {
    platform::EventTaps& taps;
    platform::Permissions& permissions;
    std::string bundleID;

    // This process's Mac, for this process's own bundle.
    static Facilities system();
  };

  // Key down, left, right and other mouse down, scroll wheel and mouse
  // moved: bit n for event type n. Key up, modifier changes and drags are
  // not watched (the mouse down that starts a drag is).
  static constexpr uint64_t eventMask = 0x240042A;

  // A stop listening now. permissionRequired, with nothing left installed,
  // without listen access or when the system gives no tap or no source.
  static Expected<std::shared_ptr<RemotePhysicalInputStop>, RemoteError> make(Stop stop,
                                                                              Facilities facilities = Facilities::system());
  // Closes.
  ~RemotePhysicalInputStop();
  RemotePhysicalInputStop(const RemotePhysicalInputStop&) = delete;
  RemotePhysicalInputStop& operator=(const RemotePhysicalInputStop&) = delete;

  // Takes the tap away; no new event calls `stop` (a call already queued
  // still runs). Harmless when called again.
  void close();

  // Whether `event` is a person's input (or a disabled notice) rather than
  // an event this process posted.
  static bool reports(const platform::TapEvent& event);

 private:
  explicit RemotePhysicalInputStop(Stop stop);
  bool receive(const platform::TapEvent& event);

  std::shared_ptr<platform::EventTap> port_;
  std::unique_ptr<platform::EventTapSource> source_;
  Stop stop_;
};

}  // namespace tw
