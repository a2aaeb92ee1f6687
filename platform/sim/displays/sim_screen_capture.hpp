#pragma once

#include <optional>

#include "platform/mac/displays/screen_capture.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// The simulated Mac's screen capture. The access test is the application's
// "screenCapture" grant in permissions.json; the shareable displays are the
// active displays of displays.json, with their sizes in points; a capture
// is a synthetic picture of the asked size: a solid colour of the display,
// with the display's name written on it where the process has a GUI
// application object (fonts need one) and a pattern of stripes otherwise.
// Encoding is the GUI library's JPEG writer, at the asked quality.
//
// Each call first consults the staged faults: "api:capture.list" and
// "api:capture.capture" (matched by "uuid") fail with a framework error
// after their "delayMs", "api:capture.uuid" (matched by "uuid") leaves a
// display without UUID, and "api:capture.encode" fails the writing of the
// image, or, with "absent" in its effect, the making of the writer.
// Nothing is written or logged: captured pictures stay in memory.
class SimScreenCapture final : public ScreenCapture {
 public:
  explicit SimScreenCapture(std::optional<SimHome> home) : home_(std::move(home)) {}

  bool preflight(const std::string& bundleID) const override;
  Expected<std::vector<ShareableDisplay>> shareableDisplays() const override;
  std::optional<std::string> displayUUID(uint32_t number) const override;
  Expected<ScreenImage> capture(uint32_t number, int64_t width, int64_t height) const override;
  Expected<std::vector<uint8_t>, ImageEncodingFailure> encodeJpeg(const ScreenImage& image,
                                                                   double quality) const override;

 private:
  std::optional<SimHome> home_;
};

}  // namespace tw::platform::sim
