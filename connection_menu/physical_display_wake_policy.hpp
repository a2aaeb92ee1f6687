#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tw {

// The pure rules of the physical input wake: which devices are physical,
// which HID input values and which system events count as a person's input.
struct PhysicalDisplayWakePolicy {
  // An event of the session's tap. Posted events (a source process other
  // than 0), auto-repeats, motion without movement and a Caps Lock change
  // alone are not a person's input.
  static bool systemActivity(int type, int64_t process, bool repeatKey, double deltaX, double deltaY, uint64_t flags,
                             bool auxiliaryDown);
  // A device with these registry properties is a physical one: not virtual,
  // no "virtual" in its product name, and one of the transports a person's
  // keyboard, mouse or trackpad uses.
  static bool physical(std::string_view transport, bool isVirtual, std::string_view product);
  // The kind of activity one HID input value is ("keyboard", "button",
  // "touch", "motion"), or none.
  static std::optional<std::string> activityKind(uint32_t page, uint32_t usage, int64_t value, bool relative);
  static bool activity(uint32_t page, uint32_t usage, int64_t value, bool relative) {
    return activityKind(page, usage, value, relative).has_value();
  }
};

// One trackpad's contacts: a finger that rests on it when watching starts
// never wakes the displays; lifting it and touching again does.
struct AppleTrackpadContactPolicy {
  std::set<int> held;  // paths that were touching before arming

  // Takes one path event with the framework's path state (0–7); true when it
  // is a new touch after arming.
  bool receive(int path, int state, bool armed);
};

}  // namespace tw
