#pragma once

#include <optional>

#include "controller/model/animation_hint.hpp"

namespace tw {

// The curve of a change of display size on the canvas: the slider's
// critically damped ease-out over the slider's easing time. A new size
// animation takes over from a running one instead of adding to it. All values
// are alike; the curve has no state.
struct DisplaySizeAnimation {
  // Seconds; the slider motion's easing time, read once.
  static double duration();
  // The hint a write carries to run this curve.
  static AnimationHint animation();

  // The part of `change` reached `time` seconds after the start, or nothing
  // once the animation has finished.
  std::optional<double> animate(double change, double time) const;
  // Always: a running size animation is replaced, not stacked.
  bool shouldMerge() const { return true; }

  friend bool operator==(const DisplaySizeAnimation&, const DisplaySizeAnimation&) = default;
};

}  // namespace tw
