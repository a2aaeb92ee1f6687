#include "app/power/mac_power_timeline_animator.hpp"

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QString>
#include <chrono>

#include "platform/runtime/tasks/clock_sleep.hpp"

namespace tw {
namespace {

// One frame at 120 per second.
constexpr std::chrono::nanoseconds kFrame{8'333'333};

// Holds the animator weakly and the generation it started with, so a task
// that outlives it, or that a newer one replaced, ends without painting and
// leaves the newer handle alone.
QCoro::Task<> runFrames(QPointer<MacPowerTimelineAnimator> self, int64_t generation,
                        platform::CancellationToken cancellation, const platform::Clock* clock) {
  for (;;) {
    if (cancellation.isCancelled()) break;
    const bool slept = co_await platform::ClockSleep::forDuration(*clock, kFrame, cancellation);
    if (!slept || !self || self->frameGeneration != generation) break;
    if (!self->paint(self->now()) || cancellation.isCancelled()) break;
  }
  if (self && self->frameGeneration == generation) self->frames.reset();
}

}  // namespace

QVariantMap macPowerDraftValue(const MacPowerSettingsDraft& draft) {
  const auto seconds = [](const std::optional<int64_t>& value) {
    return value ? QVariant(static_cast<qlonglong>(*value)) : QVariant();
  };
  return {{"screenSaverAfter", seconds(draft.screenSaverAfter)},
          {"displayOffAfter", seconds(draft.displayOffAfter)},
          {"lockDelay", seconds(draft.lockDelay)},
          {"keepWorking", draft.keepWorking}};
}

MacPowerSettingsDraft macPowerDraftFromValue(const QVariant& value) {
  const QVariantMap map = value.toMap();
  const auto seconds = [&map](const char* key) -> std::optional<int64_t> {
    const QVariant field = map.value(QString::fromLatin1(key));
    bool ok = false;
    const qlonglong number = field.toLongLong(&ok);
    if (!field.isValid() || field.isNull() || !ok) return std::nullopt;
    return static_cast<int64_t>(number);
  };
  MacPowerSettingsDraft out;
  out.screenSaverAfter = seconds("screenSaverAfter");
  out.displayOffAfter = seconds("displayOffAfter");
  out.lockDelay = seconds("lockDelay");
  out.keepWorking = map.value(QStringLiteral("keepWorking"), true).toBool();
  return out;
}

MacPowerTimelineAnimator::MacPowerTimelineAnimator(const platform::Clock& clock, QObject* parent)
    : QObject(parent), clock_(clock) {}

MacPowerTimelineAnimator::~MacPowerTimelineAnimator() {
  // A sleeping frame task lets go of the clock at once.
  if (frames) frames->cancel();
}

double MacPowerTimelineAnimator::now() const {
  return std::chrono::duration<double>(clock_.uptime()).count();
}

void MacPowerTimelineAnimator::synchronize(const MacPowerSettingsDraft& draft, double width, bool reducedMotion) {
  if (state && *state == draft && this->width == width && !reducedMotion) return;
  const double at = now();
  paint(at);
  drag = std::nullopt;
  preview = std::nullopt;
  pointsPerSecond = MacPowerTimelineCanvas::scale(width);
  state = draft;
  this->width = width;
  settle(MacPowerTimelineCanvas::layout(MacPowerTimelineCanvas::times(draft), width, pointsPerSecond), at,
         reducedMotion);
}

void MacPowerTimelineAnimator::settle(const MacPowerTimelineCanvas& to, double at, bool reducedMotion) {
  if (!reducedMotion && !positions->empty()) {
    transition = MacPowerTimelineTransition{positions, to.positions, at, contentWidth, to.width, {}};
  } else {
    transition.reset();
    publish(to);
  }
  schedule();
}

void MacPowerTimelineAnimator::publish(const MacPowerTimelineCanvas& canvas) {
  positions = canvas.positions;
  contentWidth = canvas.width;
}

bool MacPowerTimelineAnimator::paint(double at) {
  if (!drag.get()) {
    if (!transition) return false;
    positions = transition->positions(at);
    contentWidth = transition->width(at);
    if (transition->isAnimating(at)) return true;
    // The end values exactly, not the curve's last sample.
    positions = transition->to;
    contentWidth = transition->toWidth;
    transition.reset();
    return false;
  }
  publish(MacPowerTimelineCanvas::layout(drag.get()->times(at), width, pointsPerSecond));
  preview = drag.get()->projected();
  return drag.get()->isAnimating(at);
}

void MacPowerTimelineAnimator::schedule() {
  const bool moving = paint(now());
  if (frames || !moving) return;
  ++frameGeneration;
  frames = platform::CancellationToken();
  runFrames(QPointer<MacPowerTimelineAnimator>(this), frameGeneration, *frames, &clock_);
}

void MacPowerTimelineAnimator::begin(MacPowerField field, const MacPowerSettingsDraft& state, double width,
                                     bool reducedMotion) {
  if (field == MacPowerField::lock) return;
  synchronize(state, width, reducedMotion);
  const double at = now();
  paint(at);
  // A transition that synchronizing started ends where it is shown.
  transition.reset();
  drag = MacPowerTimelineDrag(field, state, width, at, pointsPerSecond);
  preview = state;
}

void MacPowerTimelineAnimator::move(double translation, bool reducedMotion) {
  if (drag.get()) {
    const double at = now();
    drag.modify([&](std::optional<MacPowerTimelineDrag>& running) { running->move(translation, at, reducedMotion); });
  }
  schedule();
}

std::optional<MacPowerSettingsDraft> MacPowerTimelineAnimator::end(const MacPowerSettingsDraft& current,
                                                                   bool reducedMotion) {
  if (!drag.get()) return std::nullopt;
  auto result = drag.get()->finished(current);
  cancel(result.value_or(current), reducedMotion);
  return result;
}

void MacPowerTimelineAnimator::cancel(const MacPowerSettingsDraft& to, bool reducedMotion) {
  const double at = now();
  paint(at);
  drag = std::nullopt;
  preview = std::nullopt;
  state = to;
  settle(MacPowerTimelineCanvas::layout(MacPowerTimelineCanvas::times(to), width, pointsPerSecond), at,
         reducedMotion);
}

void MacPowerTimelineAnimator::reduceMotionNow() {
  if (drag.get()) {
    schedule();
  } else if (state) {
    cancel(*state, /*reducedMotion=*/true);
  }
}

void MacPowerTimelineAnimator::stop() {
  ++frameGeneration;
  if (frames) frames->cancel();
  frames.reset();
  drag = std::nullopt;
  preview = std::nullopt;
  transition.reset();
  state.reset();
}

QVariant MacPowerTimelineAnimator::dragValue() const {
  if (!drag.get()) return {};
  const auto raw = MacPowerFieldInfo::rawValue(drag.get()->field);
  return QVariantMap{{"field", QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()))}};
}

QVariantMap MacPowerTimelineAnimator::positionsValue() const {
  QVariantMap out;
  for (const auto& [field, x] : positions.get()) {
    const auto raw = MacPowerFieldInfo::rawValue(field);
    out.insert(QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size())), x);
  }
  return out;
}

QVariant MacPowerTimelineAnimator::previewValue() const {
  if (!preview.get()) return {};
  return macPowerDraftValue(*preview.get());
}

}  // namespace tw

#include "moc_mac_power_timeline_animator.cpp"
