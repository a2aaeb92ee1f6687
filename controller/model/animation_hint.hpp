#pragma once

namespace tw {

// An animation the canvas runs for a change: its curve and duration. The
// display-size curve is the custom easing of a resolution change, which takes
// over from a running one instead of queueing behind it.
struct Animation {
  enum class Curve { easeInOut, easeOut, displaySize };

  Curve curve = Curve::easeInOut;
  double duration = 0;  // seconds

  static Animation easeInOut(double seconds) { return {Curve::easeInOut, seconds}; }
  static Animation easeOut(double seconds) { return {Curve::easeOut, seconds}; }

  friend bool operator==(const Animation&, const Animation&) = default;
};

// How views are to show one write of a published field: with no stated
// animation (a plain write), with the animation of the scope it was made in,
// or with animations switched off for it.
struct AnimationHint {
  enum class Kind { none, animated, disabled };

  Kind kind = Kind::none;
  Animation animation;  // meaningful when `kind` is `animated`

  static AnimationHint animated(Animation animation) { return {Kind::animated, animation}; }
  static AnimationHint disabled() { return {Kind::disabled, {}}; }

  friend bool operator==(const AnimationHint&, const AnimationHint&) = default;
};

}  // namespace tw
