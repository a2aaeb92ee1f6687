#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <variant>
#include <vector>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "model/frame.hpp"
#include "routing/transport/routing_transport_error.hpp"
#include "routing/transport/routing_wire_message.hpp"

namespace tw {

// A point in this Mac's global display coordinates, y growing downward.
struct RoutingNativePoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const RoutingNativePoint&, const RoutingNativePoint&) = default;
};

// One routed input to synthesise on this Mac.
struct RoutingNativeInput {
  struct Pointer {
    RoutingNativePoint point;
    uint64_t flags = 0;
    friend bool operator==(const Pointer&, const Pointer&) = default;
  };
  // 0 left, 1 right, 2 and up other buttons.
  struct Button {
    int64_t button = 0;
    bool down = false;
    RoutingNativePoint point;
    uint64_t flags = 0;
    friend bool operator==(const Button&, const Button&) = default;
  };
  // `repeat`: an automatic repetition of a held key.
  struct Key {
    uint16_t keyCode = 0;
    bool down = false;
    bool repeat = false;
    uint64_t flags = 0;
    friend bool operator==(const Key&, const Key&) = default;
  };
  // A change of the modifier keys alone.
  struct Modifiers {
    uint64_t flags = 0;
    friend bool operator==(const Modifiers&, const Modifiers&) = default;
  };
  // Amounts in pixels.
  struct Scroll {
    double horizontal = 0;
    double vertical = 0;
    RoutingNativePoint point;
    uint64_t flags = 0;
    friend bool operator==(const Scroll&, const Scroll&) = default;
  };

  std::variant<Pointer, Button, Key, Modifiers, Scroll> value;

  uint64_t flags() const;
  // None for keys and modifiers, which happen wherever the pointer is.
  std::optional<RoutingNativePoint> point() const;

  friend bool operator==(const RoutingNativeInput&, const RoutingNativeInput&) = default;
};

// The modifier flag bits of the platform's event flag word.
namespace routing_flags {
inline constexpr uint64_t capsLock = 0x10000;
inline constexpr uint64_t shift = 0x20000;
inline constexpr uint64_t control = 0x40000;
inline constexpr uint64_t option = 0x80000;
inline constexpr uint64_t command = 0x100000;
inline constexpr uint64_t numericPad = 0x200000;
inline constexpr uint64_t function = 0x800000;
}  // namespace routing_flags

// What one injector has injected so far: the keys and buttons it holds, the
// flags and pointer position of its last input, and the frames its input
// may land on. Whatever it holds it can give back as releases, so that
// nothing stays pressed once a session is over.
struct RoutingNativeInputState {
  std::set<uint16_t> keys;
  std::set<int64_t> buttons;
  uint64_t flags = 0;
  RoutingNativePoint point;
  std::vector<Frame> frames;

  static constexpr double maximumCoordinate = 1'000'000;
  // The order in which modifier changes become key events.
  static constexpr std::array<std::pair<uint64_t, uint16_t>, 5> modifierKeys = {{
      {routing_flags::shift, 56},
      {routing_flags::control, 59},
      {routing_flags::option, 58},
      {routing_flags::command, 55},
      {routing_flags::function, 63},
  }};
  static constexpr uint64_t modifierMask = 0x9E0000;
  static constexpr uint64_t allowedFlagsMask = modifierMask | routing_flags::capsLock | routing_flags::numericPad;
  // Keys whose state travels only as flags, never as key inputs.
  static constexpr uint16_t firstModifierCode = 54;
  static constexpr uint16_t lastModifierCode = 63;

  // A state over 1 to 64 valid frames, its point at the first one's centre.
  static Expected<RoutingNativeInputState, QuorvaneError> make(std::vector<Frame> frames);
  // Finite, within `maximumCoordinate` on every edge, and at least one
  // point wide and high.
  static bool valid(const Frame& frame);

  // Whether `input` may follow what has been injected; changes nothing.
  Expected<void, QuorvaneError> validate(const RoutingNativeInput& input) const;
  // Validates `input`, then records it.
  Expected<void, QuorvaneError> accept(const RoutingNativeInput& input);
  // The inputs that release everything held: keys ascending, then buttons
  // ascending, then one modifiers input with no flags; afterwards nothing
  // is held.
  std::vector<RoutingNativeInput> releases();

  friend bool operator==(const RoutingNativeInputState&, const RoutingNativeInputState&) = default;
};

// A routed wire input as native input, its flags cut to the allowed mask.
Expected<RoutingNativeInput, RoutingTransportError> nativeInput(const RoutingWireInput& wire);

}  // namespace tw
