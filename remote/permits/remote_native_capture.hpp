#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "platform/runtime/tasks/task_context.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

namespace platform {
class Console;
class ScreenCapture;
struct ScreenImage;
}  // namespace platform
struct RemoteExecutionContext;

// One still image of a display, encoded as JPEG.
struct RemoteCapture {
  std::vector<uint8_t> jpeg;  // at most `largestImage` bytes
  int64_t width = 0;          // pixels of the image the framework delivered
  int64_t height = 0;

  static constexpr size_t largestImage = 4'194'304;
  friend bool operator==(const RemoteCapture&, const RemoteCapture&) = default;
};

// Takes the image that a "capture" command asks for: the display found by
// its UUID, captured once at a bounded size without the cursor, as JPEG.
// The request's authority and the console are checked before the displays
// are listed, and again after each wait on the framework, so no image is
// made for a console or an authorisation that ended while it waited.
// Nothing is stored or logged. Stateless.
struct RemoteNativeCapture {
  static constexpr int64_t longestSide = 1920;  // never scaled up
  static constexpr double jpegQuality = 0.65;

  // The facilities a capture reads, and the application whose screen
  // recording grant counts. They must outlive the capture.
  struct Facilities {
    const platform::ScreenCapture& capture;
    const platform::Console& console;
    std::string bundleID;

    // This process's Mac, for this process's own bundle.
    static Facilities system();
  };

  struct Size {
    int64_t width = 0;
    int64_t height = 0;
    friend bool operator==(const Size&, const Size&) = default;
  };
  // The configured size of a display of `width` by `height` points: both
  // scaled by min(1, 1920 / the longer side), whole parts, at least 1.
  static Size configuredSize(int64_t width, int64_t height);

  // The one JPEG encoding of every capture: the image at `jpegQuality`;
  // indeterminate when no JPEG writer can be made, limited when writing
  // fails or the JPEG is larger than `largestImage`. Blocks as long as the
  // framework takes.
  static Expected<std::vector<uint8_t>, RemoteError> encode(const platform::ScreenCapture& framework,
                                                            const platform::ScreenImage& image);
  // A failure the framework reported, as an error of another kind.
  static RemoteError frameworkError(const std::string& message);

  // Screen recording granted and secure event input off.
  static bool permitted(const Facilities& facilities);

  // The capture of the display whose UUID text is exactly `uuid`.
  // requireCurrent's failure unchanged; authenticationRequired when the
  // scope permits no GUI work or the console is not the request's;
  // permissionRequired without screen recording or with secure input on at
  // the first check, authenticationRequired for either at a later one;
  // conflict when no display has that UUID; a framework error as an error
  // of another kind; indeterminate when no JPEG writer can be made, limited
  // when writing fails or the JPEG is larger than `largestImage`.
  static QCoro::Task<Expected<RemoteCapture, RemoteError>> capture(std::string uuid, RemoteExecutionContext context,
                                                                   platform::TaskContext task,
                                                                   Facilities facilities);
  static QCoro::Task<Expected<RemoteCapture, RemoteError>> capture(std::string uuid, RemoteExecutionContext context,
                                                                   platform::TaskContext task);
};

}  // namespace tw
