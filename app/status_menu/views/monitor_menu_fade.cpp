#include "app/status_menu/views/monitor_menu_fade.hpp"

#include <QEasingCurve>
#include <QPropertyAnimation>
#include <cmath>
#include <utility>

#include "platform/mac/services/appearance.hpp"

namespace tw {

namespace {

// The ease-out timing curve: a cubic Bézier through (0, 0), (0.58, 1).
QEasingCurve easeOut() {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
  return curve;
}

}  // namespace

MonitorMenuFade::MonitorMenuFade(platform::Appearance& appearance) : appearance_(appearance) {}

MonitorMenuFade::MonitorMenuFade() : MonitorMenuFade(platform::Appearance::system()) {}

MonitorMenuFade::~MonitorMenuFade() { stopAnimation(); }

void MonitorMenuFade::toggle(bool isShown, std::optional<double> inputTimestamp, const std::function<void()>& open,
                             const std::function<void()>& close) {
  if (isClosing_) return;
  // The click that started the latest close reaches the status item too.
  if (inputTimestamp && closingInputTimestamp_ && *inputTimestamp == *closingInputTimestamp_) return;
  if (isShown) {
    if (close) close();
  } else if (open) {
    open();
  }
}

void MonitorMenuFade::show(QWindow* window) {
  ++generation_;
  closingInputTimestamp_.reset();
  isClosing_ = false;
  // A running fade-out stops where it is; its completion never comes.
  stopAnimation();
  if (window) window->setOpacity(1);
}

void MonitorMenuFade::closed(QWindow* window) {
  const auto timestamp = closingInputTimestamp_;
  show(window);
  closingInputTimestamp_ = timestamp;
}

void MonitorMenuFade::close(QWindow* window, bool immediately, std::optional<double> inputTimestamp,
                            std::function<void()> completion) {
  if (isClosing_) return;
  const int64_t closing = ++generation_;
  isClosing_ = true;
  closingInputTimestamp_ = inputTimestamp;
  if (!window || immediately || appearance_.current().reduceMotion) {
    isClosing_ = false;
    if (completion) completion();
    return;
  }
  stopAnimation();
  animation_ = std::make_unique<QPropertyAnimation>(window, "opacity");
  animation_->setDuration(static_cast<int>(std::lround(duration * 1000)));
  animation_->setStartValue(window->opacity());
  animation_->setEndValue(0.0);
  animation_->setEasingCurve(easeOut());
  auto finish = [this, closing, completion = std::move(completion)] {
    if (generation_ != closing || !isClosing_) return;
    isClosing_ = false;
    if (completion) completion();
  };
  // `finished` comes only when the fade reaches its end, never on a stop. A
  // window that goes away mid-fade is closed as well: the close completes,
  // rather than leaving the fade closing for good.
  QObject::connect(animation_.get(), &QAbstractAnimation::finished, animation_.get(), finish);
  QObject::connect(window, &QObject::destroyed, animation_.get(), finish);
  animation_->start();
}

void MonitorMenuFade::stopAnimation() {
  if (!animation_) return;
  // This may run inside the animation's own signal: it goes once that returns.
  QObject::disconnect(animation_.get(), nullptr, nullptr, nullptr);
  animation_->stop();
  animation_.release()->deleteLater();
}

}  // namespace tw
