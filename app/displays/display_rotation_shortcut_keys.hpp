#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "contracts/display_rotation_change.hpp"
#include "contracts/display_rotation_shortcut.hpp"

namespace tw {

namespace platform {
class Displays;
class HotKeys;
}  // namespace platform

// The rotation hot keys: Control-Option with an arrow turns the display
// under the pointer, Control-Shift-Option-Delete resets every rotation.
// (The name `DisplayRotationShortcuts` already holds the keys' fixed facts.)
// A key's action runs once per completed press, on its release. Main thread
// only; the members are virtual so that tests can stand in for the keys.
class DisplayRotationShortcutKeys {
 public:
  using Action = std::function<void(DisplayRotationShortcut)>;
  using Callback = std::function<void(DisplayRotationShortcut, bool pressed)>;
  using Unregister = std::function<void()>;
  using Register =
      std::function<Expected<Unregister, QuorvaneError>(const std::vector<DisplayRotationShortcut>& wanted, Callback)>;

  // `registration` empty: the hot keys of this Mac; `displays` (outliving
  // the keys) answers `pointerTarget`. Nothing is registered here.
  explicit DisplayRotationShortcutKeys(Register registration = {}, const platform::Displays* displays = nullptr);
  virtual ~DisplayRotationShortcutKeys();
  DisplayRotationShortcutKeys(const DisplayRotationShortcutKeys&) = delete;
  DisplayRotationShortcutKeys& operator=(const DisplayRotationShortcutKeys&) = delete;

  // Registers the arrow keys when `arrows`, the reset key when `reset`, and
  // nothing unless `allowed`; `action` receives every completed press. The
  // same keys again only replace the action.
  virtual Expected<void, QuorvaneError> start(bool allowed, bool arrows, bool reset, Action action);
  // The rotation request for the display under the mouse pointer, if any.
  virtual std::optional<DisplayRotationChange> pointerTarget() const;
  virtual int64_t registeredCount() const { return unregister_ ? static_cast<int64_t>(bindings_.size()) : 0; }
  virtual int64_t eventCount() const { return eventCount_; }
  virtual std::optional<DisplayRotationShortcut> lastAction() const { return lastAction_; }
  // Unregisters the keys and drops the action; the counts stay.
  virtual void close();

  const std::vector<DisplayRotationShortcut>& bindings() const { return bindings_; }

  // The keys on the application event target of `hotKeys`.
  static Register defaultRegistration(platform::HotKeys& hotKeys);
  // The display under the pointer among `displays`' screens: a rotation
  // with its number and UUID and no angle.
  static std::optional<DisplayRotationChange> pointerTarget(const platform::Displays& displays);
  // The key code and modifier mask of each key.
  static uint32_t keyCode(DisplayRotationShortcut shortcut);
  static uint32_t modifiers(DisplayRotationShortcut shortcut);

 private:
  void received(DisplayRotationShortcut shortcut, bool pressed, int64_t generation);

  Register register_;
  const platform::Displays& displays_;
  Unregister unregister_;
  std::vector<DisplayRotationShortcut> bindings_;
  std::set<uint32_t> held_;
  Action action_;
  int64_t generation_ = 0;
  int64_t eventCount_ = 0;
  std::optional<DisplayRotationShortcut> lastAction_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tw
