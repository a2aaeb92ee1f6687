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
  keyDown = 10,
  keyUp = 11,
  scrollWheel = 22,
};

enum class MouseButton { left, right };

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
  int64_t clickState = 0;      // mouse buttons: 1 for a single click, 2 for the second of a double
  int32_t wheel1 = 0;          // scroll events, in lines: the vertical wheel
  int32_t wheel2 = 0;          // the horizontal wheel
  int64_t userData = 0;        // field 42, the source's user data
  friend bool operator==(const InputEvent&, const InputEvent&) = default;
};

// Posting input events as the system's event services do: making key,
// mouse and scroll events and posting them at the HID event tap, where they
// travel every tap as a person's input would. Making an event can fail; a
// posted event gives no answer. Safe from any thread.
class EventPoster {
 public:
  // The longest Unicode string a key event carries.
  static constexpr size_t maximumText = 64;

  virtual ~EventPoster() = default;

  // Whether the application `bundleID` may post events.
  virtual bool preflight(const std::string& bundleID) const = 0;
  // A key-down or key-up event of the virtual key, without flags.
  virtual std::optional<InputEvent> keyEvent(uint16_t keyCode, bool down) const = 0;
  // A mouse event of `kind` (a button or a move) at `at`.
  virtual std::optional<InputEvent> mouseEvent(InputEventKind kind, InputPoint at, MouseButton button) const = 0;
  // A scroll-wheel event in line units with two wheels.
  virtual std::optional<InputEvent> scrollEvent(int32_t wheel1, int32_t wheel2) const = 0;
  // Sets the Unicode string of a key event; false, and nothing set, for a
  // text longer than `maximumText` UTF-16 units.
  static bool setText(InputEvent& event, std::u16string text) {
    if (text.size() > maximumText) return false;
    event.text = std::move(text);
    return true;
  }
  virtual void post(const InputEvent& event) const = 0;
  // Where the pointer is now: the location of a new, empty event.
  virtual InputPoint pointer() const = 0;

  // The event services of this process's Mac: the simulated Mac of $HOME.
  static const EventPoster& system();
};

}  // namespace tw::platform
