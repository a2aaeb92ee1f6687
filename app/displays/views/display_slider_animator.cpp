#include "app/displays/views/display_slider_animator.hpp"

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <algorithm>
#include <climits>
#include <cmath>

#include "platform/runtime/tasks/clock_sleep.hpp"

namespace tw {
namespace {

constexpr double kMinimumFrameInterval = 0.001;
constexpr double kDragDeformation = 0.06;
constexpr double kSpeedScale = 0.125;
constexpr double kSpeedDeformation = 0.14;
constexpr double kSmoothing = 0.055;
constexpr double kSettled = 0.0005;
// The motion model bounds one move by 2 × count + 2 steps in an int.
constexpr int kMostStops = (INT_MAX - 2) / 2;

double seconds(platform::Clock::Nanoseconds time) { return double(time.count()) / 1e9; }

}  // namespace

// The frame task: paints a frame every 120th of a second for as long as one
// is needed. It holds the animator weakly and empties `frames_` itself, but
// only while `frames_` is still its own.
struct DisplaySliderFrames {
  static QCoro::Task<> run(QPointer<DisplaySliderAnimator> animator, const platform::Clock& clock,
                           platform::CancellationToken cancellation) {
    const auto finish = [&] {
      if (animator && animator->frames_ == cancellation) animator->frames_.reset();
    };
    for (;;) {
      if (cancellation.isCancelled()) break;
      const bool slept =
          co_await platform::ClockSleep::forDuration(clock, DisplaySliderAnimator::frameInterval, cancellation);
      if (!slept) {
        break;
      }
      if (!animator) co_return;
      if (!animator->paint(seconds(clock.uptime())) || cancellation.isCancelled()) break;
    }
    finish();
  }
};

DisplaySliderAnimator::DisplaySliderAnimator(double value, double maximum, Presentation onPresentation,
                                             const platform::Clock& clock, QObject* parent)
    : QObject(parent),
      clock_(clock),
      motion_(stopCount(maximum), value),
      lastPaint_(now()),
      onPresentation_(std::move(onPresentation)) {
  position_ = motion_.selected;
}

DisplaySliderAnimator::~DisplaySliderAnimator() {
  // A sleeping frame task lets go of the clock at once.
  if (frames_) frames_->cancel();
}

int DisplaySliderAnimator::stopCount(double maximum) {
  if (!std::isfinite(maximum)) maximum = std::isnan(maximum) || maximum < 0 ? 0 : kMostStops - 1;
  const double last = std::clamp(std::trunc(maximum), 0.0, double(kMostStops - 1));
  return int(last) + 1;
}

double DisplaySliderAnimator::now() const { return seconds(clock_.uptime()); }

void DisplaySliderAnimator::begin(double pointer, bool fromTap, bool reducedMotion) {
  if (!std::isfinite(pointer)) return;
  const double time = now();
  dragOriginStop_ = motion_.selected;
  if (fromTap) motion_.select(pointer, time, reducedMotion);
  motion_.begin(pointer, time, fromTap);
  schedule(reducedMotion);
}

void DisplaySliderAnimator::move(double pointer, bool reducedMotion) {
  motion_.move(pointer, now(), reducedMotion);
  schedule(reducedMotion);
}

void DisplaySliderAnimator::select(double stop, bool reducedMotion) {
  motion_.select(stop, now(), reducedMotion);
  schedule(reducedMotion);
}

void DisplaySliderAnimator::end(bool reducedMotion) {
  motion_.end(now(), reducedMotion);
  schedule(reducedMotion);
}

void DisplaySliderAnimator::synchronize(double value, double maximum, bool reducedMotion) {
  const int count = stopCount(maximum);
  if (count != motion_.count) {
    motion_ = SliderMotion(count, value);
    setPosition(motion_.selected);
    dragOriginStop_.reset();
  } else if (!motion_.drag && motion_.selected != value) {
    motion_.select(value, now(), reducedMotion);
  }
  schedule(reducedMotion);
}

void DisplaySliderAnimator::stop() {
  if (frames_) {
    frames_->cancel();
    frames_.reset();
  }
  const double time = now();
  motion_.end(time, /*reducedMotion=*/true);
  motion_.select(motion_.selected, time, /*reducedMotion=*/true);
  setPosition(motion_.selected);
  dragOriginStop_.reset();
  setEmphasizedStop(std::nullopt);
  if (onPresentation_) onPresentation_(position_);
}

void DisplaySliderAnimator::schedule(bool reducedMotion) {
  reduceMotion_ = reducedMotion;
  if (!paint(now()) || frames_) return;
  frames_ = platform::CancellationToken();
  // The task runs on by itself; it ends when no frame is needed any more.
  static_cast<void>(DisplaySliderFrames::run(QPointer(this), clock_, *frames_));
}

bool DisplaySliderAnimator::paint(double time) {
  const bool dragging = motion_.drag.has_value();
  std::optional<double> emphasis;
  if (dragging && dragOriginStop_ && motion_.selected != *dragOriginStop_) emphasis = dragOriginStop_;
  setEmphasizedStop(emphasis);

  const double shown = motion_.position(time);
  const double interval = std::max(time - lastPaint_, kMinimumFrameInterval);
  const double speed = std::abs(shown - position_) / interval;
  const double target =
      reduceMotion_ ? 0 : (dragging ? kDragDeformation : 0) + kSpeedDeformation * std::min(1.0, kSpeedScale * speed);
  double deformation = deformation_ + (1 - std::exp(-interval / kSmoothing)) * (target - deformation_);
  if (reduceMotion_ || std::abs(target - deformation) < kSettled) deformation = target;
  if (deformation != deformation_) {
    deformation_ = deformation;
    Q_EMIT deformationChanged();
  }
  setPosition(shown);
  lastPaint_ = time;
  // Every frame, moved or not: the owner moves its preview with it.
  if (onPresentation_) onPresentation_(shown);

  if (motion_.isAnimating(time) || std::abs(target - deformation_) > kSettled) return true;
  if (dragging) return false;
  return deformation_ > kSettled;
}

void DisplaySliderAnimator::setEmphasizedStop(std::optional<double> stop) {
  if (stop == emphasizedStop_) return;
  emphasizedStop_ = stop;
  Q_EMIT emphasizedStopChanged();
}

void DisplaySliderAnimator::setPosition(double position) {
  position_ = position;
  Q_EMIT positionChanged();
}

}  // namespace tw

// The meta-object code lives with this file, so that only programs that show
// views link it.
#include "moc_display_slider_animator.cpp"
