#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tw::platform {

// The input events a program may post, by the platform's event types.
enum class InputEventKind : uint32_t {
  leftMouseDown = 1,
  leftMouseUp = 2,
  rightMouseDown = 3,
  rightMouseUp = 4,
  mouseMoved = 5,
  leftMouseDragged = 6,
  rightMouseDragged = 7,
  keyDown = 10,
  keyUp = 11,
  flagsChanged = 12,
  scrollWheel = 22,
  otherMouseDown = 25,
  otherMouseUp = 26,
  otherMouseDragged = 27,
};

// Whether `kind` is a mouse event: a button, a move or a drag.
inline bool isMouseEventKind(InputEventKind kind) {
  switch (kind) {
    case InputEventKind::leftMouseDown:
    case InputEventKind::leftMouseUp:
    case InputEventKind::rightMouseDown:
    case InputEventKind::rightMouseUp:
    case InputEventKind::mouseMoved:
    case InputEventKind::leftMouseDragged:
    case InputEventKind::rightMouseDragged:
    case InputEventKind::otherMouseDown:
    case InputEventKind::otherMouseUp:
    case InputEventKind::otherMouseDragged:
      return true;
    case InputEventKind::keyDown:
    case InputEventKind::keyUp:
    case InputEventKind::flagsChanged:
    case InputEventKind::scrollWheel:
      return false;
  }
  return false;
}

// The button of a mouse event; `other` carries its number in
// `InputEvent::buttonNumber`.
enum class MouseButton { left, right, other };

// The units of a scroll event's wheels.
enum class ScrollUnit { line, pixel };

// An event source with its own private event state: events made for it
// neither read nor change the modifier and button state of the person at
// the Mac.
struct InputEventSource {
  uint64_t id = 0;
  friend bool operator==(const InputEventSource&, const InputEventSource&) = default;
};

// A point in global display coordinates (points, origin at the top left of
// the main display).
struct InputPoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const InputPoint&, const InputPoint&) = default;
};

// One event made for posting, with the fields a poster sets on it.
struct InputEvent {
  InputEventKind kind = InputEventKind::keyDown;
  uint16_t keyCode = 0;        // key events: the virtual key
  uint64_t flags = 0;          // modifier flags
  std::u16string text;         // a key-down's Unicode string
  InputPoint location;         // mouse events
  MouseButton button = MouseButton::left;
  int64_t buttonNumber = 0;    // mouse events: 0 left, 1 right, 2 and up other buttons
  int64_t clickState = 0;      // mouse buttons: 1 for a single click, 2 for the second of a double
  bool autorepeat = false;     // key events: an automatic repetition of a held key
  ScrollUnit scrollUnit = ScrollUnit::line;
  int32_t wheel1 = 0;          // scroll events: the vertical wheel
  int32_t wheel2 = 0;          // the horizontal wheel
  int32_t wheel3 = 0;          // the third wheel
  int64_t userData = 0;        // field 42, the source's user data
  // Mouse events: the integer deltas of the pointer's travel, which taps
  // read as the event's mouse deltas.
  int64_t mouseDeltaX = 0;
  int64_t mouseDeltaY = 0;
  // The private-state source the event was made from; none for an event of
  // the combined session state.
  std::optional<InputEventSource> source;
  friend bool operator==(const InputEvent&, const InputEvent&) = default;
};

// Posting input events as the system's event services do: making key,
// mouse and scroll events and posting them at the HID event tap, where they
// travel every tap as a person's input would, or at the session event tap,
// where only the session's taps see them. Making an event can fail; a
// posted event gives no answer. Safe from any thread.
//
// A key event becomes a modifier change by setting its kind to
// `flagsChanged`; its `autorepeat`, `flags`, `clickState` and `userData`
// are set on the value before posting.
class EventPoster {
 public:
  // The longest Unicode string a key event carries.
  static constexpr size_t maximumText = 64;

  virtual ~EventPoster() = default;

  // Whether the application `bundleID` may post events.
  virtual bool preflight(const std::string& bundleID) const = 0;
  // A key-down or key-up event of the virtual key, without flags.
  virtual std::optional<InputEvent> keyEvent(uint16_t keyCode, bool down) const = 0;
  // A mouse event of `kind` (a button, a move or a drag) at `at`.
  virtual std::optional<InputEvent> mouseEvent(InputEventKind kind, InputPoint at, MouseButton button) const = 0;
  // An other-mouse event (down, up or dragged) of button `number` at `at`.
  virtual std::optional<InputEvent> otherMouseEvent(InputEventKind kind, InputPoint at, int64_t number) const = 0;
  // A scroll-wheel event in line units with two wheels.
  virtual std::optional<InputEvent> scrollEvent(int32_t wheel1, int32_t wheel2) const = 0;
  // A scroll-wheel event in pixel units with three wheels.
  virtual std::optional<InputEvent> pixelScrollEvent(int32_t wheel1, int32_t wheel2, int32_t wheel3) const = 0;
  // A new event source with private state; none when the system refuses.
  virtual std::optional<InputEventSource> privateSource() const = 0;
  // Sets the Unicode string of a key event; false, and nothing set, for a
  // text longer than `maximumText` UTF-16 units.
  static bool setText(InputEvent& event, std::u16string text) {
    if (text.size() > maximumText) return false;
    event.text = std::move(text);
    return true;
  }
  // Posts at the HID location; returns once every active tap has answered.
  virtual void post(const InputEvent& event) const = 0;
  // Posts at the session location and returns before any tap sees the
  // event, so a process may post what its own active tap watches. Events
  // so posted reach the taps in posting order.
  virtual void postAtSession(const InputEvent& event) const = 0;
  // Where the pointer is now: the location of a new, empty event.
  virtual InputPoint pointer() const = 0;

  // The cursor, as the display services keep it. Each call answers 0, or
  // the system's error status. A warp moves the pointer to `to` and posts
  // no event; hiding and showing on the main display nest, so every hide
  // needs its own show.
  virtual int32_t warpCursor(InputPoint to) const = 0;
  virtual int32_t hideCursor() const = 0;
  virtual int32_t showCursor() const = 0;

  // The event services of this process's Mac: the simulated Mac of $HOME.
  static const EventPoster& system();
};

}  // namespace tw::platform
