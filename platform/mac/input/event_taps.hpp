#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tw::platform {

// The event types a tap sees, by the platform's numbers.
namespace tap_event {
inline constexpr uint32_t leftMouseDown = 1;
inline constexpr uint32_t leftMouseUp = 2;
inline constexpr uint32_t rightMouseDown = 3;
inline constexpr uint32_t rightMouseUp = 4;
inline constexpr uint32_t mouseMoved = 5;
inline constexpr uint32_t leftMouseDragged = 6;
inline constexpr uint32_t rightMouseDragged = 7;
inline constexpr uint32_t keyDown = 10;
inline constexpr uint32_t keyUp = 11;
inline constexpr uint32_t flagsChanged = 12;
inline constexpr uint32_t systemDefined = 14;
inline constexpr uint32_t scrollWheel = 22;
inline constexpr uint32_t otherMouseDown = 25;
inline constexpr uint32_t otherMouseUp = 26;
inline constexpr uint32_t otherMouseDragged = 27;
}  // namespace tap_event

// The notices a tap receives in place of an event when the system disables it.
inline constexpr uint32_t kTapDisabledByTimeout = 0xFFFFFFFE;
inline constexpr uint32_t kTapDisabledByUserInput = 0xFFFFFFFF;

// The source state identifiers of events that no private-state source made:
// the combined session state's, and the HID system state's, which input
// from the hardware carries.
inline constexpr int64_t kCombinedSessionStateID = 0;
inline constexpr int64_t kHIDSystemStateID = 1;

// The fields of one event that a listening tap reads.
struct TapEvent {
  uint32_t type = 0;
  int64_t sourcePid = 0;
  // The event source state it came from: a private-state source's own
  // identifier, or one of the two above.
  int64_t sourceStateID = kHIDSystemStateID;
  bool autorepeat = false;
  double mouseDeltaX = 0;
  double mouseDeltaY = 0;
  double scrollPointDelta1 = 0;  // the scroll wheel's point deltas of axes 1 and 2
  double scrollPointDelta2 = 0;
  double scrollLineDelta1 = 0;
  double scrollLineDelta2 = 0;
  uint64_t flags = 0;
  int64_t subtype = 0;  // system-defined events
  int64_t data1 = 0;
  int64_t userData = 0;  // field 42: the poster's mark on a posted event
  int64_t keyCode = 0;  // the keyboard key code of key events
  int64_t mouseButton = 0;  // the button number of mouse events (left 0, right 1)
  // Where the event happened, in global points from the top left of the
  // main display.
  double locationX = 0;
  double locationY = 0;
  // Where an active tap's answer goes, and which event it answers; empty
  // for an event that needs none (a listen-only tap's, a disabled notice).
  std::string answerTo;
  uint64_t sequence = 0;
};

// A listen-only event tap: it sees events and never takes them. Its source is
// a descriptor that becomes readable while events wait, read on the tap's
// own thread.
class EventTap {
 public:
  virtual ~EventTap() = default;
  // The run-loop source; none when it cannot be made.
  virtual std::optional<int> source() = 0;
  // The events that have arrived, oldest first (a disabled notice as an
  // event of its type).
  virtual std::vector<TapEvent> take() = 0;
  // No event reaches it any more.
  virtual void invalidate() = 0;
  // Turns the tap on again after the system disabled it.
  virtual void enable() {}
  // An active tap's verdict on one event it took: swallowed, or passed on
  // to the next tap. A listen-only tap answers nothing.
  virtual void answer(const TapEvent& event, bool swallow) {
    (void)event;
    (void)swallow;
  }
  // An active tap's answer that passes `changed` on in place of `event`:
  // the system takes its type and location, and places the pointer at that
  // location instead of moving it by the event's delta. A tap that cannot
  // change events passes `event` as it came.
  virtual void answerChanged(const TapEvent& event, const TapEvent& changed) {
    (void)changed;
    answer(event, false);
  }
};

// Where on the way of an event a tap sits: the HID location sees events
// before the login session's.
enum class TapLocation { hid, session };
// Where a tap joins the taps of its location: inserted at the head (asked
// before the older ones) or appended at the tail (after every other).
enum class TapPlacement { headInsert, tailAppend };

// Event taps of the login session. Faults: "api:eventTaps.create" (no tap),
// "api:eventTaps.source" (no source).
class EventTaps {
 public:
  virtual ~EventTaps() = default;
  // A tap for the event types of `mask` (bit n: type n). An active
  // (filtering) tap answers every event it takes, and is none unless the
  // application `bundleID` is trusted for Accessibility; a listen-only tap
  // is none when the application has no listen access.
  virtual std::unique_ptr<EventTap> create(const std::string& bundleID, TapLocation location, TapPlacement placement,
                                           bool listenOnly, uint64_t mask) = 0;
  // A listen-only tap at the session location, inserted at the head.
  std::unique_ptr<EventTap> createListenOnlySessionTap(const std::string& bundleID, uint64_t mask) {
    return create(bundleID, TapLocation::session, TapPlacement::headInsert, true, mask);
  }
  // An active tap at the HID location, inserted at the head.
  std::unique_ptr<EventTap> createActiveHidTap(const std::string& bundleID, uint64_t mask) {
    return create(bundleID, TapLocation::hid, TapPlacement::headInsert, false, mask);
  }
  // The modifier flags the event system holds now (Shift 0x20000, Control
  // 0x40000, Option 0x80000, Command 0x100000).
  virtual uint64_t modifierFlags() = 0;
  // Whether the hardware input state holds mouse button `button` down
  // (left 0, right 1, others 2 and up) or the key with virtual key code
  // `keyCode` down. A session that starts late reads what was already held.
  virtual bool buttonDown(int button) {
    (void)button;
    return false;
  }
  virtual bool keyDown(int keyCode) {
    (void)keyCode;
    return false;
  }

  static EventTaps& system();
};

}  // namespace tw::platform
