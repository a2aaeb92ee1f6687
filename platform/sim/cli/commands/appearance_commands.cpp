#include "platform/sim/cli/commands.hpp"
#include "platform/sim/cli/commands/state_change_command.hpp"
#include "platform/sim/services/sim_appearance.hpp"

namespace tw::platform::sim {

// dark|light; reduce-motion|reduce-transparency|contrast on|off;
// desktop-picture FILE|none: what the user sets in the Appearance and
// Accessibility settings.
Outcome appearanceChange(const SimHome& home, const CommandArgs& args) {
  const auto& words = args.positional;
  const char* member = nullptr;
  json::Json value;
  if (words.size() == 1 && (words[0] == "dark" || words[0] == "light")) {
    member = "dark";
    value = words[0] == "dark";
  } else if (words.size() == 2 && (words[1] == "on" || words[1] == "off") &&
             (words[0] == "reduce-motion" || words[0] == "reduce-transparency" || words[0] == "contrast")) {
    member = words[0] == "reduce-motion"         ? "reduceMotion"
             : words[0] == "reduce-transparency" ? "reduceTransparency"
                                                 : "increasedContrast";
    value = words[1] == "on";
  } else if (words.size() == 2 && words[0] == "accent" && isAccentColour(words[1])) {
    member = "accent";
    value = words[1];
  } else if (words.size() == 2 && words[0] == "desktop-picture" && !words[1].empty()) {
    member = "desktopPicture";
    value = words[1] == "none" ? json::Json(nullptr) : json::Json(words[1]);
  } else {
    return Outcome::usage(
        "dark|light | reduce-motion|reduce-transparency|contrast on|off | accent #RRGGBB | desktop-picture FILE|none");
  }
  std::string summary = words[0] + (words.size() > 1 ? " " + words[1] : std::string());
  return changeStateDocument(
      home, "appearance", [] { return initialAppearanceDocument(); },
      [&](json::Json& document) {
        document[member] = value;
        return std::string();
      },
      json::Json{{member, value}}, std::move(summary));
}

}  // namespace tw::platform::sim
