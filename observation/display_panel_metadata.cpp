#include "observation/display_panel_metadata.hpp"

#include <algorithm>
#include <cmath>

namespace tw {

bool DisplayPanelMetadata::pixels(std::optional<int64_t> width, std::optional<int64_t> height) {
  return width && height && *width >= 320 && *width <= 32768 && *height >= 200 && *height <= 32768;
}

bool DisplayPanelMetadata::physicalSize(std::optional<double> widthMM, std::optional<double> heightMM) {
  if (!widthMM || !heightMM || !std::isfinite(*widthMM) || !std::isfinite(*heightMM)) return false;
  if (*widthMM < 50 || *heightMM < 50) return false;
  const double inches = std::hypot(*widthMM, *heightMM) / 25.4;
  return inches >= 5 && inches <= 150;
}

std::optional<DisplayPanelMetadata> DisplayPanelMetadata::unique(
    const DisplayPanelIdentity& identity, bool builtIn, const std::vector<DisplayPanelMetadata>& among,
    const std::vector<DisplayPanelIdentity>& onlineIdentities) {
  if (!builtIn && std::count(onlineIdentities.begin(), onlineIdentities.end(), identity) != 1) return std::nullopt;
  const DisplayPanelMetadata* found = nullptr;
  for (const DisplayPanelMetadata& record : among) {
    // The built-in panel is told by its flag alone; its identity is not compared.
    const bool belongs = builtIn ? record.builtIn : !record.builtIn && record.identity == identity;
    if (!belongs) continue;
    if (found != nullptr) return std::nullopt;
    found = &record;
  }
  if (found == nullptr) return std::nullopt;
  return *found;
}

}  // namespace tw
