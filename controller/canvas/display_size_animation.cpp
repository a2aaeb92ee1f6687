#include "controller/canvas/display_size_animation.hpp"

#include "controller/editor/slider_motion.hpp"

namespace tw {

double DisplaySizeAnimation::duration() {
  static const double seconds = SliderMotion::Configuration().duration;
  return seconds;
}

AnimationHint DisplaySizeAnimation::animation() {
  return AnimationHint::animated(Animation{Animation::Curve::displaySize, duration()});
}

std::optional<double> DisplaySizeAnimation::animate(double change, double time) const {
  const double length = duration();
  if (time >= length) return std::nullopt;
  return change * SliderMotion::progress(time / length, SliderMotion::Configuration().spring);
}

}  // namespace tw
