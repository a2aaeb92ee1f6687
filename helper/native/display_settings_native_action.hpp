#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "contracts/display_mode_option.hpp"

namespace tw {

// One native step of a display-settings change, staged in a display
// configuration in the order unmirror, mirror, mode, origin. There is no step
// for the main role: the main display is the one placed at (0, 0).
struct DisplaySettingsNativeAction {
  struct Unmirror {
    std::string displayUUID;
    friend bool operator==(const Unmirror&, const Unmirror&) = default;
  };
  struct Mirror {
    std::string displayUUID;
    std::string sourceUUID;
    friend bool operator==(const Mirror&, const Mirror&) = default;
  };
  struct Mode {
    std::string displayUUID;
    DisplayModeOption mode;
    friend bool operator==(const Mode&, const Mode&) = default;
  };
  struct Origin {
    std::string displayUUID;
    int32_t x = 0;
    int32_t y = 0;
    friend bool operator==(const Origin&, const Origin&) = default;
  };

  std::variant<Unmirror, Mirror, Mode, Origin> step;

  static DisplaySettingsNativeAction unmirror(std::string display) { return {Unmirror{std::move(display)}}; }
  static DisplaySettingsNativeAction mirror(std::string display, std::string source) {
    return {Mirror{std::move(display), std::move(source)}};
  }
  static DisplaySettingsNativeAction mode(std::string display, DisplayModeOption mode) {
    return {Mode{std::move(display), std::move(mode)}};
  }
  static DisplaySettingsNativeAction origin(std::string display, int32_t x, int32_t y) {
    return {Origin{std::move(display), x, y}};
  }

  const std::string& displayUUID() const {
    return std::visit([](const auto& s) -> const std::string& { return s.displayUUID; }, step);
  }

  friend bool operator==(const DisplaySettingsNativeAction&, const DisplaySettingsNativeAction&) = default;
};

}  // namespace tw
