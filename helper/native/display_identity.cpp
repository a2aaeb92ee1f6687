#include "helper/native/display_identity.hpp"

#include "platform/mac/displays/displays.hpp"
#include "platform/mac/displays/screen_display_number.hpp"

namespace tw {

std::string DisplayIdentity::physicalID(const platform::DisplayFacts& facts, const std::string& machineIdentity,
                                        const std::string& displayUUID) {
  if (facts.builtIn) return "builtin:" + machineIdentity;
  if (facts.serial != 0) {
    return "edid:" + std::to_string(facts.vendor & 0x7FFF) + ":" + std::to_string(facts.model) + ":" +
           std::to_string(facts.serial);
  }
  return "unverified:" + machineIdentity + ":" + displayUUID;
}

std::map<uint32_t, std::optional<std::string>> DisplayIdentity::screenNames(const platform::Displays& displays) {
  std::map<uint32_t, std::optional<std::string>> names;
  for (const auto& screen : displays.screens()) {
    if (const auto number = platform::screenDisplayNumber(screen)) names.emplace(*number, screen.localizedName);
  }
  return names;
}

}  // namespace tw
