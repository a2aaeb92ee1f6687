#include "app/input/notification_dismiss_hot_key.hpp"

#include <string>
#include <utility>

#include "bundle/app_text.hpp"

namespace tw {

namespace {

constexpr uint32_t kF20KeyCode = 90;
constexpr uint32_t kEscapeKeyCode = 53;

// Composed in the Mac's language: the line cleaning of a shown message
// cannot take a key's label and a code back apart.
QuorvaneError handlerNotInstalled(int32_t status) {
  return QuorvaneError(AppText::messageFormat("알림 닫기 단축키를 등록하지 못했습니다 (%d).", {int64_t{status}}));
}

QuorvaneError keyNotRegistered(NotificationDismissKey key, int32_t status) {
  return QuorvaneError(AppText::messageFormat("알림 닫기 단축키 %@를 등록하지 못했습니다 (%d).",
                                              {std::string(NotificationDismissKeyInfo::label(key)), int64_t{status}}));
}

}  // namespace

NotificationDismissHotKey::Binding NotificationDismissHotKey::binding(NotificationDismissKey key) {
  switch (key) {
    case NotificationDismissKey::focus:
      return {kF20KeyCode, platform::hot_key::command};
    case NotificationDismissKey::controlEscape:
      return {kEscapeKeyCode, platform::hot_key::control};
  }
  return {};
}

Expected<std::unique_ptr<NotificationDismissHotKey>, QuorvaneError> NotificationDismissHotKey::make(
    NotificationDismissKey key, Callback callback, platform::HotKeys& hotKeys) {
  std::unique_ptr<NotificationDismissHotKey> made(new NotificationDismissHotKey(hotKeys, std::move(callback)));
  // The handler holds the object as the event manager's user data would: not
  // owned, and removed by the object before it goes.
  NotificationDismissHotKey* self = made.get();
  const auto installed = hotKeys.installHandler([self](const platform::HotKeyEvent& event) {
    return self->handle(event);
  });
  if (installed.status != 0 || !installed.reference) {
    return Unexpected{handlerNotInstalled(installed.status)};
  }
  made->handler_ = installed.reference;
  const Binding keys = binding(key);
  const auto registered = hotKeys.registerHotKey(keys.code, keys.modifiers, identity, true);
  made->hotKey_ = registered.reference;
  if (registered.status != 0) {
    made->unregister();
    return Unexpected{keyNotRegistered(key, registered.status)};
  }
  return made;
}

NotificationDismissHotKey::~NotificationDismissHotKey() { unregister(); }

void NotificationDismissHotKey::unregister() {
  if (hotKey_) hotKeys_.unregisterHotKey(*std::exchange(hotKey_, std::nullopt));
  if (handler_) hotKeys_.removeHandler(*std::exchange(handler_, std::nullopt));
}

int32_t NotificationDismissHotKey::handle(const platform::HotKeyEvent& event) {
  // The other hot keys share the event target: their events go on to their
  // own handlers.
  if (!event.id || *event.id != identity) return platform::hot_key::eventNotHandled;
  // A copy: what the callback runs may let this object go.
  const Callback callback = callback_;
  if (callback) callback(event.kind == platform::hot_key::pressed);
  return platform::hot_key::handled;
}

}  // namespace tw
