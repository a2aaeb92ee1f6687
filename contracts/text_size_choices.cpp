#include "contracts/text_size_choices.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>

#include "contracts/native_pixel_grid.hpp"

namespace tw::DisplayTextSizePlanner {
namespace {

// IOKit display-mode flags of modes never offered for text: needs panning
// (0x20), interlaced (0x40), never to be shown (0x80), stretched (0x800) and
// not of graphics quality (0x1000).
constexpr uint32_t kUnsuitableModeFlags = 0x18E0;
constexpr double kBuiltInShapeTolerance = 0.05;
constexpr double kExternalShapeTolerance = 0.035;
constexpr double kRateTolerance = 0.01;

bool isBuiltIn(const DisplaySettingsInventory& display) {
  return display.isBuiltIn || (display.hardware && display.hardware->builtIn);
}

double shapeTolerance(const DisplaySettingsInventory& display) {
  return isBuiltIn(display) ? kBuiltInShapeTolerance : kExternalShapeTolerance;
}

// The shape (width / height) a mode must have to fill the panel as it is held
// now: the measured panel turned to the current mode's orientation, or the
// current mode's own shape when the panel's size is unknown.
std::optional<double> targetShape(const DisplaySettingsInventory& display,
                                  const std::optional<DisplayModeOption>& reference) {
  std::optional<double> current;
  if (reference && reference->width >= 1 && reference->height >= 1) {
    current = static_cast<double>(reference->width) / static_cast<double>(reference->height);
  }
  const auto& hardware = display.hardware;
  if (hardware && hardware->sizeEstimated != true && hardware->diagonalInches() && hardware->widthMM > 0 &&
      hardware->heightMM > 0) {
    const double panel = hardware->widthMM / hardware->heightMM;
    if (!current) return panel;
    return *current >= 1 ? std::max(panel, 1 / panel) : std::min(panel, 1 / panel);
  }
  return current;
}

// Decides which of two modes of one size is offered; true when `a` wins.
class SizeRepresentative {
 public:
  SizeRepresentative(const std::optional<DisplayModeOption>& reference, bool builtIn)
      : referenceRate_(reference && reference->refreshRate > 0 ? std::optional(reference->refreshRate) : std::nullopt),
        builtIn_(builtIn) {}

  bool precedes(const DisplayModeOption& a, const DisplayModeOption& b) const {
    if (a.isCurrent != b.isCurrent) return a.isCurrent;
    if (referenceRate_) {
      const double da = std::abs(a.refreshRate - *referenceRate_);
      const double db = std::abs(b.refreshRate - *referenceRate_);
      if (std::abs(da - db) > kRateTolerance) return da < db;
    }
    if (a.isDefault != b.isDefault) return a.isDefault;
    if (builtIn_ && a.width * a.height != b.width * b.height) return a.width * a.height > b.width * b.height;
    if (std::abs(a.refreshRate - b.refreshRate) > kRateTolerance) return a.refreshRate > b.refreshRate;
    if (a.pixelWidth != b.pixelWidth) return a.pixelWidth > b.pixelWidth;
    return a.id < b.id;
  }

 private:
  std::optional<double> referenceRate_;
  bool builtIn_;
};

}  // namespace

bool hasAcceptableRenderingQuality(const DisplayModeOption& mode, const DisplaySettingsInventory& display) {
  if (!mode.isValid()) return false;
  if (mode.pixelWidth % mode.width != 0 || mode.pixelHeight % mode.height != 0) return false;
  const int64_t scale = mode.pixelWidth / mode.width;
  if (mode.pixelHeight / mode.height != scale) return false;
  if (mode.ioFlags && (*mode.ioFlags & kUnsuitableModeFlags) != 0) return false;

  const auto grid = NativePixelGrid::trusted(display.hardware);
  if (!grid) return scale > 1;
  const double aspect = static_cast<double>(mode.width) / static_cast<double>(mode.height);
  if (grid->shapeDeviation(aspect) > shapeTolerance(display)) return false;
  if (scale > 1) return true;
  // At one pixel per point only the panel's own grid, pixel for pixel, is crisp.
  const NativePixelGrid native = grid->orientedTo(aspect);
  const double d = std::min(native.width / static_cast<double>(mode.pixelWidth),
                            native.height / static_cast<double>(mode.pixelHeight));
  return std::abs(d - 1) <= 1e-9;
}

std::vector<DisplayModeOption> choices(const DisplaySettingsInventory& display) {
  const auto reference = display.currentMode();
  const bool builtIn = isBuiltIn(display);
  const auto shape = targetShape(display, reference);
  const bool portrait = shape && *shape < 1;

  std::vector<DisplayModeOption> accepted;
  for (const auto& mode : display.modes) {
    if (!hasAcceptableRenderingQuality(mode, display)) continue;
    const double aspect = static_cast<double>(mode.width) / static_cast<double>(mode.height);
    if (shape && logDistance(aspect, *shape) > shapeTolerance(display)) continue;
    accepted.push_back(mode);
  }
  if (std::any_of(accepted.begin(), accepted.end(), [](const auto& m) { return m.isHiDPI(); })) {
    std::erase_if(accepted, [](const auto& m) { return !m.isHiDPI(); });
  }

  // On a built-in panel one span (the width, or the height when portrait) is
  // one size; on other displays one size is one number of points.
  auto sizeKey = [&](const DisplayModeOption& m) {
    if (builtIn) return "span:" + std::to_string(portrait ? m.height : m.width);
    return std::to_string(m.width) + "x" + std::to_string(m.height);
  };
  const SizeRepresentative order(reference, builtIn);
  std::map<std::string, DisplayModeOption> bySize;
  for (const auto& mode : accepted) {
    auto [it, inserted] = bySize.try_emplace(sizeKey(mode), mode);
    if (!inserted && order.precedes(mode, it->second)) it->second = mode;
  }

  std::vector<DisplayModeOption> result;
  result.reserve(bySize.size());
  for (auto& [key, mode] : bySize) result.push_back(std::move(mode));
  std::sort(result.begin(), result.end(), [](const auto& a, const auto& b) {
    if (a.height != b.height) return a.height > b.height;
    if (a.width != b.width) return a.width > b.width;
    return a.id < b.id;
  });
  return result;
}

}  // namespace tw::DisplayTextSizePlanner
