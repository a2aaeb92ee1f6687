#include "routing/native/routing_native_window_drag.hpp"

#include <unistd.h>

#include <chrono>
#include <cmath>

#include "bundle/app_bundle.hpp"
#include "platform/mac/security/permissions.hpp"
#include "routing/native/routing_native_titlebar_policy.hpp"

namespace tw {

namespace {

using platform::AXElement;
using platform::AXValue;
using Nanoseconds = platform::Clock::Nanoseconds;

constexpr const char* kNotTrusted = "창 이동을 위한 손쉬운 사용 권한이 필요합니다.";
constexpr const char* kWindowGone = "이동 중인 창을 더 이상 확인할 수 없습니다.";
constexpr const char* kNotMovable = "현재 상태에서는 창을 이동할 수 없습니다.";
constexpr const char* kMoveFailed = "창 위치를 변경하거나 확인하지 못했습니다.";
constexpr const char* kSystemChanged = "macOS가 요청한 창 위치 또는 크기를 변경했습니다.";

constexpr Nanoseconds spanOf(double seconds) {
  return std::chrono::duration_cast<Nanoseconds>(std::chrono::duration<double>(seconds));
}

bool withinLimits(double x, double y) {
  const double limit = RoutingNativeInputState::maximumCoordinate;
  return std::isfinite(x) && std::isfinite(y) && std::fabs(x) <= limit && std::fabs(y) <= limit;
}

// The running application with this process id, unless it has ended.
std::optional<platform::RunningApplication> runningApplication(const RoutingNativeWindowDrag::System& system,
                                                               pid_t pid) {
  for (auto& application : system.runningApplications()) {
    if (application.pid == pid && !application.terminated) return application;
  }
  return std::nullopt;
}

template <class T>
std::optional<T> as(const std::optional<AXValue>& value) {
  if (!value) return std::nullopt;
  if (const T* held = std::get_if<T>(&*value)) return *held;
  return std::nullopt;
}

bool isFalse(const std::optional<AXValue>& value) { return as<bool>(value) == false; }

}  // namespace

RoutingNativeWindowDrag::System RoutingNativeWindowDrag::System::standard() {
  System system;
  system.accessibility = &platform::Accessibility::system();
  system.clock = &platform::Clock::system();
  const std::string ownID = AppBundle::main().identifier().value_or(std::string());
  system.trusted = [ownID] { return platform::Permissions::system().accessibilityTrusted(ownID, false); };
  system.runningApplications = [] { return platform::Workspace::runningApplications(); };
  system.ownPID = ::getpid();
  return system;
}

RoutingNativeWindowDrag::RoutingNativeWindowDrag(System system, AXElement window, pid_t ownerPID, Frame frame,
                                                 RoutingNativePoint grabOffset)
    : system_(std::move(system)),
      window_(std::move(window)),
      ownerPID_(ownerPID),
      originalFrame_(frame),
      grabOffset_(grabOffset),
      cachedFrame_(frame) {}

Expected<std::optional<RoutingNativeWindowDrag>, QuorvaneError> RoutingNativeWindowDrag::acquire(
    RoutingNativePoint point) {
  return acquire(System::standard(), point);
}

Expected<std::optional<RoutingNativeWindowDrag>, QuorvaneError> RoutingNativeWindowDrag::acquire(
    System system, RoutingNativePoint point) {
  using Acquired = std::optional<RoutingNativeWindowDrag>;
  if (!system.trusted()) return Unexpected(QuorvaneError(kNotTrusted));
  if (!withinLimits(point.x, point.y)) return Acquired();
  platform::Accessibility& ax = *system.accessibility;
  const Nanoseconds start = system.clock->uptime();

  AXElement systemWide = ax.systemWide();
  ax.setMessagingTimeout(systemWide, messagingTimeout);
  const auto pressed = ax.elementAtPosition(systemWide, point.x, point.y);
  if (!pressed) return Acquired();
  const pid_t pid = pressed->pid;
  if (pid < 1 || pid == system.ownPID) return Acquired();
  const auto owner = runningApplication(system, pid);
  if (!owner || owner->activationPolicy == platform::ActivationPolicy::prohibited) return Acquired();

  // Every read from here on shares one deadline, so that a slow application
  // holds the tap for at most the deadline plus one call.
  const Nanoseconds deadline = start + spanOf(acquireSeconds);
  const auto role = as<std::string>(attribute(system, *pressed, "AXRole", deadline));
  std::optional<AXElement> window;
  if (role == "AXWindow") {
    window = *pressed;
  } else if (role == "AXStaticText") {
    window = as<AXElement>(attribute(system, *pressed, "AXWindow", deadline));
  }
  if (!window || window->pid != pid) return Acquired();

  if (as<std::string>(attribute(system, *window, "AXSubrole", deadline)) != "AXStandardWindow") return Acquired();
  if (!isFalse(attribute(system, *window, "AXFullScreen", deadline)) ||
      !isFalse(attribute(system, *window, "AXMinimized", deadline))) {
    return Acquired();
  }
  const auto windowFrame = frame(system, *window, deadline);
  if (!windowFrame) return Acquired();
  const auto closeButton = as<AXElement>(attribute(system, *window, "AXCloseButton", deadline));
  if (!closeButton || as<std::string>(attribute(system, *closeButton, "AXSubrole", deadline)) != "AXCloseButton") {
    return Acquired();
  }
  const auto closeFrame = frame(system, *closeButton, deadline);
  if (!closeFrame || system.clock->uptime() >= deadline) return Acquired();

  AXElement settable = *window;
  ax.setMessagingTimeout(settable, messagingTimeout);
  const auto positionSettable = ax.attributeSettable(settable, "AXPosition");
  if (!positionSettable || !*positionSettable) return Acquired();

  bool isTitleElement = false;
  if (role == "AXStaticText") {
    const auto title = as<AXElement>(attribute(system, *window, "AXTitleUIElement", deadline));
    if (!title) return Acquired();
    isTitleElement = *title == *pressed;
  }
  const bool isWindowHit = *pressed == *window;
  if (!RoutingNativeTitlebarPolicy::accepts(point, *windowFrame, *closeFrame, *role, isWindowHit, isTitleElement,
                                            true, false, false, true)) {
    return Acquired();
  }
  if (system.clock->uptime() >= deadline) return Acquired();
  const RoutingNativePoint grabOffset{point.x - windowFrame->x, point.y - windowFrame->y};
  return Acquired(RoutingNativeWindowDrag(std::move(system), *window, pid, *windowFrame, grabOffset));
}

Expected<Frame, QuorvaneError> RoutingNativeWindowDrag::move(RoutingNativePoint pointer) {
  const auto gone = [] { return Unexpected(QuorvaneError(kWindowGone)); };
  if (!std::isfinite(pointer.x) || !std::isfinite(pointer.y)) return gone();
  const platform::AXPoint origin{pointer.x - grabOffset_.x, pointer.y - grabOffset_.y};
  if (!withinLimits(origin.x, origin.y) || !ownerRuns()) return gone();

  const Nanoseconds deadline = system_.clock->uptime() + spanOf(moveSeconds);
  if (!isFalse(attribute(system_, window_, "AXFullScreen", deadline)) ||
      !isFalse(attribute(system_, window_, "AXMinimized", deadline))) {
    return Unexpected(QuorvaneError(kNotMovable));
  }
  system_.accessibility->setMessagingTimeout(window_, messagingTimeout);
  if (system_.accessibility->setAttribute(window_, "AXPosition", origin) != platform::kAXErrorSuccess) {
    return Unexpected(QuorvaneError(kMoveFailed));
  }
  const auto moved = frame(system_, window_, deadline);
  if (!moved) return Unexpected(QuorvaneError(kMoveFailed));
  cachedFrame_ = *moved;

  const auto near = [](double a, double b) { return std::fabs(a - b) <= frameTolerance; };
  if (!near(moved->x, origin.x) || !near(moved->y, origin.y) || !near(moved->width, originalFrame_.width) ||
      !near(moved->height, originalFrame_.height)) {
    return Unexpected(QuorvaneError(kSystemChanged));
  }
  return *moved;
}

std::optional<AXValue> RoutingNativeWindowDrag::attribute(const System& system, AXElement element,
                                                          const std::string& name, Nanoseconds deadline) {
  if (system.clock->uptime() >= deadline) return std::nullopt;
  system.accessibility->setMessagingTimeout(element, messagingTimeout);
  auto value = system.accessibility->attribute(element, name);
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::optional<Frame> RoutingNativeWindowDrag::frame(const System& system, const AXElement& element,
                                                    Nanoseconds deadline) {
  const auto position = as<platform::AXPoint>(attribute(system, element, "AXPosition", deadline));
  const auto size = as<platform::AXSize>(attribute(system, element, "AXSize", deadline));
  if (!position || !size) return std::nullopt;
  const Frame read{position->x, position->y, size->width, size->height};
  if (!RoutingNativeInputState::valid(read)) return std::nullopt;
  return read;
}

bool RoutingNativeWindowDrag::ownerRuns() const { return runningApplication(system_, ownerPID_).has_value(); }

}  // namespace tw
