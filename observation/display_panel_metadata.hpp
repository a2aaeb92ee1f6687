#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/json_coding.hpp"
#include "observation/display_panel_identity.hpp"

namespace tw {

// What one source (an EDID block or a display service's registry properties)
// tells about a panel. Each size travels with the label of its source; a size
// and its label are present together or absent together. Never stored or sent.
struct DisplayPanelMetadata {
  std::optional<DisplayPanelIdentity> identity;
  bool builtIn = false;
  std::optional<double> widthMM;
  std::optional<double> heightMM;
  std::optional<int64_t> pixelWidth;
  std::optional<int64_t> pixelHeight;
  std::optional<std::string> physicalSizeSource;
  std::optional<std::string> pixelSizeSource;

  friend bool operator==(const DisplayPanelMetadata&, const DisplayPanelMetadata&) = default;

  // A plausible native pixel size: width 320 to 32,768 and height 200 to 32,768.
  static bool pixels(std::optional<int64_t> width, std::optional<int64_t> height);
  // A plausible image size: finite, each side at least 50 mm, a diagonal of 5 to 150 inches.
  static bool physicalSize(std::optional<double> widthMM, std::optional<double> heightMM);

  // The facts of an EDID base block (the first 128 bytes; extensions are
  // ignored), or absent when the bytes are not a usable block.
  static std::optional<DisplayPanelMetadata> edid(std::span<const uint8_t> bytes);

  // The facts in one display service's registry properties, a JSON object
  // that keeps numbers, booleans, texts and byte blobs apart. Absent when
  // the properties name no panel.
  static std::optional<DisplayPanelMetadata> registry(const json::Json& properties);

  // The one record among `among` that belongs to the display, or absent when
  // none or several do. An external display must also be the only online
  // display with its identity: twin panels cannot be told apart.
  static std::optional<DisplayPanelMetadata> unique(const DisplayPanelIdentity& identity, bool builtIn,
                                                    const std::vector<DisplayPanelMetadata>& among,
                                                    const std::vector<DisplayPanelIdentity>& onlineIdentities);

  // Source labels.
  static constexpr const char* kEdidCentimeters = "edidCentimeters";
  static constexpr const char* kEdidDetailedTiming = "edidDetailedTiming";
  static constexpr const char* kRegistryCentimeters = "registryCentimeters";
  static constexpr const char* kEdidPreferredTiming = "edidPreferredTiming";
  static constexpr const char* kDisplayAttributes = "displayAttributes";
  static constexpr const char* kBuiltInPanel = "builtInPanel";
  static constexpr const char* kPreferredTiming = "preferredTiming";
};

}  // namespace tw
