#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "contracts/shortcut_setting.hpp"

namespace tw {

namespace platform {
class HotKeys;
}  // namespace platform

// The hot key that closes the visible notifications, edge-triggered: a
// press runs the action once, however long the key is held or repeated,
// until a release. It counts the presses it accepted (a count `close` does
// not reset) and can be started and closed again. Its owner closes it before
// dropping it; dropping a registered one undoes the registration too. Main
// thread only; the members are virtual so that tests can stand in.
class NotificationDismissShortcut {
 public:
  using Pressed = std::function<void(bool pressed)>;
  using Unregister = std::function<void()>;
  // Registers the key with the press callback and gives what undoes it.
  using Register = std::function<Expected<Unregister, QuorvaneError>(Pressed pressed)>;
  using Action = std::function<void()>;

  // `registration` empty: the hot key of `key` on this Mac. Nothing is
  // registered here.
  explicit NotificationDismissShortcut(NotificationDismissKey key, Register registration = {});
  virtual ~NotificationDismissShortcut();
  NotificationDismissShortcut(const NotificationDismissShortcut&) = delete;
  NotificationDismissShortcut& operator=(const NotificationDismissShortcut&) = delete;

  NotificationDismissKey key() const { return key_; }
  virtual bool isRegistered() const { return unregister_ != nullptr; }
  virtual int64_t eventCount() const { return eventCount_; }
  bool held() const { return held_; }

  // Registers the key with `action`; nothing when not `allowed` or when
  // registered already (the first action stays). A failed registration
  // keeps no action and passes the failure on.
  virtual Expected<void, QuorvaneError> start(bool allowed, Action action);
  // Unregisters the key and drops its action.
  virtual void close();

  // The NotificationDismissHotKey of `key` over `hotKeys`.
  static Register defaultRegistration(NotificationDismissKey key, platform::HotKeys& hotKeys);

 private:
  void receive(bool pressed);

  const NotificationDismissKey key_;
  Register register_;
  Unregister unregister_;
  Action action_;
  bool held_ = false;
  int64_t eventCount_ = 0;
  // What the press callback holds of the shortcut: gone with it.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tw
