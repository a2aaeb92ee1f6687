#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "contracts/display_rotation_change.hpp"
#include "contracts/display_rotation_shortcut.hpp"

namespace tw {

// The rotation hot keys: the four arrows that turn the display under the
// pointer and the key that resets every rotation. (The name
// `DisplayRotationShortcuts` already holds the keys' fixed facts.) This class
// is the face the application delegate holds; global hot keys are not built
// yet, so it registers nothing and finds no display under the pointer. Its
// members are virtual so that the real hot keys and tests can stand in.
// Main thread only.
class DisplayRotationShortcutKeys {
 public:
  using Action = std::function<void(DisplayRotationShortcut)>;

  DisplayRotationShortcutKeys() = default;
  virtual ~DisplayRotationShortcutKeys() = default;
  DisplayRotationShortcutKeys(const DisplayRotationShortcutKeys&) = delete;
  DisplayRotationShortcutKeys& operator=(const DisplayRotationShortcutKeys&) = delete;

  // Registers the arrow keys when `arrows`, the reset key when `reset`, and
  // nothing unless `allowed`; `action` receives every pressed key.
  virtual Expected<void, QuorvaneError> start(bool allowed, bool arrows, bool reset, Action action);
  // The rotation request for the display under the mouse pointer, if any.
  virtual std::optional<DisplayRotationChange> pointerTarget() const { return std::nullopt; }
  virtual int64_t registeredCount() const { return 0; }
  virtual int64_t eventCount() const { return 0; }
  virtual std::optional<DisplayRotationShortcut> lastAction() const { return std::nullopt; }
  // Unregisters the keys and drops the action.
  virtual void close() {}
};

}  // namespace tw
