#pragma once

#include <QObject>
#include <QVariant>
#include <functional>
#include <optional>

#include "controller/editor/slider_motion.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/tasks/cancellation_token.hpp"

namespace tw {

// The visible motion of a stepped slider: feeds pointer positions and times
// into one SliderMotion, samples it once a frame (120 Hz) while anything
// moves, and turns it into the thumb's presented `position` (in stops), the
// `deformation` that stretches the thumb while it travels, and the stop drawn
// emphasized during a drag (where the drag began, once the selection has left
// it). Every operation paints one frame at once, which reports the position
// to `onPresentation`. Times are the clock's uptime in seconds. Main thread
// only; the clock must outlive the animator.
class DisplaySliderAnimator : public QObject {
  Q_OBJECT
  Q_PROPERTY(double position READ position NOTIFY positionChanged)
  Q_PROPERTY(double deformation READ deformation NOTIFY deformationChanged)
  // A number, or undefined when no stop is emphasized.
  Q_PROPERTY(QVariant emphasizedStop READ emphasizedStopValue NOTIFY emphasizedStopChanged)
  Q_PROPERTY(bool isDragging READ isDragging NOTIFY positionChanged)
  Q_PROPERTY(double selected READ selected NOTIFY positionChanged)

 public:
  using Presentation = std::function<void(double position)>;

  static constexpr auto frameInterval = std::chrono::nanoseconds(8'333'333);

  DisplaySliderAnimator(double value, double maximum, Presentation onPresentation,
                        const platform::Clock& clock = platform::Clock::system(), QObject* parent = nullptr);
  ~DisplaySliderAnimator() override;

  // The number of stops of a slider whose last stop is `maximum`: its integer
  // part plus one. A maximum that is not finite, negative or beyond what the
  // motion model can count is clamped first, so the count is always defined.
  static int stopCount(double maximum);

  double position() const { return position_; }
  double deformation() const { return deformation_; }
  std::optional<double> emphasizedStop() const { return emphasizedStop_; }
  QVariant emphasizedStopValue() const { return emphasizedStop_ ? QVariant(*emphasizedStop_) : QVariant(); }
  bool isDragging() const { return motion_.drag.has_value(); }
  double selected() const { return motion_.selected; }
  std::optional<double> dragOriginStop() const { return dragOriginStop_; }
  const SliderMotion& motion() const { return motion_; }
  // Whether a frame task runs.
  bool animating() const { return frames_.has_value(); }

  // A press at `pointer` (in stops); `fromTap`: away from the thumb, so the
  // selection jumps to the stop under it first. Ignored for a pointer that is
  // not finite.
  Q_INVOKABLE void begin(double pointer, bool fromTap, bool reducedMotion);
  Q_INVOKABLE void move(double pointer, bool reducedMotion);
  Q_INVOKABLE void select(double stop, bool reducedMotion);
  Q_INVOKABLE void end(bool reducedMotion);
  // Follows a value or maximum changed by the slider's owner: a new number
  // of stops starts over at the value without animation; otherwise, outside
  // a drag, the thumb travels to the value.
  Q_INVOKABLE void synchronize(double value, double maximum, bool reducedMotion);
  // The slider left the screen: no drag, no animation, the thumb on the
  // selected stop, which is reported once.
  Q_INVOKABLE void stop();

 Q_SIGNALS:
  void positionChanged();
  void deformationChanged();
  void emphasizedStopChanged();

 private:
  double now() const;
  void schedule(bool reducedMotion);
  // Paints one frame at `time`; whether another one is needed.
  bool paint(double time);
  void setEmphasizedStop(std::optional<double> stop);
  void setPosition(double position);

  const platform::Clock& clock_;
  double position_ = 0;
  double deformation_ = 0;
  std::optional<double> emphasizedStop_;
  std::optional<double> dragOriginStop_;
  SliderMotion motion_;
  // The running frame task's cancellation; the task empties it when it ends.
  std::optional<platform::CancellationToken> frames_;
  double lastPaint_ = 0;
  bool reduceMotion_ = false;
  Presentation onPresentation_;

  friend struct DisplaySliderFrames;
};

}  // namespace tw
