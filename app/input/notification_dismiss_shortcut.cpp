#include "app/input/notification_dismiss_shortcut.hpp"

#include <utility>

#include "app/input/notification_dismiss_hot_key.hpp"
#include "platform/mac/input/hot_keys.hpp"

namespace tw {

NotificationDismissShortcut::NotificationDismissShortcut(NotificationDismissKey key, Register registration)
    : key_(key), register_(std::move(registration)) {
  if (!register_) {
    // This Mac's hot keys are reached only once the shortcut registers.
    register_ = [key](Pressed pressed) { return defaultRegistration(key, platform::HotKeys::system())(pressed); };
  }
}

// The unregister function owns the hot key, which unregisters as it goes.
NotificationDismissShortcut::~NotificationDismissShortcut() = default;

Expected<void, QuorvaneError> NotificationDismissShortcut::start(bool allowed, Action action) {
  if (!allowed || unregister_) return {};
  action_ = std::move(action);
  // A press queued for a shortcut that is gone, or closed meanwhile, runs nothing.
  auto registered = register_([alive = std::weak_ptr<bool>(alive_), this](bool pressed) {
    if (alive.lock() && isRegistered()) receive(pressed);
  });
  if (!registered) {
    action_ = nullptr;
    return Unexpected{registered.error()};
  }
  unregister_ = std::move(*registered);
  if (!unregister_) unregister_ = [] {};
  return {};
}

void NotificationDismissShortcut::close() {
  if (unregister_) std::exchange(unregister_, nullptr)();
  action_ = nullptr;
  held_ = false;
}

void NotificationDismissShortcut::receive(bool pressed) {
  if (!pressed) {
    held_ = false;
    return;
  }
  if (held_) return;  // held down or repeated without a release
  held_ = true;
  ++eventCount_;
  if (action_) {
    const Action action = action_;
    action();
  }
}

NotificationDismissShortcut::Register NotificationDismissShortcut::defaultRegistration(NotificationDismissKey key,
                                                                                       platform::HotKeys& hotKeys) {
  return [key, &hotKeys](Pressed pressed) -> Expected<Unregister, QuorvaneError> {
    auto made = NotificationDismissHotKey::make(key, std::move(pressed), hotKeys);
    if (!made) return Unexpected{made.error()};
    std::shared_ptr<NotificationDismissHotKey> hotKey = std::move(*made);
    return Unregister([hotKey] { hotKey->unregister(); });
  };
}

}  // namespace tw
