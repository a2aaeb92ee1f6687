#pragma once

#include <QEasingCurve>

#include "controller/model/animation_hint.hpp"

namespace tw {

// The timing curve of the model's animation `curve` over progress 0...1:
// the system's standard cubic ease-in-out and ease-out, and the display-size
// curve of a resolution change.
QEasingCurve easingCurve(Animation::Curve curve);

// The part of its way an animation with `curve` has covered at `time` (0...1
// of its duration; outside, the nearer end; not a number, the end).
double animationProgress(Animation::Curve curve, double time);

}  // namespace tw
