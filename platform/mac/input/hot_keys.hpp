#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace tw::platform {

// A hot key's identifier: a four-character signature and a number.
struct HotKeyID {
  uint32_t signature = 0;
  uint32_t id = 0;
  friend bool operator==(const HotKeyID&, const HotKeyID&) = default;
};

// The signature of four characters, as the event manager packs it.
constexpr uint32_t hotKeySignature(const char (&text)[5]) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(text[0])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(text[1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(text[2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(text[3]));
}

namespace hot_key {
// The event kinds of the keyboard class that a hot-key handler receives.
inline constexpr uint32_t pressed = 5;
inline constexpr uint32_t released = 6;
// A handler's answers: handled, or passed on to the next handler.
inline constexpr int32_t handled = 0;
inline constexpr int32_t eventNotHandled = -9874;
// The combination is registered exclusively elsewhere.
inline constexpr int32_t exists = -9878;
// The modifier mask of a registration.
inline constexpr uint32_t command = 0x0100;
inline constexpr uint32_t shift = 0x0200;
inline constexpr uint32_t option = 0x0800;
inline constexpr uint32_t control = 0x1000;
}  // namespace hot_key

// One hot-key event as a handler sees it: its kind and the identifier of the
// key, absent when it cannot be read from the event.
struct HotKeyEvent {
  uint32_t kind = 0;
  std::optional<HotKeyID> id;
};

// Global hot keys on the application event target. Every call and every
// handler runs on the main thread; a press or release goes to the installed
// handlers, newest first, until one answers `handled`.
class HotKeys {
 public:
  using Reference = uint64_t;
  using Handler = std::function<int32_t(const HotKeyEvent&)>;

  // A call's status and, when it made one, the reference of what it made.
  struct Made {
    int32_t status = 0;
    std::optional<Reference> reference;
  };

  virtual ~HotKeys() = default;
  // Installs a handler for the kinds `hot_key::pressed` and `released`.
  virtual Made installHandler(Handler handler) = 0;
  virtual void removeHandler(Reference handler) = 0;
  // Registers `keyCode` with the `modifiers` mask under `id`: 0,
  // `hot_key::exists` when another registration holds it exclusively, or
  // another status.
  virtual Made registerHotKey(uint32_t keyCode, uint32_t modifiers, HotKeyID id, bool exclusive) = 0;
  virtual void unregisterHotKey(Reference hotKey) = 0;

  // The hot keys of this process's Mac: the simulated Mac of $HOME.
  static HotKeys& system();
};

}  // namespace tw::platform
