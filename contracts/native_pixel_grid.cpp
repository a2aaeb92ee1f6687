#include "contracts/native_pixel_grid.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

namespace tw {
namespace {

constexpr std::array<std::string_view, 4> kTrustedPixelSources = {"displayAttributes", "builtInPanel",
                                                                  "preferredTiming", "edidPreferredTiming"};

}  // namespace

double logDistance(double a, double b) { return std::abs(std::log(a / b)); }

std::optional<NativePixelGrid> NativePixelGrid::trusted(const std::optional<DisplayHardware>& hardware) {
  if (!hardware || !hardware->pixelSizeSource) return std::nullopt;
  const auto& source = *hardware->pixelSizeSource;
  if (std::find(kTrustedPixelSources.begin(), kTrustedPixelSources.end(), source) == kTrustedPixelSources.end()) {
    return std::nullopt;
  }
  auto inRange = [](int64_t count) { return count >= 1 && count <= 65536; };
  if (!inRange(hardware->pixelWidth) || !inRange(hardware->pixelHeight)) return std::nullopt;
  return NativePixelGrid{static_cast<double>(hardware->pixelWidth), static_cast<double>(hardware->pixelHeight)};
}

double NativePixelGrid::shapeDeviation(double aspect) const {
  return std::min(logDistance(width / height, aspect), logDistance(height / width, aspect));
}

NativePixelGrid NativePixelGrid::orientedTo(double aspect) const {
  if (logDistance(width / height, aspect) <= logDistance(height / width, aspect)) return *this;
  return {height, width};
}

}  // namespace tw
