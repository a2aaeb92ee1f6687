#pragma once

#include <QObject>
#include <QVariant>
#include <cstdint>
#include <map>
#include <optional>

#include "app/power/mac_power_field.hpp"
#include "app/power/mac_power_settings_draft.hpp"
#include "app/power/mac_power_timeline_canvas.hpp"
#include "app/power/mac_power_timeline_drag.hpp"
#include "controller/model/published.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/tasks/cancellation_token.hpp"

namespace tw {

// The two fixed vertical measures of the timeline, in points.
struct MacPowerTimelineLayout {
  static constexpr double height = 120;  // the timeline area
  static constexpr double railY = 60;    // the rail the handles sit on
};

// A draft as the views read it: "screenSaverAfter", "displayOffAfter" and
// "lockDelay" in seconds (null when off) and "keepWorking"; and back, where
// a missing or non-numeric timer is off.
QVariantMap macPowerDraftValue(const MacPowerSettingsDraft& draft);
MacPowerSettingsDraft macPowerDraftFromValue(const QVariant& value);

// Drives the power timeline on screen: keeps the last settled draft and the
// width, publishes the handle positions, the content width, the running drag
// and its preview draft, eases every change and paints frames at about 120
// per second only while something moves. Main thread only. Reduced motion is
// an argument of every call: the view reads the setting, never the animator.
class MacPowerTimelineAnimator : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariant drag READ dragValue NOTIFY dragChanged)
  Q_PROPERTY(QVariantMap positions READ positionsValue NOTIFY positionsChanged)
  Q_PROPERTY(double contentWidth READ contentWidthValue NOTIFY contentWidthChanged)
  Q_PROPERTY(QVariant preview READ previewValue NOTIFY previewChanged)

 public:
  template <class T>
  using Field = Published<MacPowerTimelineAnimator, T>;
  using Positions = std::map<MacPowerField, double>;

  // The clock's uptime is the time of every call; it must outlive the animator.
  explicit MacPowerTimelineAnimator(const platform::Clock& clock = platform::Clock::system(),
                                    QObject* parent = nullptr);
  ~MacPowerTimelineAnimator() override;

  // ---- Published ----
  Field<std::optional<MacPowerTimelineDrag>> drag{*this, &MacPowerTimelineAnimator::dragChanged};
  Field<Positions> positions{*this, &MacPowerTimelineAnimator::positionsChanged};
  Field<double> contentWidth{*this, &MacPowerTimelineAnimator::contentWidthChanged};
  // During a drag, the draft it would produce; absent otherwise.
  Field<std::optional<MacPowerSettingsDraft>> preview{*this, &MacPowerTimelineAnimator::previewChanged};

  // ---- Not published ----
  double pointsPerSecond = 0;
  std::optional<MacPowerTimelineTransition> transition;
  std::optional<MacPowerSettingsDraft> state;
  double width = 0;
  // The running frame task's cancellation; at most one task runs.
  std::optional<platform::CancellationToken> frames;
  int64_t frameGeneration = 0;

  // Shows a draft at a width: first display, a new bound draft, a new width.
  void synchronize(const MacPowerSettingsDraft& draft, double width, bool reducedMotion);
  // Starts dragging a handle; the lock has none.
  void begin(MacPowerField field, const MacPowerSettingsDraft& state, double width, bool reducedMotion);
  // The pointer's horizontal translation in points.
  void move(double translation, bool reducedMotion);
  // Ends the drag: the draft to commit, or nothing.
  std::optional<MacPowerSettingsDraft> end(const MacPowerSettingsDraft& current, bool reducedMotion);
  // Drops any drag and settles on a draft.
  void cancel(const MacPowerSettingsDraft& to, bool reducedMotion);
  void reduceMotionNow();
  // Ends all motion; the published positions stay, and the next
  // `synchronize` starts over.
  void stop();
  // One frame: whether anything still moves.
  bool paint(double at);
  void settle(const MacPowerTimelineCanvas& to, double at, bool reducedMotion);
  void schedule();

  // The uptime in seconds.
  double now() const;

  // For the published fields: writes carry no animation of their own.
  AnimationHint currentAnimation() const { return {}; }

  QVariant dragValue() const;
  QVariantMap positionsValue() const;
  double contentWidthValue() const { return contentWidth; }
  QVariant previewValue() const;

 Q_SIGNALS:
  void willChange();
  void dragChanged();
  void positionsChanged();
  void contentWidthChanged();
  void previewChanged();

 private:
  void publish(const MacPowerTimelineCanvas& canvas);
  const platform::Clock& clock_;
};

}  // namespace tw
