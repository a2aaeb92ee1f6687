#include "helper/native/display_hardware_probe.hpp"

#include <cmath>
#include <set>
#include <string>

#include "base/json_coding.hpp"
#include "platform/mac/displays/core_display.hpp"
#include "platform/mac/displays/displays.hpp"
#include "platform/mac/displays/registry.hpp"

namespace tw {
namespace {

// 72 pixels per inch: the density the display system assumes for a panel
// that states no size, so a size equal to it is only an estimate.
constexpr double kAssumedPixelsPerMillimetre = 2.835;

bool estimatedSize(const platform::DisplayFacts& facts) {
  return std::fabs(facts.widthMM - facts.bounds.width / kAssumedPixelsPerMillimetre) < 2 &&
         std::fabs(facts.heightMM - facts.bounds.height / kAssumedPixelsPerMillimetre) < 2;
}

DisplayPanelIdentity identityOf(const platform::DisplayFacts& facts) {
  return DisplayPanelIdentity(facts.vendor, facts.model, facts.serial);
}

}  // namespace

DisplayHardwareProbe::Facilities DisplayHardwareProbe::Facilities::system() {
  return {platform::Displays::system(), platform::Registry::system(), platform::CoreDisplay::system()};
}

DisplayHardwareProbe::DisplayHardwareProbe(Facilities facilities) : facilities_(facilities) {
  std::vector<json::Json> dictionaries;
  for (const char* serviceClass : kServiceClasses) {
    const auto services = facilities_.registry.services(serviceClass);
    if (!services) continue;  // a failed lookup contributes nothing
    for (const auto& service : *services) {
      if (service.properties.is_object()) dictionaries.push_back(service.properties);
    }
  }
  // One EDID block that several services expose is parsed once.
  std::set<std::vector<uint8_t>> seen;
  for (const auto& dictionary : dictionaries) {
    if (auto panel = DisplayPanelMetadata::registry(dictionary)) panels_.push_back(std::move(*panel));
    for (const char* key : {"EDID", "IODisplayEDID"}) {
      const auto blob = dictionary.find(key);
      if (blob == dictionary.end() || !blob->is_binary()) continue;
      const std::vector<uint8_t> bytes(blob->get_binary().begin(), blob->get_binary().end());
      if (!seen.insert(bytes).second) continue;
      if (auto edid = DisplayPanelMetadata::edid(bytes)) edids_.push_back(std::move(*edid));
    }
  }
}

DisplayHardware DisplayHardwareProbe::hardware(uint32_t display, const std::vector<uint32_t>& online) const {
  DisplayHardware hardware;
  const auto facts = facilities_.displays.facts(display);
  if (!facts) return hardware;
  hardware.builtIn = facts->builtIn;
  const bool estimate = estimatedSize(*facts);
  hardware.sizeEstimated = estimate;
  if (!estimate) hardware.physicalSizeSource = "coreGraphics";
  hardware.widthMM = facts->widthMM;
  hardware.heightMM = facts->heightMM;

  std::vector<DisplayPanelIdentity> onlineIdentities;
  for (const uint32_t number : online) {
    const auto other = facilities_.displays.facts(number);
    if (other && !other->builtIn) onlineIdentities.push_back(identityOf(*other));
  }
  const DisplayPanelIdentity identity = identityOf(*facts);
  const auto registryMatch = DisplayPanelMetadata::unique(identity, facts->builtIn, panels_, onlineIdentities);
  const auto edidMatch = facts->builtIn ? std::nullopt
                                        : DisplayPanelMetadata::unique(identity, false, edids_, onlineIdentities);

  for (const auto* candidate : {&edidMatch, &registryMatch}) {
    if (!*candidate || !DisplayPanelMetadata::physicalSize((*candidate)->widthMM, (*candidate)->heightMM)) continue;
    hardware.widthMM = *(*candidate)->widthMM;
    hardware.heightMM = *(*candidate)->heightMM;
    hardware.physicalSizeSource = (*candidate)->physicalSizeSource;
    hardware.sizeEstimated = false;
    break;
  }
  for (const auto* candidate : {&registryMatch, &edidMatch}) {
    if (!*candidate || !DisplayPanelMetadata::pixels((*candidate)->pixelWidth, (*candidate)->pixelHeight)) continue;
    hardware.pixelWidth = *(*candidate)->pixelWidth;
    hardware.pixelHeight = *(*candidate)->pixelHeight;
    hardware.pixelSizeSource = (*candidate)->pixelSizeSource;
    break;
  }
  return hardware;
}

std::optional<bool> DisplayHardwareProbe::isVirtual(uint32_t display) const {
  if (facilities_.coreDisplay == nullptr) return std::nullopt;
  return virtualClassification(facilities_.coreDisplay->infoDictionary(display));
}

std::optional<bool> DisplayHardwareProbe::virtualClassification(const std::optional<nlohmann::ordered_json>& dictionary) {
  if (!dictionary || !dictionary->is_object() || dictionary->empty()) return std::nullopt;
  const auto value = dictionary->find("kCGDisplayIsVirtualDevice");
  if (value == dictionary->end() || !value->is_number()) return std::nullopt;
  const double number = value->get<double>();
  if (number == 0) return false;
  if (number == 1) return true;
  return std::nullopt;
}

}  // namespace tw
