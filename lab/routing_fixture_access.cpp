#include "lab/routing_fixture_access.hpp"

#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "lab/routing_lab.hpp"
#include "platform/mac/apps/workspace.hpp"

namespace tw {

namespace {

using platform::AXElement;
using platform::AXValue;

constexpr const char* kNotSameExecutable = "같은 앱 실행 파일의 테스트용 창 프로세스만 이동할 수 있습니다.";
constexpr const char* kNoWindow = "표준 테스트 창을 찾지 못했습니다.";
constexpr const char* kNotMovable = "테스트 창의 위치를 변경할 수 없습니다.";
constexpr const char* kBadPoint = "잘못된 창 좌표입니다.";
constexpr const char* kMoveFailed = "테스트 창의 위치를 변경하지 못했습니다.";
constexpr const char* kMoveChanged = "macOS가 테스트 창의 요청 위치를 변경했습니다.";

template <class T>
std::optional<T> as(const platform::AXResult<AXValue>& value) {
  if (!value) return std::nullopt;
  if (const T* held = std::get_if<T>(&*value)) return *held;
  return std::nullopt;
}

// `element` with the handle's messaging limit, as every element it touches.
AXElement bounded(platform::Accessibility& ax, AXElement element) {
  ax.setMessagingTimeout(element, RoutingFixtureAccess::messagingTimeout);
  return element;
}

std::optional<platform::RunningApplication> runningWithPID(const std::vector<platform::RunningApplication>& running,
                                                           pid_t pid) {
  for (const auto& application : running) {
    if (application.pid == pid && !application.terminated) return application;
  }
  return std::nullopt;
}

std::string standardised(const std::string& path) {
  return path.empty() ? path : std::filesystem::path(path).lexically_normal().string();
}

// Whether `pid` is another running copy of this process's executable: the
// same bundle identifier (two absent ones alike) and the same executable.
bool isOtherCopyOfThisExecutable(const RoutingFixtureAccess::System& system, pid_t pid) {
  if (pid == system.ownPID) return false;
  const auto running = system.runningApplications();
  const auto own = runningWithPID(running, system.ownPID);
  const auto other = runningWithPID(running, pid);
  return own && other && own->bundleIdentifier == other->bundleIdentifier &&
         standardised(own->executableURL) == standardised(other->executableURL);
}

}  // namespace

RoutingFixtureAccess::RoutingFixtureAccess(System system, pid_t pid, AXElement systemWide, AXElement window,
                                           Frame frame)
    : system_(std::move(system)),
      pid_(pid),
      systemWide_(std::move(systemWide)),
      window_(std::move(window)),
      cachedFrame_(frame) {}

Expected<RoutingFixtureAccess, QuorvaneError> RoutingFixtureAccess::bind(pid_t pid) {
  return bind(System::standard(), pid);
}

Expected<RoutingFixtureAccess, QuorvaneError> RoutingFixtureAccess::bind(System system, pid_t pid) {
  platform::Accessibility& ax = *system.accessibility;
  AXElement systemWide = bounded(ax, ax.systemWide());
  if (!isOtherCopyOfThisExecutable(system, pid)) return Unexpected(QuorvaneError(kNotSameExecutable));

  const AXElement application = bounded(ax, ax.application(pid));
  const auto windows = as<std::vector<AXElement>>(ax.attribute(application, "AXWindows"));
  if (!windows) return Unexpected(QuorvaneError(kNoWindow));
  std::optional<AXElement> window;
  for (const auto& candidate : *windows) {
    const AXElement examined = bounded(ax, candidate);
    if (as<std::string>(ax.attribute(examined, "AXTitle")) == std::string(RoutingLab::fixtureTitle)) {
      window = examined;
      break;
    }
  }
  if (!window) return Unexpected(QuorvaneError(kNoWindow));
  if (as<std::string>(ax.attribute(*window, "AXSubrole")) != std::string("AXStandardWindow")) {
    return Unexpected(QuorvaneError(kNoWindow));
  }
  const auto windowFrame = frame(ax, *window);
  if (!windowFrame) return Unexpected(QuorvaneError(kNoWindow));
  const auto settable = ax.attributeSettable(*window, "AXPosition");
  if (!settable || !*settable) return Unexpected(QuorvaneError(kNotMovable));
  return RoutingFixtureAccess(std::move(system), pid, std::move(systemWide), std::move(*window), *windowFrame);
}

std::optional<Frame> RoutingFixtureAccess::frame(platform::Accessibility& accessibility, const AXElement& element) {
  const AXElement examined = bounded(accessibility, element);
  const auto position = as<platform::AXPoint>(accessibility.attribute(examined, "AXPosition"));
  const auto size = as<platform::AXSize>(accessibility.attribute(examined, "AXSize"));
  if (!position || !size) return std::nullopt;
  const Frame read{position->x, position->y, size->width, size->height};
  if (!std::isfinite(read.x) || !std::isfinite(read.y) || !std::isfinite(read.width) || !std::isfinite(read.height)) {
    return std::nullopt;
  }
  return read;
}

bool RoutingFixtureAccess::hitIsFixture(RoutingNativePoint point) const {
  platform::Accessibility& ax = *system_.accessibility;
  const auto found = ax.elementAtPosition(systemWide_, point.x, point.y);
  if (!found || found->pid != pid_) return false;
  const AXElement hit = bounded(ax, *found);
  if (as<std::string>(ax.attribute(hit, "AXRole")) == std::string("AXWindow")) return hit == window_;
  const auto window = as<AXElement>(ax.attribute(hit, "AXWindow"));
  return window && *window == window_;
}

std::optional<Frame> RoutingFixtureAccess::readFrame() {
  const auto read = frame(*system_.accessibility, window_);
  if (read) cachedFrame_ = *read;
  return read;
}

Expected<Frame, QuorvaneError> RoutingFixtureAccess::move(RoutingNativePoint point) {
  if (!std::isfinite(point.x) || !std::isfinite(point.y)) return Unexpected(QuorvaneError(kBadPoint));
  platform::Accessibility& ax = *system_.accessibility;
  if (ax.setAttribute(window_, "AXPosition", platform::AXPoint{point.x, point.y}) != platform::kAXErrorSuccess) {
    return Unexpected(QuorvaneError(kMoveFailed));
  }
  const auto moved = frame(ax, window_);
  if (!moved) return Unexpected(QuorvaneError(kMoveFailed));
  cachedFrame_ = *moved;
  if (std::abs(moved->x - point.x) > positionTolerance || std::abs(moved->y - point.y) > positionTolerance) {
    return Unexpected(QuorvaneError(kMoveChanged));
  }
  return *moved;
}

}  // namespace tw
