#include "remote/agent/remote_work_display_actions.hpp"

#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <cmath>
#include <optional>
#include <vector>

#include "bundle/app_build_scope.hpp"
#include "bundle/app_bundle.hpp"
#include "platform/mac/displays/screen_capture.hpp"
#include "platform/mac/security/console.hpp"
#include "platform/mac/security/permissions.hpp"
#include "platform/runtime/clock/clock_deadline.hpp"
#include "platform/runtime/clock/unix_seconds.hpp"
#include "platform/runtime/clock/uptime_seconds.hpp"
#include "platform/runtime/tasks/clock_sleep.hpp"
#include "remote/agent/remote_work_display_manager.hpp"
#include "remote/host/remote_execution_context.hpp"
#include "remote/permits/remote_input.hpp"
#include "remote/permits/remote_native_console.hpp"

namespace tw {

namespace {

using Actions = RemoteWorkDisplayActions;
using Checked = Expected<void, RemoteError>;

Unexpected<RemoteError> workActionFailure(RemoteFailure failure) { return Unexpected{RemoteError(failure)}; }

// The manager's calls, each holding the manager only while it runs.
QCoro::Task<Expected<RemoteWorkDisplayTarget, RemoteError>> workTargetOf(Actions::Manager manager,
                                                                         std::string sessionID,
                                                                         RemoteWorkDisplayOwner owner,
                                                                         RemoteExecutionContext context,
                                                                         platform::TaskContext task) {
  const auto live = manager.lock();
  if (!live) co_return workActionFailure(RemoteFailure::offline);
  auto found = co_await live->target(std::move(sessionID), std::move(owner), std::move(context), std::move(task));
  co_return found;
}

QCoro::Task<Checked> validateWorkTarget(Actions::Manager manager, RemoteWorkDisplayTarget target,
                                        RemoteExecutionContext context, platform::TaskContext task) {
  const auto live = manager.lock();
  if (!live) co_return workActionFailure(RemoteFailure::offline);
  auto valid = co_await live->validate(std::move(target), std::move(context), std::move(task));
  co_return valid;
}

template <class T>
QCoro::Task<Expected<T, RemoteError>> performOnWorkTarget(Actions::Manager manager, std::string sessionID,
                                                          RemoteWorkDisplayOwner owner, RemoteExecutionContext context,
                                                          RemoteWorkDisplayManager::Body<T> body,
                                                          platform::TaskContext task) {
  const auto live = manager.lock();
  if (!live) co_return workActionFailure(RemoteFailure::offline);
  auto done = co_await live->template perform<T>(std::move(sessionID), std::move(owner), std::move(context),
                                                  std::move(body), std::move(task));
  co_return done;
}

RemoteJSON::Object workActionResult(const char* key, const RemoteWorkDisplayTarget& target) {
  return {{key, true}, {"workSessionID", target.sessionID}};
}

}  // namespace

RemoteWorkDisplayActions::Facilities RemoteWorkDisplayActions::Facilities::system() {
  return {platform::ScreenCapture::system(),
          platform::EventPoster::system(),
          platform::Console::system(),
          platform::Permissions::system(),
          AppBundle::main().identifier().value_or(std::string(AppBuildScope::productionID)),
          platform::Clock::system()};
}

Expected<platform::InputPoint, RemoteError> RemoteWorkDisplayActions::point(double x, double y,
                                                                            const RemoteWorkDisplayTarget& target) {
  if (!std::isfinite(x) || !std::isfinite(y) || x < 0 || x > 1 || y < 0 || y > 1) {
    return workActionFailure(RemoteFailure::protocolError);
  }
  if (!target.observation.hasFiniteBounds()) return workActionFailure(RemoteFailure::expired);
  const Frame& bounds = target.observation.bounds;
  return platform::InputPoint{bounds.x + x * (bounds.width - 1), bounds.y + y * (bounds.height - 1)};
}

Expected<void, RemoteError> RemoteWorkDisplayActions::requireNative(const RemoteExecutionContext& context, bool input,
                                                                    const platform::TaskContext& task,
                                                                    const Facilities& facilities) {
  const platform::Clock& clock = *context.clock;
  // A lapsed deadline reads as a console to re-authenticate at, not as an
  // expired command: the native step is what is refused here.
  if (context.monotonicDeadline && !(platform::uptimeSeconds(clock) < *context.monotonicDeadline)) {
    return workActionFailure(RemoteFailure::authenticationRequired);
  }
  if (task.cancellation.isCancelled()) return workActionFailure(RemoteFailure::authenticationRequired);
  if (!(platform::unixSeconds(clock) < context.expiresAt)) return workActionFailure(RemoteFailure::authenticationRequired);
  if (!context.scope.permitsGUI()) return workActionFailure(RemoteFailure::authenticationRequired);
  if (RemoteNativeConsole::current(facilities.console) != context.scope) {
    return workActionFailure(RemoteFailure::authenticationRequired);
  }
  if (facilities.console.secureEventInput()) return workActionFailure(RemoteFailure::authenticationRequired);
  const bool granted = input ? facilities.permissions.postAccess(facilities.bundleID)
                             : facilities.permissions.screenCapture(facilities.bundleID);
  if (!granted) return workActionFailure(RemoteFailure::permissionRequired);
  return {};
}

QCoro::Task<Expected<RemoteCapture, RemoteError>> RemoteWorkDisplayActions::capture(Manager manager,
                                                                                    std::string sessionID,
                                                                                    RemoteWorkDisplayOwner owner,
                                                                                    RemoteExecutionContext context,
                                                                                    platform::TaskContext task) {
  auto taken = co_await capture(std::move(manager), std::move(sessionID), std::move(owner), std::move(context),
                                std::move(task), Facilities::system());
  co_return taken;
}

QCoro::Task<Expected<RemoteCapture, RemoteError>> RemoteWorkDisplayActions::capture(Manager manager,
                                                                                    std::string sessionID,
                                                                                    RemoteWorkDisplayOwner owner,
                                                                                    RemoteExecutionContext context,
                                                                                    platform::TaskContext task,
                                                                                    Facilities facilities) {
  const platform::ScreenCapture* framework = &facilities.capture;
  const auto found = co_await workTargetOf(manager, std::move(sessionID), std::move(owner), context, task);
  if (!found) co_return Unexpected{found.error()};
  const RemoteWorkDisplayTarget target = *found;
  // The checks after each wait: the manager's, then this Mac's.
  const auto stillLive = [&]() -> QCoro::Task<Checked> {
    const auto valid = co_await validateWorkTarget(manager, target, context, task);
    if (!valid) co_return valid;
    co_return requireNative(context, false, task, facilities);
  };

  if (auto ready = requireNative(context, false, task, facilities); !ready) co_return Unexpected{ready.error()};
  auto listing = QtConcurrent::run([framework] { return framework->shareableDisplays(); });
  const auto displays = co_await listing;
  if (!displays) co_return Unexpected{RemoteNativeCapture::frameworkError(displays.error())};
  const auto listed = co_await validateWorkTarget(manager, target, context, task);
  if (!listed) co_return Unexpected{listed.error()};

  std::optional<platform::ShareableDisplay> display;
  for (const platform::ShareableDisplay& shareable : *displays) {
    if (shareable.number == target.allocation.displayID) {
      display = shareable;
      break;
    }
  }
  if (!display || display->width < 1 || display->height < 1) co_return workActionFailure(RemoteFailure::conflict);
  const RemoteNativeCapture::Size size = RemoteNativeCapture::configuredSize(display->width, display->height);

  if (auto ready = requireNative(context, false, task, facilities); !ready) co_return Unexpected{ready.error()};
  auto taking = QtConcurrent::run(
      [framework, number = display->number, size] { return framework->capture(number, size.width, size.height); });
  const auto image = co_await taking;
  if (!image) co_return Unexpected{RemoteNativeCapture::frameworkError(image.error())};
  const auto taken = co_await stillLive();
  if (!taken) co_return Unexpected{taken.error()};

  auto encoding = QtConcurrent::run([framework, image = *image] { return RemoteNativeCapture::encode(*framework, image); });
  auto jpeg = co_await encoding;
  if (!jpeg) co_return Unexpected{jpeg.error()};
  const auto encoded = co_await stillLive();
  if (!encoded) co_return Unexpected{encoded.error()};
  co_return RemoteCapture{std::move(*jpeg), image->width, image->height};
}

QCoro::Task<Expected<RemoteJSON::Object, RemoteError>> RemoteWorkDisplayActions::movePointer(
    Manager manager, std::string sessionID, RemoteWorkDisplayOwner owner, RemoteExecutionContext context, double x,
    double y, platform::TaskContext task) {
  auto moved = co_await movePointer(std::move(manager), std::move(sessionID), std::move(owner), std::move(context), x,
                                    y, std::move(task), Facilities::system());
  co_return moved;
}

QCoro::Task<Expected<RemoteJSON::Object, RemoteError>> RemoteWorkDisplayActions::movePointer(
    Manager manager, std::string sessionID, RemoteWorkDisplayOwner owner, RemoteExecutionContext context, double x,
    double y, platform::TaskContext task, Facilities facilities) {
  struct Posted {
    RemoteWorkDisplayTarget target;
    platform::InputPoint at;
  };
  // Runs on the manager's loop right after its last check: nothing may
  // suspend between that check and the post.
  RemoteWorkDisplayManager::Body<Posted> post = [&](const RemoteWorkDisplayTarget& target) -> Expected<Posted, RemoteError> {
    const auto at = point(x, y, target);
    if (!at) return Unexpected{at.error()};
    auto event = facilities.poster.mouseEvent(platform::InputEventKind::mouseMoved, *at, platform::MouseButton::left);
    if (!event) return workActionFailure(RemoteFailure::indeterminate);
    if (auto ready = requireNative(context, true, task, facilities); !ready) return Unexpected{ready.error()};
    if (!RemoteInputOrigin::mark(*event)) return workActionFailure(RemoteFailure::indeterminate);
    facilities.poster.post(*event);
    return Posted{target, *at};
  };
  const auto posted = co_await performOnWorkTarget<Posted>(manager, std::move(sessionID), std::move(owner), context,
                                                           std::move(post), task);
  if (!posted) co_return Unexpected{posted.error()};

  const auto deadline = platform::ClockDeadline::after(facilities.clock, pointerArrival);
  while (true) {
    auto validating = validateWorkTarget(manager, posted->target, context, task);
    const auto valid = co_await validating;
    if (!valid) co_return Unexpected{valid.error()};
    if (auto ready = requireNative(context, true, task, facilities); !ready) co_return Unexpected{ready.error()};
    const platform::InputPoint pointer = facilities.poster.pointer();
    if (std::abs(pointer.x - posted->at.x) <= 1 && std::abs(pointer.y - posted->at.y) <= 1) {
      co_return workActionResult("moved", posted->target);
    }
    auto sleeping = platform::ClockSleep::forDuration(facilities.clock, pointerPoll, task.cancellation);
    const bool slept = co_await std::move(sleeping);
    if (!slept) co_return Unexpected{RemoteError(RemoteError::Cancelled{})};
    if (deadline.passed(facilities.clock)) co_return workActionFailure(RemoteFailure::indeterminate);
  }
}

QCoro::Task<Expected<RemoteJSON::Object, RemoteError>> RemoteWorkDisplayActions::click(
    Manager manager, std::string sessionID, RemoteWorkDisplayOwner owner, RemoteExecutionContext context, double x,
    double y, platform::TaskContext task) {
  auto clicked = co_await click(std::move(manager), std::move(sessionID), std::move(owner), std::move(context), x, y,
                                std::move(task), Facilities::system());
  co_return clicked;
}

QCoro::Task<Expected<RemoteJSON::Object, RemoteError>> RemoteWorkDisplayActions::click(
    Manager manager, std::string sessionID, RemoteWorkDisplayOwner owner, RemoteExecutionContext context, double x,
    double y, platform::TaskContext task, Facilities facilities) {
  // As for the pointer move: made, checked and posted with no suspension
  // after the manager's last check.
  RemoteWorkDisplayManager::Body<RemoteWorkDisplayTarget> post =
      [&](const RemoteWorkDisplayTarget& target) -> Expected<RemoteWorkDisplayTarget, RemoteError> {
    const auto at = point(x, y, target);
    if (!at) return Unexpected{at.error()};
    auto down = facilities.poster.mouseEvent(platform::InputEventKind::leftMouseDown, *at, platform::MouseButton::left);
    auto up = facilities.poster.mouseEvent(platform::InputEventKind::leftMouseUp, *at, platform::MouseButton::left);
    if (!down || !up) return workActionFailure(RemoteFailure::indeterminate);
    if (auto ready = requireNative(context, true, task, facilities); !ready) return Unexpected{ready.error()};
    if (!RemoteInputOrigin::mark(*down) || !RemoteInputOrigin::mark(*up)) {
      return workActionFailure(RemoteFailure::indeterminate);
    }
    facilities.poster.post(*down);
    facilities.poster.post(*up);
    return target;
  };
  const auto posted = co_await performOnWorkTarget<RemoteWorkDisplayTarget>(manager, std::move(sessionID),
                                                                            std::move(owner), context,
                                                                            std::move(post), task);
  if (!posted) co_return Unexpected{posted.error()};
  const auto valid = co_await validateWorkTarget(manager, *posted, context, task);
  if (!valid) co_return Unexpected{valid.error()};
  co_return workActionResult("submitted", *posted);
}

}  // namespace tw
