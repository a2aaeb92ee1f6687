#pragma once

#include <cstdint>
#include <functional>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "contracts/shortcut_setting.hpp"

namespace tw {

// The hot key that closes the visible notifications. This class is the face
// the application delegate holds; global hot keys are not built yet, so it
// registers nothing. Its members are virtual so that the real hot key and
// tests can stand in. Main thread only.
class NotificationDismissShortcut {
 public:
  explicit NotificationDismissShortcut(NotificationDismissKey key) : key_(key) {}
  virtual ~NotificationDismissShortcut() = default;
  NotificationDismissShortcut(const NotificationDismissShortcut&) = delete;
  NotificationDismissShortcut& operator=(const NotificationDismissShortcut&) = delete;

  NotificationDismissKey key() const { return key_; }
  virtual bool isRegistered() const { return false; }
  virtual int64_t eventCount() const { return 0; }
  // Registers the hot key with `action` when `allowed`.
  virtual Expected<void, QuorvaneError> start(bool allowed, std::function<void()> action) {
    (void)allowed;
    (void)action;
    return {};
  }
  // Unregisters the hot key and drops its action.
  virtual void close() {}

 private:
  const NotificationDismissKey key_;
};

}  // namespace tw
