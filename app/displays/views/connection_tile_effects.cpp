#include "app/displays/views/connection_tile_effects.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "controller/model/quorvane_model.hpp"
#include "platform/runtime/clock/clock.hpp"

namespace tw {
namespace {

constexpr int kDepartureSteps = 12;
// A scheduled date counts as come this close before it: the timer wakes in
// whole milliseconds, and the clock's reading may fall just short of a date.
constexpr double kDateTolerance = 0.001;
// The longest wait the timer takes at once; a later date is looked at again.
constexpr double kLongestWait = 3600;

double secondsFrom(Date from, Date to) { return to.secondsSinceReference - from.secondsSinceReference; }

// The first date of `schedule` that has not come by `now`.
std::vector<Date>::const_iterator firstToCome(const std::vector<Date>& schedule, Date now) {
  return std::upper_bound(schedule.begin(), schedule.end(), Date{now.secondsSinceReference + kDateTolerance});
}

// The date a timeline with `schedule` shows at `now`: the latest scheduled
// date that has come, or the present before the first (and without any).
Date shownDate(const std::vector<Date>& schedule, Date now) {
  const auto next = firstToCome(schedule, now);
  return next == schedule.begin() ? now : *(next - 1);
}

std::optional<Date> nextDate(const std::vector<Date>& schedule, Date now) {
  const auto next = firstToCome(schedule, now);
  if (next == schedule.end()) return std::nullopt;
  return *next;
}

std::optional<Date> earlier(std::optional<Date> a, std::optional<Date> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

}  // namespace

std::vector<Date> ConnectionTileEffect::schedule() const {
  if (!effect || reducedMotion) return {};
  return effect->samples();
}

double ConnectionTileEffect::opacity(Date date) const {
  return effect ? effect->opacity(date, reducedMotion) : 1.0;
}

std::vector<Date> ConnectionDepartureEffect::schedule() const {
  if (!start) return {};
  std::vector<Date> dates;
  dates.reserve(kDepartureSteps + 1);
  for (int i = 0; i <= kDepartureSteps; ++i) {
    dates.push_back(
        {start->secondsSinceReference + double(i) / kDepartureSteps * QuorvaneModel::connectionDepartureDuration});
  }
  return dates;
}

double ConnectionDepartureEffect::opacity(Date date) const {
  if (!start) return 1.0;
  return 1.0 - CanvasConnectionFeedback::ease(secondsFrom(*start, date) / QuorvaneModel::connectionDepartureDuration);
}

ConnectionTileFade::ConnectionTileFade(const platform::Clock& clock, QObject* parent) : QObject(parent), clock_(clock) {
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &ConnectionTileFade::redraw);
}

void ConnectionTileFade::set(ConnectionTileEffect request, ConnectionDepartureEffect departure) {
  request_ = std::move(request);
  departure_ = std::move(departure);
  redraw();
}

void ConnectionTileFade::redraw() {
  const Date now = Date::fromUnixSeconds(std::chrono::duration<double>(clock_.wallNow()).count());
  const auto requestDates = request_.schedule();
  const auto departureDates = departure_.schedule();
  const double opacity =
      request_.opacity(shownDate(requestDates, now)) * departure_.opacity(shownDate(departureDates, now));
  next_ = earlier(nextDate(requestDates, now), nextDate(departureDates, now));
  if (next_) {
    const double wait = std::clamp(secondsFrom(now, *next_), 0.0, kLongestWait);
    timer_.start(int(std::ceil(wait * 1000)));
  } else {
    timer_.stop();
  }
  if (opacity == opacity_) return;
  opacity_ = opacity;
  Q_EMIT opacityChanged();
}

}  // namespace tw

#include "moc_connection_tile_effects.cpp"
