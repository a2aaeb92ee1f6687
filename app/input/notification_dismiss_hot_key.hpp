#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "contracts/shortcut_setting.hpp"
#include "platform/mac/input/hot_keys.hpp"

namespace tw {

// One registration of the notification-dismiss key combination on the
// application event target, reporting each press (true) and each release
// (false). Its events are told apart from the other hot keys' by the
// identity `QVND`/1. The handler reaches the object without owning it, so
// the object undoes its registration when it goes. Main thread only.
class NotificationDismissHotKey {
 public:
  using Callback = std::function<void(bool pressed)>;

  struct Binding {
    uint32_t code = 0;
    uint32_t modifiers = 0;
    friend bool operator==(const Binding&, const Binding&) = default;
  };

  static constexpr platform::HotKeyID identity{platform::hotKeySignature("QVND"), 1};

  // Installs the handler, then registers the combination of `key`
  // exclusively; on failure nothing is left installed or registered.
  static Expected<std::unique_ptr<NotificationDismissHotKey>, QuorvaneError> make(
      NotificationDismissKey key, Callback callback, platform::HotKeys& hotKeys = platform::HotKeys::system());
  ~NotificationDismissHotKey();
  NotificationDismissHotKey(const NotificationDismissHotKey&) = delete;
  NotificationDismissHotKey& operator=(const NotificationDismissHotKey&) = delete;

  // Unregisters the combination and removes the handler; again: nothing.
  void unregister();

  static Binding binding(NotificationDismissKey key);

 private:
  NotificationDismissHotKey(platform::HotKeys& hotKeys, Callback callback)
      : hotKeys_(hotKeys), callback_(std::move(callback)) {}
  int32_t handle(const platform::HotKeyEvent& event);

  platform::HotKeys& hotKeys_;
  Callback callback_;
  std::optional<platform::HotKeys::Reference> hotKey_;
  std::optional<platform::HotKeys::Reference> handler_;
};

}  // namespace tw
