#pragma once

#include <optional>
#include <string>

namespace tw::platform {

// How the user has set up the look of the Mac: the colour scheme, the
// accessibility display options and the accent colour.
struct AppearanceSettings {
  bool dark = true;
  bool increasedContrast = false;
  bool reduceMotion = false;
  bool reduceTransparency = false;
  // "#RRGGBB".
  std::string accent = "#007AFF";
  // The main screen's desktop picture, when one is set.
  std::optional<std::string> desktopPicture;

  friend bool operator==(const AppearanceSettings&, const AppearanceSettings&) = default;
};

// The system's appearance settings as they are now. Reading never fails: a
// setting that cannot be read has its default.
class Appearance {
 public:
  virtual ~Appearance() = default;

  virtual AppearanceSettings current() = 0;

  // The appearance of this process's Mac: the simulated Mac of $HOME.
  static Appearance& system();
};

}  // namespace tw::platform
