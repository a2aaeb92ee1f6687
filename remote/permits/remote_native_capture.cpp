#include "remote/permits/remote_native_capture.hpp"

#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <optional>

#include "bundle/app_build_scope.hpp"
#include "bundle/app_bundle.hpp"
#include "platform/mac/displays/screen_capture.hpp"
#include "platform/mac/security/console.hpp"
#include "remote/host/remote_execution_context.hpp"
#include "remote/permits/remote_native_console.hpp"

namespace tw {

namespace {

// The first shareable display whose UUID text is exactly `uuid`; a display
// without UUID is passed over.
Expected<std::optional<platform::ShareableDisplay>> findDisplay(const platform::ScreenCapture& capture,
                                                                const std::string& uuid) {
  auto displays = capture.shareableDisplays();
  if (!displays) return Unexpected{displays.error()};
  for (const platform::ShareableDisplay& display : *displays) {
    if (capture.displayUUID(display.number) == uuid) return std::optional(display);
  }
  return std::optional<platform::ShareableDisplay>();
}

}  // namespace

RemoteNativeCapture::Facilities RemoteNativeCapture::Facilities::system() {
  return {platform::ScreenCapture::system(), platform::Console::system(),
          AppBundle::main().identifier().value_or(std::string(AppBuildScope::productionID))};
}

RemoteNativeCapture::Size RemoteNativeCapture::configuredSize(int64_t width, int64_t height) {
  const int64_t longer = std::max(width, height);
  const double scale = longer > 0 ? std::min(1.0, static_cast<double>(longestSide) / static_cast<double>(longer)) : 1.0;
  const auto side = [scale](int64_t points) {
    return std::max<int64_t>(1, static_cast<int64_t>(scale * static_cast<double>(points)));
  };
  return {side(width), side(height)};
}

RemoteError RemoteNativeCapture::frameworkError(const std::string& message) {
  return RemoteError(RemoteError::Platform{"screen capture: " + message});
}

Expected<std::vector<uint8_t>, RemoteError> RemoteNativeCapture::encode(const platform::ScreenCapture& framework,
                                                                        const platform::ScreenImage& image) {
  auto jpeg = framework.encodeJpeg(image, jpegQuality);
  if (!jpeg) {
    if (jpeg.error() == platform::ImageEncodingFailure::destination) return Unexpected{RemoteFailure::indeterminate};
    return Unexpected{RemoteFailure::limited};
  }
  if (jpeg->size() > RemoteCapture::largestImage) return Unexpected{RemoteFailure::limited};
  return std::move(*jpeg);
}

bool RemoteNativeCapture::permitted(const Facilities& facilities) {
  return facilities.capture.preflight(facilities.bundleID) && !facilities.console.secureEventInput();
}

QCoro::Task<Expected<RemoteCapture, RemoteError>> RemoteNativeCapture::capture(std::string uuid,
                                                                               RemoteExecutionContext context,
                                                                               platform::TaskContext task) {
  co_return co_await capture(std::move(uuid), std::move(context), std::move(task), Facilities::system());
}

QCoro::Task<Expected<RemoteCapture, RemoteError>> RemoteNativeCapture::capture(std::string uuid,
                                                                               RemoteExecutionContext context,
                                                                               platform::TaskContext task,
                                                                               Facilities facilities) {
  const platform::ScreenCapture* framework = &facilities.capture;
  const auto consoleHolds = [&] { return RemoteNativeConsole::current(facilities.console) == context.scope; };
  // After every wait: the authority, then the console and the grants.
  const auto stillCurrent = [&]() -> QCoro::Task<Expected<void, RemoteError>> {
    if (auto current = co_await context.requireCurrent(task); !current) co_return current;
    if (!permitted(facilities) || !consoleHolds()) co_return Unexpected{RemoteFailure::authenticationRequired};
    co_return Expected<void, RemoteError>();
  };

  if (auto current = co_await context.requireCurrent(task); !current) co_return Unexpected{current.error()};
  if (!context.scope.permitsGUI() || !consoleHolds()) co_return Unexpected{RemoteFailure::authenticationRequired};
  if (!permitted(facilities)) co_return Unexpected{RemoteFailure::permissionRequired};

  auto listing = QtConcurrent::run([framework, uuid] { return findDisplay(*framework, uuid); });
  const auto found = co_await listing;
  if (!found) co_return Unexpected{frameworkError(found.error())};
  if (!*found) co_return Unexpected{RemoteFailure::conflict};
  const Size size = configuredSize((*found)->width, (*found)->height);

  if (auto current = co_await stillCurrent(); !current) co_return Unexpected{current.error()};
  auto taking = QtConcurrent::run(
      [framework, number = (*found)->number, size] { return framework->capture(number, size.width, size.height); });
  const auto image = co_await taking;
  if (!image) co_return Unexpected{frameworkError(image.error())};

  if (auto current = co_await stillCurrent(); !current) co_return Unexpected{current.error()};
  auto encoding = QtConcurrent::run([framework, image = *image] { return encode(*framework, image); });
  auto jpeg = co_await encoding;
  if (!jpeg) co_return Unexpected{jpeg.error()};
  co_return RemoteCapture{std::move(*jpeg), image->width, image->height};
}

}  // namespace tw
