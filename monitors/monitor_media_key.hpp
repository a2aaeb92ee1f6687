#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "monitors/monitor_control_state.hpp"

namespace tw {

// Which events the media-key tap may take at all.
class MonitorInputPolicy {
 public:
  enum Value {
    mediaOnly,            // only the system-defined media-key events
    forwardedBrightness,  // also key-down and key-up of the brightness key codes 144 and 145
  };

  constexpr MonitorInputPolicy(Value value) : value_(value) {}  // NOLINT: a case reads as its policy
  constexpr operator Value() const { return value_; }           // NOLINT

  // The policy while the application of `category` (its
  // "LSApplicationCategoryType") with or without game-mode support
  // ("LSSupportsGameMode") is in front: a game gets its plain key events
  // untouched, brightness keys included.
  static MonitorInputPolicy foreground(const std::optional<std::string>& category, bool supportsGameMode);

  constexpr bool capturesForwardedBrightness() const { return value_ == forwardedBrightness; }

 private:
  Value value_;
};

// One of the keyboard's brightness, volume and mute keys.
class MonitorMediaKey {
 public:
  enum Value { brightnessUp, brightnessDown, volumeUp, volumeDown, mute };

  constexpr MonitorMediaKey(Value value) : value_(value) {}  // NOLINT: a case reads as its key
  constexpr operator Value() const { return value_; }        // NOLINT

  // The key of an ordinary key event: 144 brightness up, 145 brightness
  // down; none for any other code.
  static std::optional<MonitorMediaKey> fromVirtualKeyCode(int64_t code);
  // The key of a system-defined media-key event, by the key type in bits 16
  // to 31 of its `data1` (higher bits are not part of it).
  static std::optional<MonitorMediaKey> fromData1(int64_t data1);

  constexpr bool isBrightness() const { return value_ == brightnessUp || value_ == brightnessDown; }
  // The case's name, as reports count the keys: "brightnessUp", ...
  const char* name() const;
  // One press: 1/16 of the full range, or 1/64 when fine; up keys raise,
  // the others (mute too, which is never applied as a step) lower.
  double delta(bool fine) const;
  // `level` moved by one press, within 0 to 1 (0 for a sum that is not a number).
  double adjusted(double level, bool fine) const;

 private:
  Value value_;
};

// The presses being held, by key text, so that repeats act on the monitor
// the key-down chose and a key-up is taken exactly when its key-down was.
// Lives on the tap's thread.
struct MonitorKeyPresses {
  struct Press {
    std::optional<std::string> targetID;  // the control row the press was aimed at
    bool fine = false;
    bool handled = false;  // taken, so macOS never saw it
  };
  // Performs a press aimed at the row (none: no usable target); true when taken.
  using Handle = std::function<bool(const std::optional<std::string>& targetID, bool fine)>;

  std::map<std::string, Press> held;

  // Whether the key-down (first press or repeat) of `key` is taken. `fine`
  // absent: a modifier combination the system keeps, neither acted on nor
  // taken. A repeat acts again with the first press's target and step only
  // when `allowRepeat`, and is taken exactly when the first press was.
  bool down(const std::string& key, const std::optional<std::string>& targetID, std::optional<bool> fine,
            bool allowRepeat, const Handle& handle);
  // Whether the key-up of `key` is taken: exactly when its key-down was.
  bool up(const std::string& key);
  void reset() { held.clear(); }
};

// Which display the brightness keys address: the one last clicked while it
// is still there, else the one under the pointer. Lives on the tap's thread.
struct MonitorBrightnessTarget {
  std::optional<std::string> clickedID;  // the row id of the display last clicked

  // A click on `displayID` (none: on no known display).
  void click(std::optional<uint32_t> displayID, const std::vector<MonitorControlState>& monitors);
  // The display the brightness keys change now; forgets a click whose
  // display has gone.
  std::optional<uint32_t> resolve(std::optional<uint32_t> pointerDisplayID,
                                  const std::vector<MonitorControlState>& monitors);
};

}  // namespace tw
