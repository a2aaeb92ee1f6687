#pragma once

// An event poster in memory, for code that makes and posts input events
// without a system behind it.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/mac/input/event_poster.hpp"

namespace tw::testing {

// Every event can be made and the cursor calls succeed; nothing is posted,
// only counted.
class MemoryEventPoster final : public platform::EventPoster {
 public:
  using InputEvent = platform::InputEvent;
  using Kind = platform::InputEventKind;

  bool preflight(const std::string&) const override { return true; }
  std::optional<InputEvent> keyEvent(uint16_t keyCode, bool down) const override {
    InputEvent event;
    event.kind = down ? Kind::keyDown : Kind::keyUp;
    event.keyCode = keyCode;
    return event;
  }
  std::optional<InputEvent> mouseEvent(Kind kind, platform::InputPoint at, platform::MouseButton button) const override {
    InputEvent event;
    event.kind = kind;
    event.location = at;
    event.button = button;
    return event;
  }
  std::optional<InputEvent> otherMouseEvent(Kind kind, platform::InputPoint at, int64_t number) const override {
    auto event = mouseEvent(kind, at, platform::MouseButton::other);
    event->buttonNumber = number;
    return event;
  }
  std::optional<InputEvent> scrollEvent(int32_t wheel1, int32_t wheel2) const override {
    InputEvent event;
    event.kind = Kind::scrollWheel;
    event.wheel1 = wheel1;
    event.wheel2 = wheel2;
    return event;
  }
  std::optional<InputEvent> pixelScrollEvent(int32_t wheel1, int32_t wheel2, int32_t) const override {
    auto event = scrollEvent(wheel1, wheel2);
    event->scrollUnit = platform::ScrollUnit::pixel;
    return event;
  }
  std::optional<platform::InputEventSource> privateSource() const override { return platform::InputEventSource{1}; }
  void post(const InputEvent&) const override { ++posted; }
  void postAtSession(const InputEvent&) const override { ++posted; }
  platform::InputPoint pointer() const override { return {}; }
  int32_t warpCursor(platform::InputPoint) const override { return 0; }
  int32_t hideCursor() const override { return 0; }
  int32_t showCursor() const override { return 0; }

  mutable uint64_t posted = 0;
};

}  // namespace tw::testing
