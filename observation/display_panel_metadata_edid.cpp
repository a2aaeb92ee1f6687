// Reading an EDID base block. The bytes come from the monitor, so the length
// is checked once up front and every read below stays inside the 128 bytes.

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "observation/display_panel_metadata.hpp"

namespace tw {

namespace {

constexpr size_t kBaseBlockSize = 128;
constexpr uint8_t kHeader[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr size_t kDescriptorOffsets[] = {54, 72, 90, 108};
constexpr uint8_t kPreferredTimingIsNative = 0x02;  // feature support byte, bit 1

struct DetailedTiming {
  uint32_t horizontalPixels;
  uint32_t verticalPixels;
  uint32_t widthMM;
  uint32_t heightMM;
};

DetailedTiming readTiming(std::span<const uint8_t, kBaseBlockSize> b, size_t k) {
  return {
      .horizontalPixels = static_cast<uint32_t>(((b[k + 4] >> 4) << 8) | b[k + 2]),
      .verticalPixels = static_cast<uint32_t>(((b[k + 7] >> 4) << 8) | b[k + 5]),
      .widthMM = static_cast<uint32_t>(((b[k + 14] >> 4) << 8) | b[k + 12]),
      .heightMM = static_cast<uint32_t>(((b[k + 14] & 0x0F) << 8) | b[k + 13]),
  };
}

bool largeEnough(const DetailedTiming& t) { return t.horizontalPixels >= 320 && t.verticalPixels >= 200; }

// The image size of a timing counts only when its shape agrees with the shape
// of its pixels: some monitors state the size of another mode or a dummy.
bool imageSizeFitsPixels(const DetailedTiming& t) {
  const double imageAspect = static_cast<double>(t.widthMM) / t.heightMM;
  const double pixelAspect = static_cast<double>(t.horizontalPixels) / t.verticalPixels;
  return std::fabs(std::log(imageAspect / pixelAspect)) < 0.05;
}

}  // namespace

std::optional<DisplayPanelMetadata> DisplayPanelMetadata::edid(std::span<const uint8_t> bytes) {
  if (bytes.size() < kBaseBlockSize) return std::nullopt;
  const std::span<const uint8_t, kBaseBlockSize> b = bytes.first<kBaseBlockSize>();
  if (!std::equal(std::begin(kHeader), std::end(kHeader), b.begin())) return std::nullopt;
  unsigned sum = 0;
  for (uint8_t byte : b) sum += byte;
  if (sum % 256 != 0) return std::nullopt;

  const uint32_t vendor = (static_cast<uint32_t>(b[8] & 0x7F) << 8) | b[9];
  const uint32_t product = b[10] | (static_cast<uint32_t>(b[11]) << 8);
  if (vendor == 0 || product == 0) return std::nullopt;
  const uint32_t serial = b[12] | (static_cast<uint32_t>(b[13]) << 8) | (static_cast<uint32_t>(b[14]) << 16) |
                          (static_cast<uint32_t>(b[15]) << 24);

  DisplayPanelMetadata metadata;
  metadata.identity = DisplayPanelIdentity(vendor, product, serial);
  const auto setPhysical = [&](double width, double height, const char* source) {
    metadata.widthMM = width;
    metadata.heightMM = height;
    metadata.physicalSizeSource = source;
  };

  const double widthCM = b[21] * 10.0;
  const double heightCM = b[22] * 10.0;
  if (physicalSize(widthCM, heightCM)) setPhysical(widthCM, heightCM, kEdidCentimeters);

  for (size_t k : kDescriptorOffsets) {
    if (b[k] == 0 && b[k + 1] == 0) continue;  // a display descriptor, not a timing
    const DetailedTiming timing = readTiming(b, k);
    if (largeEnough(timing) && physicalSize(timing.widthMM, timing.heightMM) && imageSizeFitsPixels(timing)) {
      setPhysical(timing.widthMM, timing.heightMM, kEdidDetailedTiming);
    }
    // Only the first descriptor is the preferred timing, and only when the
    // feature byte says it is the native one.
    if (k == kDescriptorOffsets[0] && (b[24] & kPreferredTimingIsNative) != 0 && largeEnough(timing)) {
      metadata.pixelWidth = timing.horizontalPixels;
      metadata.pixelHeight = timing.verticalPixels;
      metadata.pixelSizeSource = kEdidPreferredTiming;
    }
    if (metadata.physicalSizeSource == kEdidDetailedTiming) break;
  }
  return metadata;
}

}  // namespace tw
