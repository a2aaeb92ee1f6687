#pragma once

#include <optional>

// The motion of a stepped slider: the knob follows the pointer with
// resistance, jumps to the next stop once the pointer has gone far enough,
// waits at a stop until the pointer catches up, and eases into place with a
// critically damped spring. Positions are measured in stops (stop k is at k);
// pointer positions use the same unit. A plain value with no timers: callers
// pass the current uptime into every call and redraw while `isAnimating`.
namespace tw {

struct SliderMotion {
  struct Configuration {
    double gain = 0.4;       // knob travel per unit of pointer travel between stops
    double threshold = 0.5;  // share of a stop spacing that completes a step
    double duration = 0.21;  // seconds of an easing; 0 or less disables it
    double spring = 7.0;     // stiffness of the easing curve
  };

  struct Animation {
    double offset = 0;  // shown position minus `driver` when the easing began
    double start = 0;
  };

  enum class Phase { armed, follow, wait, edge };

  struct Drag {
    double last = 0;       // pointer position of the previous event
    double grab = 0;       // pointer minus driver when the drag began
    double direction = 0;  // −1, 0 (not moved yet) or +1
    Phase phase = Phase::armed;
    double originX = 0;        // knob position where the current step began
    double originPointer = 0;  // pointer position where the current step began
    double target = 0;         // the stop the current step heads for
    double gate = 0;           // pointer position to pass before the next step
    bool fromTap = false;
  };

  static constexpr double epsilon = 1e-8;

  Configuration configuration;
  int count = 1;
  double selected = 0;
  double driver = 0;
  std::optional<Animation> animation;
  std::optional<Drag> drag;

  // `count` below 1 becomes 1; `selected` is rounded and clamped to a stop
  // (0 when not finite).
  SliderMotion(int count, double selected);

  double position(double now) const;
  bool isAnimating(double now) const;

  // Jumps to a stop (keyboard, tap or outside change); a drag is left alone.
  void select(double index, double now, bool reducedMotion = false);

  void begin(double pointer, double now, bool fromTap = false);
  void move(double pointer, double now, bool reducedMotion = false);
  // Releases the drag; the knob springs back to the last committed stop.
  void end(double now, bool reducedMotion = false);

  // The easing curve: 0 at p = 0, exactly 1 at p = 1.
  static double progress(double p, double spring);

  // The value to hand to the slider's binding, or none when it would not
  // change it.
  static std::optional<double> selectionRequest(double request, double current, double maximum);

 private:
  double lastStop() const { return count - 1; }
  double clampToStops(double value) const;
  double nextStop(double from, double direction) const;
  // Starts an easing from the shown position `shown` towards `driver`.
  void easeFrom(double shown, double now, bool reducedMotion);
  void animate(double offset, double now, bool reducedMotion);
};

}  // namespace tw
