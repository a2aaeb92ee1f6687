#include "routing/geometry/routing_gesture_lifecycle.hpp"

namespace tw {

bool RoutingGestureLifecycle::begin() {
  if (!std::holds_alternative<Idle>(phase_)) return false;
  phase_ = Dragging{};
  return true;
}

bool RoutingGestureLifecycle::release() {
  if (isDragging()) {
    phase_ = Idle{};
    return true;
  }
  if (isDraining()) {
    phase_ = Stopped{};
    return true;
  }
  return false;
}

void RoutingGestureLifecycle::requestStop(double now, bool emergency) {
  if (isStopped()) return;
  if (emergency || std::holds_alternative<Idle>(phase_)) {
    phase_ = Stopped{};
  } else if (isDragging()) {
    phase_ = Draining{now + drainSeconds};
  }
  // Draining already: the first deadline stands.
}

void RoutingGestureLifecycle::poll(double now, bool buttonDown) {
  const auto* draining = std::get_if<Draining>(&phase_);
  if (draining && (!buttonDown || now >= draining->deadline)) phase_ = Stopped{};
}

}  // namespace tw
