#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "model/display_hardware.hpp"
#include "observation/display_panel_metadata.hpp"

namespace tw {

namespace platform {
class CoreDisplay;
class Displays;
class Registry;
}  // namespace platform

// The panel facts of this Mac's displays: what the registry's display
// services and their EDID blocks say, collected once per probe (once per
// inventory), and matched to one display at a time by its identity. The
// display system supplies the built-in flag, the identity and a fallback
// size. A plain value once made; never fails.
class DisplayHardwareProbe {
 public:
  // The platform facilities it reads; `coreDisplay` is none when the library
  // is missing.
  struct Facilities {
    const platform::Displays& displays;
    const platform::Registry& registry;
    const platform::CoreDisplay* coreDisplay;

    static Facilities system();
  };

  // The registry services of each class it reads, in this order.
  static constexpr const char* kServiceClasses[] = {"IOMobileFramebuffer", "IODisplayConnect",
                                                    "IOPortTransportStateDisplayPort"};

  explicit DisplayHardwareProbe(Facilities facilities = Facilities::system());

  // The display's hardware; `online` is every online display of the inventory.
  DisplayHardware hardware(uint32_t display, const std::vector<uint32_t>& online) const;

  // Whether the display is virtual, or unknown.
  std::optional<bool> isVirtual(uint32_t display) const;
  // The rule behind it: 0 under "kCGDisplayIsVirtualDevice" is false, 1 is
  // true, and anything else (no dictionary, an empty one, no value, another
  // number, a text) is unknown.
  static std::optional<bool> virtualClassification(const std::optional<nlohmann::ordered_json>& dictionary);

  const std::vector<DisplayPanelMetadata>& panels() const { return panels_; }
  const std::vector<DisplayPanelMetadata>& edids() const { return edids_; }

 private:
  Facilities facilities_;
  std::vector<DisplayPanelMetadata> panels_;
  std::vector<DisplayPanelMetadata> edids_;
};

}  // namespace tw
