#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.hpp"

namespace tw::platform {

// One display that the screen-capture framework offers, in its list order:
// the display's number and its size in points.
struct ShareableDisplay {
  uint32_t number = 0;
  int64_t width = 0;
  int64_t height = 0;
  friend bool operator==(const ShareableDisplay&, const ShareableDisplay&) = default;
};

// An image the framework delivered, with its size in pixels. Its pixels are
// readable only by the facility that made it, which encodes them.
struct ScreenImage {
  int64_t width = 0;
  int64_t height = 0;
  std::shared_ptr<const void> pixels;
};

// Why an image could not be encoded: no destination could be made for the
// format, or writing the image into it failed.
enum class ImageEncodingFailure { destination, finalize };

// The system's screen-capture framework: the access test, the displays it
// may capture, their UUIDs, one still image of a display, and the image
// encoding. A framework error is a text for this Mac's own diagnostics. Any
// call may block for as long as the framework takes, so callers make them
// off the main thread; safe from any thread.
class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;

  // Whether the application `bundleID` may record the screen.
  virtual bool preflight(const std::string& bundleID) const = 0;
  // The shareable displays, on-screen content only, desktop windows included.
  virtual Expected<std::vector<ShareableDisplay>> shareableDisplays() const = 0;
  // The platform's text form of the display's UUID (upper-case hexadecimal
  // with hyphens); none for a display without one.
  virtual std::optional<std::string> displayUUID(uint32_t number) const = 0;
  // One image of the whole display, without the cursor and without audio,
  // at `width` by `height` pixels; no window is left out.
  virtual Expected<ScreenImage> capture(uint32_t number, int64_t width, int64_t height) const = 0;
  // The image as JPEG at the lossy compression quality `quality` (0 to 1).
  virtual Expected<std::vector<uint8_t>, ImageEncodingFailure> encodeJpeg(const ScreenImage& image,
                                                                           double quality) const = 0;

  // The framework of this process's Mac: the simulated Mac of $HOME. It
  // draws its pictures with the GUI library, which only the programs that
  // reach this call link.
  static const ScreenCapture& system();
};

}  // namespace tw::platform
