#include "model/display_hardware.hpp"

#include <cmath>

namespace tw {

std::optional<double> DisplayHardware::diagonalInches() const {
  if (!std::isfinite(widthMM) || !std::isfinite(heightMM) || widthMM <= 0 || heightMM <= 0) {
    return std::nullopt;
  }
  const double inches = std::hypot(widthMM, heightMM) / 25.4;
  if (inches < 5 || inches > 150) return std::nullopt;
  return inches;
}

DisplayHardware DisplayHardware::fromJson(const json::Json& j) {
  DisplayHardware h;
  h.builtIn = json::required<bool>(j, "builtIn");
  h.widthMM = json::required<double>(j, "widthMM");
  h.heightMM = json::required<double>(j, "heightMM");
  h.pixelWidth = json::required<int64_t>(j, "pixelWidth");
  h.pixelHeight = json::required<int64_t>(j, "pixelHeight");
  h.sizeEstimated = json::optional<bool>(j, "sizeEstimated");
  h.pixelSizeSource = json::optional<std::string>(j, "pixelSizeSource");
  h.physicalSizeSource = json::optional<std::string>(j, "physicalSizeSource");
  return h;
}

json::Json DisplayHardware::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "builtIn", builtIn);
  json::put(j, "widthMM", widthMM);
  json::put(j, "heightMM", heightMM);
  json::put(j, "pixelWidth", pixelWidth);
  json::put(j, "pixelHeight", pixelHeight);
  json::put(j, "sizeEstimated", sizeEstimated);
  json::put(j, "pixelSizeSource", pixelSizeSource);
  json::put(j, "physicalSizeSource", physicalSizeSource);
  return j;
}

}  // namespace tw
