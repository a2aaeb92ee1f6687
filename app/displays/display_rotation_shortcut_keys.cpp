#include "app/displays/display_rotation_shortcut_keys.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "bundle/app_text.hpp"
#include "platform/mac/displays/displays.hpp"
#include "platform/mac/input/hot_keys.hpp"

namespace tw {

namespace {

constexpr uint32_t kRotationSignature = platform::hotKeySignature("QVRT");

// One registration of the rotation keys: its handler and its hot keys in
// registration order.
struct DisplayRotationHotKeyRegistration {
  platform::HotKeys& hotKeys;
  DisplayRotationShortcutKeys::Callback callback;
  std::vector<platform::HotKeys::Reference> keys;
  std::optional<platform::HotKeys::Reference> handler;

  void close() {
    for (const auto key : keys) hotKeys.unregisterHotKey(key);
    keys.clear();
    if (handler) hotKeys.removeHandler(*handler);
    handler.reset();
  }
};

}  // namespace

DisplayRotationShortcutKeys::DisplayRotationShortcutKeys(Register registration, const platform::Displays* displays)
    : register_(std::move(registration)), displays_(displays ? *displays : platform::Displays::system()) {
  if (!register_) register_ = defaultRegistration(platform::HotKeys::system());
}

DisplayRotationShortcutKeys::~DisplayRotationShortcutKeys() {
  if (unregister_) std::exchange(unregister_, nullptr)();
}

uint32_t DisplayRotationShortcutKeys::keyCode(DisplayRotationShortcut shortcut) {
  switch (shortcut) {
    case DisplayRotationShortcut::upright: return 126;
    case DisplayRotationShortcut::right: return 124;
    case DisplayRotationShortcut::down: return 125;
    case DisplayRotationShortcut::left: return 123;
    case DisplayRotationShortcut::resetAll: return 51;
  }
  return 0;
}

uint32_t DisplayRotationShortcutKeys::modifiers(DisplayRotationShortcut shortcut) {
  using namespace platform::hot_key;
  return shortcut == DisplayRotationShortcut::resetAll ? (control | shift | option) : (control | option);
}

Expected<void, QuorvaneError> DisplayRotationShortcutKeys::start(bool allowed, bool arrows, bool reset, Action action) {
  std::vector<DisplayRotationShortcut> wanted;
  if (allowed) {
    for (const auto shortcut : DisplayRotationShortcuts::allCases) {
      if (shortcut == DisplayRotationShortcut::resetAll ? reset : arrows) wanted.push_back(shortcut);
    }
  }
  if (wanted.empty()) {
    close();
    return {};
  }
  if (unregister_ && bindings_ == wanted) {
    action_ = std::move(action);
    return {};
  }
  close();
  action_ = std::move(action);
  const int64_t generation = generation_;
  auto registered = register_(wanted, [alive = std::weak_ptr<bool>(alive_), this, generation](
                                          DisplayRotationShortcut shortcut, bool pressed) {
    if (alive.lock()) received(shortcut, pressed, generation);
  });
  if (!registered) {
    close();
    return Unexpected{registered.error()};
  }
  unregister_ = *registered ? std::move(*registered) : Unregister([] {});
  bindings_ = std::move(wanted);
  return {};
}

void DisplayRotationShortcutKeys::close() {
  ++generation_;
  Unregister unregister = std::exchange(unregister_, nullptr);
  bindings_.clear();
  held_.clear();
  action_ = nullptr;
  if (unregister) unregister();
}

void DisplayRotationShortcutKeys::received(DisplayRotationShortcut shortcut, bool pressed, int64_t generation) {
  if (generation != generation_ || !unregister_) return;
  if (std::find(bindings_.begin(), bindings_.end(), shortcut) == bindings_.end()) return;
  const auto raw = static_cast<uint32_t>(shortcut);
  if (pressed) {
    held_.insert(raw);
    return;
  }
  if (held_.erase(raw) == 0) return;
  ++eventCount_;
  lastAction_ = shortcut;
  if (action_) {
    const Action action = action_;
    action(shortcut);
  }
}

std::optional<DisplayRotationChange> DisplayRotationShortcutKeys::pointerTarget() const {
  return pointerTarget(displays_);
}

std::optional<DisplayRotationChange> DisplayRotationShortcutKeys::pointerTarget(const platform::Displays& displays) {
  const auto pointer = displays.pointer();
  if (!pointer) return std::nullopt;
  for (const auto& screen : displays.screens()) {
    if (!platform::pointerIn(*pointer, screen.frame)) continue;
    // The first screen under the pointer decides, whatever it carries.
    if (!screen.number || !screen.number->is_number_unsigned() ||
        screen.number->get<uint64_t>() > UINT32_MAX) {
      return std::nullopt;
    }
    const auto number = screen.number->get<uint32_t>();
    const auto facts = displays.facts(number);
    if (!facts || !facts->uuid) return std::nullopt;
    DisplayRotationChange change;
    change.action = DisplayRotationAction::rotate;
    change.displayUUID = facts->uuid;
    change.displayID = number;
    return change;
  }
  return std::nullopt;
}

DisplayRotationShortcutKeys::Register DisplayRotationShortcutKeys::defaultRegistration(platform::HotKeys& hotKeys) {
  return [&hotKeys](const std::vector<DisplayRotationShortcut>& wanted,
                    Callback callback) -> Expected<Unregister, QuorvaneError> {
    auto registration = std::make_shared<DisplayRotationHotKeyRegistration>(
        DisplayRotationHotKeyRegistration{hotKeys, std::move(callback), {}, std::nullopt});
    const std::weak_ptr<DisplayRotationHotKeyRegistration> weak = registration;
    const auto installed = hotKeys.installHandler([weak](const platform::HotKeyEvent& event) {
      const auto self = weak.lock();
      if (!self || !event.id || event.id->signature != kRotationSignature) return platform::hot_key::eventNotHandled;
      const auto shortcut = DisplayRotationShortcuts::fromRawValue(event.id->id);
      if (!shortcut) return platform::hot_key::eventNotHandled;
      self->callback(*shortcut, event.kind == platform::hot_key::pressed);
      return platform::hot_key::handled;
    });
    if (installed.status != 0 || !installed.reference) {
      registration->close();
      return Unexpected{QuorvaneError(
          AppText::format("Couldn’t register the rotation shortcut (%d).", {int64_t{installed.status}}))};
    }
    registration->handler = installed.reference;
    for (const auto shortcut : wanted) {
      const auto made = hotKeys.registerHotKey(keyCode(shortcut), modifiers(shortcut),
                                               platform::HotKeyID{kRotationSignature, static_cast<uint32_t>(shortcut)},
                                               true);
      if (made.status != 0 || !made.reference) {
        registration->close();
        return Unexpected{QuorvaneError(
            AppText::format("Couldn’t register %@ (%d). Turn it off here or free it in the other app.",
                            {std::string(DisplayRotationShortcuts::label(shortcut)), int64_t{made.status}}))};
      }
      registration->keys.push_back(*made.reference);
    }
    return Unregister([registration] { registration->close(); });
  };
}

}  // namespace tw
