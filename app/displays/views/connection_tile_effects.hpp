#pragma once

#include <QObject>
#include <QTimer>
#include <optional>
#include <vector>

#include "app/displays/views/canvas_connection_feedback.hpp"
#include "base/date.hpp"

namespace tw {

namespace platform {
class Clock;
}

// The opacity of a tile whose Mac has a connection request running: held
// down while a disconnection is pending, back to full once it settled. A
// plain value the canvas sets on every rebuild; it keeps no state.
struct ConnectionTileEffect {
  std::optional<CanvasConnectionFeedback::Effect> effect;
  bool reducedMotion = false;

  // The dates at which the tile is drawn anew: the effect's samples; none
  // without an effect or under reduced motion, which draws it once.
  std::vector<Date> schedule() const;
  // The tile's opacity at `date`; 1 without an effect.
  double opacity(Date date) const;
};

// The fade of a tile whose screen leaves the arrangement: from opaque at
// `start` to transparent `QuorvaneModel::connectionDepartureDuration` later,
// along the feedback's smoothstep. A plain value, like the request effect.
struct ConnectionDepartureEffect {
  std::optional<Date> start;

  // 13 dates, a twelfth of the fade apart from `start`; none without it.
  std::vector<Date> schedule() const;
  // The tile's opacity at `date`; 1 without a start.
  double opacity(Date date) const;
};

// The opacity of one tile under both effects, which multiply. It is worked
// out at the latest scheduled date that has come (the present before the
// first), redrawn by a timer at each next date of either schedule, and held
// once they have all passed. Main thread only.
class ConnectionTileFade : public QObject {
  Q_OBJECT
  Q_PROPERTY(double opacity READ opacity NOTIFY opacityChanged)

 public:
  // `clock` gives the present; it must outlive the fade.
  explicit ConnectionTileFade(const platform::Clock& clock, QObject* parent = nullptr);

  // The effects of the latest rebuild; the opacity follows at once.
  void set(ConnectionTileEffect request, ConnectionDepartureEffect departure);

  double opacity() const { return opacity_; }
  // The next date at which the tile is drawn anew; none once all have passed.
  std::optional<Date> nextRedraw() const { return next_; }
  bool timerActive() const { return timer_.isActive(); }

  // Draws at the present: what the timer calls at each scheduled date.
  void redraw();

 Q_SIGNALS:
  void opacityChanged();

 private:
  const platform::Clock& clock_;
  ConnectionTileEffect request_;
  ConnectionDepartureEffect departure_;
  double opacity_ = 1;
  std::optional<Date> next_;
  QTimer timer_;
};

}  // namespace tw
