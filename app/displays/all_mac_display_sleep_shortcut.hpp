#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/task_handle.hpp"
#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "bundle/app_bundle.hpp"
#include "platform/runtime/clock/clock.hpp"

namespace tw {

namespace platform {
class EventTaps;
class HotKeys;
}  // namespace platform

// The display-off hot key of this Mac (`local`, Command-Escape) or of every
// Mac (`all`, Command-Option-Escape). It acts once per release, at most once
// a second, and only once no modifier key is held any more: a release with a
// modifier still down waits up to 30 s for it to be let go. When another
// application holds Command-Option-Escape, a keyboard event tap of its own
// thread stands in for the hot key. Main thread only; the members are
// virtual so that tests can stand in for the hot key.
class AllMacDisplaySleepShortcut {
 public:
  enum class Scope { local, all };

  // The press callback (true: pressed, false: released) and the notice that
  // the system took the key away; both run on the main thread.
  using Pressed = std::function<void(bool pressed)>;
  using Lost = std::function<void()>;
  using Unregister = std::function<void()>;
  using Register = std::function<Expected<Unregister, QuorvaneError>(Pressed pressed, Lost lost)>;
  using Action = std::function<void()>;

  // `registration` empty: the hot key of `scope` on this Mac. `now` empty:
  // the uptime of `clock` in seconds. `ready` empty: no Shift, Control,
  // Option or Command is held. Nothing is registered here.
  explicit AllMacDisplaySleepShortcut(Scope scope, const platform::Clock& clock = platform::Clock::system(),
                                      Register registration = {}, std::function<double()> now = {},
                                      std::function<bool()> ready = {});
  virtual ~AllMacDisplaySleepShortcut();
  AllMacDisplaySleepShortcut(const AllMacDisplaySleepShortcut&) = delete;
  AllMacDisplaySleepShortcut& operator=(const AllMacDisplaySleepShortcut&) = delete;

  Scope scope() const { return scope_; }
  virtual bool isRegistered() const { return unregister_ != nullptr; }
  virtual int64_t eventCount() const { return eventCount_; }
  bool waitingForRelease() const { return releaseWait_.has_value(); }

  // Registers the hot key with `action`; nothing when not `allowed` or when
  // registered already (the old action stays).
  virtual Expected<void, QuorvaneError> start(bool allowed, Action action);
  // Unregisters the hot key and drops its action; the counts stay.
  virtual void close();

  // Whether this process may own the display-off and rotation hot keys: never
  // in a render or inspection run ("--render", "--inspect" among
  // `arguments`), otherwise only in a controller build of `bundle`.
  static bool allowed(const AppBundle& bundle, const std::vector<std::string>& arguments);

  // The hot key of `scope` on the application event target, falling back to
  // the keyboard tap for `all` when the combination is taken; the tap is
  // asked for as `bundleID`.
  static Register defaultRegistration(Scope scope, platform::HotKeys& hotKeys, platform::EventTaps& taps,
                                      std::string bundleID);
  // No modifier is held in `taps`' current flags.
  static std::function<bool()> noModifierHeld(platform::EventTaps& taps);

  static uint32_t scopeID(Scope scope) { return scope == Scope::all ? 1 : 2; }
  static uint32_t scopeModifiers(Scope scope) { return scope == Scope::all ? 0x0900 : 0x0100; }
  static std::string_view scopeLabel(Scope scope) { return scope == Scope::all ? "⌘⌥⎋" : "⌘⎋"; }
  static constexpr std::string_view label = "⌘⌥⎋";
  static constexpr uint32_t escapeKeyCode = 53;

 private:
  void receive(bool pressed);
  void lost();
  void stopWaiting();
  static QCoro::Task<> waitForRelease(std::weak_ptr<bool> alive, AllMacDisplaySleepShortcut* self, TaskHandle handle);

  const Scope scope_;
  const platform::Clock& clock_;
  Register register_;
  std::function<double()> now_;
  Unregister unregister_;
  Action action_;
  bool held_ = false;
  std::function<bool()> ready_;
  std::optional<TaskHandle> releaseWait_;
  double lastFire_ = -std::numeric_limits<double>::infinity();
  int64_t eventCount_ = 0;
  // What callbacks and the release wait hold of the shortcut: gone with it.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The press rule of the keyboard tap: Escape with exactly Command and Option
// held presses, its key-up releases; anything else reports nothing.
struct AllMacEscapePress {
  bool held = false;
  std::optional<bool> receive(bool down, uint64_t flags);
};

}  // namespace tw
