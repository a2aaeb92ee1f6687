#pragma once

#include <algorithm>
#include <atomic>
#include <optional>
#include <vector>

#include "platform/mac/displays/screen_capture.hpp"

namespace tw::testing {

// A screen-capture framework over another, that counts the listings asked
// for, raises a flag when a capture starts, and, when told, leaves a display
// out of the listing or answers every encoding with a JPEG of a given size.
class WatchedScreenCapture final : public platform::ScreenCapture {
 public:
  explicit WatchedScreenCapture(const platform::ScreenCapture& inner) : inner_(inner) {}

  bool preflight(const std::string& bundleID) const override { return inner_.preflight(bundleID); }
  Expected<std::vector<platform::ShareableDisplay>> shareableDisplays() const override {
    ++listings;
    auto displays = inner_.shareableDisplays();
    if (displays && hidden) std::erase_if(*displays, [this](const auto& d) { return d.number == *hidden; });
    return displays;
  }
  std::optional<std::string> displayUUID(uint32_t number) const override { return inner_.displayUUID(number); }
  Expected<platform::ScreenImage> capture(uint32_t number, int64_t width, int64_t height) const override {
    capturing = true;
    return inner_.capture(number, width, height);
  }
  Expected<std::vector<uint8_t>, platform::ImageEncodingFailure> encodeJpeg(const platform::ScreenImage& image,
                                                                           double quality) const override {
    if (!encodedSize) return inner_.encodeJpeg(image, quality);
    // The start of a JPEG, then zeros.
    std::vector<uint8_t> bytes(std::max<size_t>(*encodedSize, 2), 0);
    bytes[0] = 0xFF;
    bytes[1] = 0xD8;
    return bytes;
  }

  mutable std::atomic<int> listings{0};
  mutable std::atomic<bool> capturing{false};
  std::optional<uint32_t> hidden;     // a display left out of the listing
  std::optional<size_t> encodedSize;  // the size of every JPEG the encoder gives

 private:
  const platform::ScreenCapture& inner_;
};

}  // namespace tw::testing
