#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "model/frame.hpp"
#include "platform/mac/apps/accessibility.hpp"
#include "platform/mac/apps/workspace.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "routing/native/routing_native_input.hpp"

namespace tw {

// Another application's standard window that desk routing moves itself,
// one per drag. The press on the title bar is withheld from the window's
// application, so the system never starts a drag of its own; from then on
// every pointer movement on this Mac sets the window's position through
// the Accessibility interface to the pointer minus the grab offset. The
// calls run inside the event-tap callback: each gives up after
// `messagingTimeout`, and deadlines bound a whole acquisition and the reads
// of a move. The drag owns its window element, which goes with it.
class RoutingNativeWindowDrag {
 public:
  // What a drag uses of the system; tests hand in their own.
  struct System {
    platform::Accessibility* accessibility = nullptr;
    const platform::Clock* clock = nullptr;
    // Whether this process is trusted for Accessibility (never prompting).
    std::function<bool()> trusted;
    std::function<std::vector<platform::RunningApplication>()> runningApplications;
    // This process, whose own windows are never dragged.
    pid_t ownPID = 0;

    // This Mac's facilities.
    static System standard();
  };

  static constexpr double messagingTimeout = 0.02;
  static constexpr double acquireSeconds = 0.16;
  static constexpr double moveSeconds = 0.1;
  // How far the frame read back may lie from the one asked for.
  static constexpr double frameTolerance = 1;

  // A drag of the window whose title bar lies at `point`, or none when the
  // press is no such press (it then goes on as usual). Fails only when this
  // process is not trusted for Accessibility.
  static Expected<std::optional<RoutingNativeWindowDrag>, QuorvaneError> acquire(System system,
                                                                                   RoutingNativePoint point);
  static Expected<std::optional<RoutingNativeWindowDrag>, QuorvaneError> acquire(RoutingNativePoint point);

  // Moves the window to `pointer` minus the grab offset and returns the
  // frame read back, which `cachedFrame` then holds. A failure ends the drag.
  Expected<Frame, QuorvaneError> move(RoutingNativePoint pointer);

  const platform::AXElement& window() const { return window_; }
  pid_t ownerPID() const { return ownerPID_; }
  const Frame& originalFrame() const { return originalFrame_; }
  RoutingNativePoint grabOffset() const { return grabOffset_; }
  const Frame& cachedFrame() const { return cachedFrame_; }

  RoutingNativeWindowDrag(const RoutingNativeWindowDrag&) = delete;
  RoutingNativeWindowDrag& operator=(const RoutingNativeWindowDrag&) = delete;
  RoutingNativeWindowDrag(RoutingNativeWindowDrag&&) = default;
  RoutingNativeWindowDrag& operator=(RoutingNativeWindowDrag&&) = default;

 private:
  RoutingNativeWindowDrag(System system, platform::AXElement window, pid_t ownerPID, Frame frame,
                          RoutingNativePoint grabOffset);

  // One attribute read, none once `deadline` (uptime) has come or on any error.
  static std::optional<platform::AXValue> attribute(const System& system, platform::AXElement element,
                                                    const std::string& name, platform::Clock::Nanoseconds deadline);
  // "AXPosition" and "AXSize" read the same way, as a valid frame.
  static std::optional<Frame> frame(const System& system, const platform::AXElement& element,
                                    platform::Clock::Nanoseconds deadline);
  // Whether the owner still runs.
  bool ownerRuns() const;

  System system_;
  platform::AXElement window_;
  pid_t ownerPID_ = 0;
  Frame originalFrame_;
  RoutingNativePoint grabOffset_;
  Frame cachedFrame_;
};

}  // namespace tw
