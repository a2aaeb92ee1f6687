#pragma once

#include <variant>

namespace tw {

// One pressed-button gesture (a window drag), so that a request to stop never
// cuts a press in the middle: the stop waits until the button goes up, at
// most `drainSeconds`. Times are seconds of system uptime.
class RoutingGestureLifecycle {
 public:
  static constexpr double drainSeconds = 2.0;

  // A stop was asked for while the button was held; the press belongs to the
  // gesture until the button goes up or `deadline` passes.
  struct Draining {
    double deadline = 0;
    friend bool operator==(const Draining&, const Draining&) = default;
  };
  struct Idle {
    friend bool operator==(const Idle&, const Idle&) = default;
  };
  struct Dragging {
    friend bool operator==(const Dragging&, const Dragging&) = default;
  };
  // Final: nothing changes it.
  struct Stopped {
    friend bool operator==(const Stopped&, const Stopped&) = default;
  };
  using Phase = std::variant<Draining, Idle, Dragging, Stopped>;

  const Phase& phase() const { return phase_; }
  bool ownsPress() const { return isDragging() || isDraining(); }
  bool isDraining() const { return std::holds_alternative<Draining>(phase_); }
  bool isStopped() const { return std::holds_alternative<Stopped>(phase_); }

  // A press begins a gesture only when idle; true when it did.
  bool begin();
  // The button went up; true when that changed the phase.
  bool release();
  void requestStop(double now, bool emergency);
  // `buttonDown`: the left mouse button is down, over all event sources.
  void poll(double now, bool buttonDown);

  friend bool operator==(const RoutingGestureLifecycle&, const RoutingGestureLifecycle&) = default;

 private:
  bool isDragging() const { return std::holds_alternative<Dragging>(phase_); }

  Phase phase_ = Idle{};
};

}  // namespace tw
