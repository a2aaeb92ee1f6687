#include "app/qml/animation_curves.hpp"

#include <QPointF>
#include <algorithm>
#include <cmath>

#include "controller/canvas/display_size_animation.hpp"

namespace tw {
namespace {

// A cubic through (0, 0) and (1, 1) whose second control point is (0.58, 1).
QEasingCurve systemCurve(double firstControlX) {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(QPointF(firstControlX, 0), QPointF(0.58, 1), QPointF(1, 1));
  return curve;
}

qreal displaySizeProgress(qreal time) {
  const auto reached = DisplaySizeAnimation().animate(1.0, time * DisplaySizeAnimation::duration());
  return reached ? *reached : 1.0;
}

}  // namespace

QEasingCurve easingCurve(Animation::Curve curve) {
  switch (curve) {
    case Animation::Curve::easeInOut: return systemCurve(0.42);
    case Animation::Curve::easeOut: return systemCurve(0.0);
    case Animation::Curve::displaySize: {
      QEasingCurve custom;
      custom.setCustomType(displaySizeProgress);
      return custom;
    }
  }
  return {};
}

double animationProgress(Animation::Curve curve, double time) {
  static const QEasingCurve curves[] = {easingCurve(Animation::Curve::easeInOut),
                                        easingCurve(Animation::Curve::easeOut),
                                        easingCurve(Animation::Curve::displaySize)};
  const double t = std::clamp(std::isfinite(time) ? time : 1.0, 0.0, 1.0);
  return curves[int(curve)].valueForProgress(t);
}

}  // namespace tw
