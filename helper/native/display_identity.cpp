#include "helper/native/display_identity.hpp"

#include "platform/displays.hpp"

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
    if (!screen.number) continue;
    const auto& number = *screen.number;
    if (!number.is_number_unsigned() && !(number.is_number_integer() && number.get<int64_t>() >= 0)) continue;
    const uint64_t value = number.get<uint64_t>();
    if (value > UINT32_MAX) continue;
    names.emplace(static_cast<uint32_t>(value), screen.localizedName);
  }
  return names;
}

}  // namespace tw
