#pragma once

#include <sys/types.h>

#include <optional>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "model/frame.hpp"
#include "platform/mac/apps/accessibility.hpp"
#include "routing/native/routing_native_input.hpp"
#include "routing/native/routing_native_window_drag.hpp"

namespace tw {

// The fixture window of another process, seen from the probe through the
// Accessibility interface: where it lies, whether a point hits it, and its
// move. It binds only to a copy of this very executable, so that the lab
// never takes hold of a window of some other application.
class RoutingFixtureAccess {
 public:
  // What the handle uses of the system: the drag's view of it (the clock and
  // the trust check go unused).
  using System = RoutingNativeWindowDrag::System;

  static constexpr double messagingTimeout = 0.02;
  // How far the position read back may lie from the one asked for.
  static constexpr double positionTolerance = 1;

  static Expected<RoutingFixtureAccess, QuorvaneError> bind(System system, pid_t pid);
  static Expected<RoutingFixtureAccess, QuorvaneError> bind(pid_t pid);

  // "AXPosition" and "AXSize" of `element` as a frame, when both read and
  // are finite.
  static std::optional<Frame> frame(platform::Accessibility& accessibility, const platform::AXElement& element);

  // Whether the element at `point` (global, top-left origin) belongs to the
  // fixture window.
  bool hitIsFixture(RoutingNativePoint point) const;

  // Moves the window's top-left corner to `point` and returns the frame read
  // back, which `cachedFrame` holds from then on, also when the window
  // server placed it elsewhere.
  Expected<Frame, QuorvaneError> move(RoutingNativePoint point);

  // Reads the window's frame afresh into `cachedFrame`; none, and the cache
  // kept, when it cannot be read.
  std::optional<Frame> readFrame();

  pid_t pid() const { return pid_; }
  const platform::AXElement& window() const { return window_; }
  const Frame& cachedFrame() const { return cachedFrame_; }

 private:
  RoutingFixtureAccess(System system, pid_t pid, platform::AXElement systemWide, platform::AXElement window,
                       Frame frame);

  System system_;
  pid_t pid_ = 0;
  platform::AXElement systemWide_;
  platform::AXElement window_;
  Frame cachedFrame_;
};

}  // namespace tw
