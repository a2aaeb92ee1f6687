#include "connection_menu/physical_display_wake_policy.hpp"

#include <QString>

#include "platform/mac/input/event_taps.hpp"

namespace tw {

namespace {

// Shift, Control, Option, Command and the function key; Caps Lock is not one.
constexpr uint64_t kHeldModifiers = 0x9E0000;

std::string lowered(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower().toStdString();
}

}  // namespace

bool PhysicalDisplayWakePolicy::systemActivity(int type, int64_t process, bool repeatKey, double deltaX,
                                               double deltaY, uint64_t flags, bool auxiliaryDown) {
  if (process != 0) return false;
  switch (static_cast<uint32_t>(type)) {
    case platform::tap_event::leftMouseDown:
    case platform::tap_event::rightMouseDown:
    case platform::tap_event::otherMouseDown:
      return true;
    case platform::tap_event::mouseMoved:
    case platform::tap_event::leftMouseDragged:
    case platform::tap_event::rightMouseDragged:
    case platform::tap_event::scrollWheel:
    case platform::tap_event::otherMouseDragged:
      return deltaX != 0 || deltaY != 0;
    case platform::tap_event::keyDown:
      return !repeatKey;
    case platform::tap_event::flagsChanged:
      return (flags & kHeldModifiers) != 0;
    case platform::tap_event::systemDefined:
      return auxiliaryDown;
    default:
      return false;
  }
}

bool PhysicalDisplayWakePolicy::physical(std::string_view transport, bool isVirtual, std::string_view product) {
  if (isVirtual) return false;
  if (lowered(product).find("virtual") != std::string::npos) return false;
  if (transport.empty()) return false;
  const std::string kind = lowered(transport);
  return kind == "usb" || kind == "bluetooth" || kind == "bluetooth low energy" || kind == "spi" || kind == "i2c";
}

std::optional<std::string> PhysicalDisplayWakePolicy::activityKind(uint32_t page, uint32_t usage, int64_t value,
                                                                   bool relative) {
  switch (page) {
    case 0x07:  // keyboard
      if (usage >= 0x04 && usage <= 0xE7 && value > 0) return "keyboard";
      return std::nullopt;
    case 0x09:  // button
      if (value > 0) return "button";
      return std::nullopt;
    case 0x0D:  // digitizer: tip switch, contact count
      if ((usage == 0x42 || usage == 0x54) && value > 0) return "touch";
      return std::nullopt;
    case 0x01:  // generic desktop: X, Y, wheel
      if ((usage == 0x30 || usage == 0x31 || usage == 0x38) && relative && value != 0) return "motion";
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

bool AppleTrackpadContactPolicy::receive(int path, int state, bool armed) {
  switch (state) {
    case 0:  // not tracking
    case 5:  // breaking touch
    case 6:  // lingering
    case 7:  // out of range
      held.erase(path);
      return false;
    case 3:  // making touch
    case 4:  // touching
      if (armed) return held.count(path) == 0;
      held.insert(path);
      return false;
    default:  // starting in range, hovering
      return false;
  }
}

}  // namespace tw
