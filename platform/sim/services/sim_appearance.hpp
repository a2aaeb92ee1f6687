#pragma once

#include <optional>

#include "base/json_coding.hpp"
#include "platform/mac/services/appearance.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// The simulated Mac's appearance: appearance.json, {"dark",
// "increasedContrast", "reduceMotion", "reduceTransparency", "accent",
// "desktopPicture"}. A missing file, a file that cannot be read and every
// member that is missing or of the wrong kind read as the defaults; so does
// an accent that is not "#RRGGBB". Without a Mac every setting is its default.
class SimAppearance final : public Appearance {
 public:
  explicit SimAppearance(std::optional<SimHome> home) : home_(std::move(home)) {}

  AppearanceSettings current() override;

 private:
  std::optional<SimHome> home_;
};

// The settings a document gives, member by member, with the defaults where it
// gives none.
AppearanceSettings appearanceSettingsOf(const json::Json& document);

// appearance.json of a new Mac: the defaults.
json::Json initialAppearanceDocument();

// Whether `text` is an accent colour in the file's form, "#RRGGBB".
bool isAccentColour(const std::string& text);

}  // namespace tw::platform::sim
