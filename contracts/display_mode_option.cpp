#include "contracts/display_mode_option.hpp"

#include <cmath>

namespace tw {

std::string rawValue(DisplayModeQuality quality) { return quality == DisplayModeQuality::hiDPI ? "hiDPI" : "standard"; }

std::optional<DisplayModeQuality> displayModeQualityFromRaw(std::string_view raw) {
  if (raw == "hiDPI") return DisplayModeQuality::hiDPI;
  if (raw == "standard") return DisplayModeQuality::standard;
  return std::nullopt;
}

std::string DisplayModeOption::stableKey() const {
  return std::to_string(width) + "x" + std::to_string(height) + "@" + std::to_string(pixelWidth) + "x" +
         std::to_string(pixelHeight);
}

std::string DisplayModeOption::logicalSizeLabel() const {
  return std::to_string(width) + " \u00D7 " + std::to_string(height);
}

bool DisplayModeOption::isValid() const {
  constexpr int64_t kMaxPoints = 32768;
  constexpr int64_t kMaxPixels = 65536;
  return width >= 1 && width <= kMaxPoints && height >= 1 && height <= kMaxPoints &&  //
         pixelWidth >= width && pixelWidth <= kMaxPixels &&                           //
         pixelHeight >= height && pixelHeight <= kMaxPixels &&                        //
         std::isfinite(refreshRate) && refreshRate >= 0 && isUsableForDesktopGUI;
}

bool DisplayModeOption::isHiDPI() const {
  return isValid() && static_cast<double>(pixelWidth) / static_cast<double>(width) >= 1.5 &&
         static_cast<double>(pixelHeight) / static_cast<double>(height) >= 1.5;
}

DisplayModeQuality DisplayModeOption::quality() const {
  return isHiDPI() ? DisplayModeQuality::hiDPI : DisplayModeQuality::standard;
}

DisplayModeOption DisplayModeOption::fromJson(const json::Json& j) {
  DisplayModeOption m;
  m.id = json::required<uint32_t>(j, "id");
  m.width = json::required<int64_t>(j, "width");
  m.height = json::required<int64_t>(j, "height");
  m.pixelWidth = json::required<int64_t>(j, "pixelWidth");
  m.pixelHeight = json::required<int64_t>(j, "pixelHeight");
  m.refreshRate = json::required<double>(j, "refreshRate");
  m.isCurrent = json::required<bool>(j, "isCurrent");
  m.isDefault = json::required<bool>(j, "isDefault");
  m.isUsableForDesktopGUI = json::required<bool>(j, "isUsableForDesktopGUI");
  m.ioFlags = json::optional<uint32_t>(j, "ioFlags");
  return m;
}

json::Json DisplayModeOption::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "id", id);
  json::put(j, "width", width);
  json::put(j, "height", height);
  json::put(j, "pixelWidth", pixelWidth);
  json::put(j, "pixelHeight", pixelHeight);
  json::put(j, "refreshRate", refreshRate);
  json::put(j, "isCurrent", isCurrent);
  json::put(j, "isDefault", isDefault);
  json::put(j, "isUsableForDesktopGUI", isUsableForDesktopGUI);
  json::put(j, "ioFlags", ioFlags);
  return j;
}

}  // namespace tw
