#include "app/displays/views/canvas_connection_feedback.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "controller/model/quorvane_model.hpp"

namespace tw {

namespace {

// How far a disconnecting effect fades the tiles: from 1.0 down to 0.35.
constexpr double kFadeDepth = 0.65;
constexpr double kReducedMotionConnecting = 0.72;
constexpr double kReducedMotionDisconnecting = 0.45;
constexpr int kSampleSteps = 12;

Date later(Date date, double seconds) { return {date.secondsSinceReference + seconds}; }
double secondsBetween(Date from, Date to) { return to.secondsSinceReference - from.secondsSinceReference; }

std::set<std::string> macKeys(const std::vector<CanvasConnectionFeedback::Placement>& placements) {
  std::set<std::string> keys;
  for (const auto& placement : placements) keys.insert(placement.screen.device);
  return keys;
}

}  // namespace

const double CanvasConnectionFeedback::fadeDuration = QuorvaneModel::connectionRequestFadeDuration;

double CanvasConnectionFeedback::ease(double x) {
  // A NaN fails both comparisons and counts as 0.
  const double t = x > 0 ? std::min(x, 1.0) : 0.0;
  return t * t * (3 - 2 * t);
}

double CanvasConnectionFeedback::Effect::opacity(Date now, bool reducedMotion) const {
  if (!settled) {
    if (reducedMotion) return connecting ? kReducedMotionConnecting : kReducedMotionDisconnecting;
    if (connecting) return 1.0;
    const double elapsed = std::max(0.0, secondsBetween(appeared.value_or(started), now));
    return 1 - kFadeDepth * ease(elapsed / fadeDuration);
  }
  if (reducedMotion) return 1.0;
  return settledOpacity + (1 - settledOpacity) * ease(secondsBetween(*settled, now) / fadeDuration);
}

void CanvasConnectionFeedback::Effect::finish(Date now, bool reducedMotion) {
  if (settled) return;
  settledOpacity = opacity(now, reducedMotion);
  settled = now;
}

std::vector<Date> CanvasConnectionFeedback::Effect::samples() const {
  const Date base = settled.value_or(started);
  std::vector<Date> dates;
  dates.reserve(kSampleSteps + 1);
  for (int i = 0; i <= kSampleSteps; ++i) dates.push_back(later(base, double(i) / kSampleSteps * fadeDuration));
  return dates;
}

Date CanvasConnectionFeedback::Effect::expiry() const {
  return settled ? later(*settled, fadeDuration) : later(started, maximumWait);
}

void CanvasConnectionFeedback::synchronize(const std::vector<Placement>& placements, bool waiting, bool reducedMotion,
                                           Date now) {
  (void)waiting;
  (void)reducedMotion;
  if (initialized) {
    const std::set<std::string> present = macKeys(placements);
    for (const std::string& key : macKeys(live)) {
      if (present.count(key) == 0) effects.erase(key);
    }
  }
  initialized = true;
  live = placements;
  for (const auto& placement : placements) {
    names[placement.screen.device] = DisplayConnectionEntry::canonical(placement.screen.macName);
  }
  expire(now);
}

void CanvasConnectionFeedback::requested(const Request& request, Date now) {
  if (secondsBetween(request.started, now) >= maximumWait) return;
  const std::string title = DisplayConnectionEntry::canonical(request.title);
  const std::string* match = nullptr;
  for (const auto& [key, name] : names) {
    if (name != title) continue;
    if (match) return;  // two Macs share the name: neither is meant for sure
    match = &key;
  }
  if (!match) return;
  const std::string key = *match;
  if (request.connecting) {
    effects.erase(key);
    return;
  }
  Effect effect;
  effect.started = now;
  if (macKeys(live).count(key) != 0) effect.appeared = now;
  effect.requestID = request.id;
  effects[key] = std::move(effect);
}

void CanvasConnectionFeedback::cancel(const std::string& id, bool reducedMotion, Date now) {
  for (auto& [key, effect] : effects) {
    if (effect.requestID == id) effect.finish(now, reducedMotion);
  }
}

void CanvasConnectionFeedback::expire(Date now) {
  std::erase_if(effects, [now](const auto& entry) { return !(entry.second.expiry() > now); });
}

std::optional<Date> CanvasConnectionFeedback::nextExpiry() const {
  std::optional<Date> earliest;
  for (const auto& [key, effect] : effects) {
    const Date expiry = effect.expiry();
    if (!earliest || expiry < *earliest) earliest = expiry;
  }
  return earliest;
}

}  // namespace tw
