// The HUD panel: where it goes, its four phases and the motion of each frame.

#include "app/status_menu/views/monitor_hud.hpp"

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/mac/displays/displays.hpp"
#include "platform/mac/services/appearance.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/tasks/clock_sleep.hpp"

namespace tw {

namespace {

constexpr MonitorHUD::Pose kHiddenPose{0.9, 0};
constexpr MonitorHUD::Pose kFullPose{1, 1};
// The gap between the panel's top and the lower of the visible frame's and
// the safe area's tops.
constexpr double kTopGap = 8;

double seconds(std::chrono::nanoseconds time) { return std::chrono::duration<double>(time).count(); }

// The first screen, in the list's order, whose number is the display's.
const platform::ScreenEntry* screenOf(const std::vector<platform::ScreenEntry>& screens, uint32_t displayID) {
  for (const auto& screen : screens) {
    if (screen.number && screen.number->is_number_unsigned() && screen.number->get<uint64_t>() == displayID) {
      return &screen;
    }
  }
  return nullptr;
}

// The panel's top-left corner in the window system's coordinates (y down
// from the main screen's top), from the placement in the screen list's
// coordinates (y up from the main screen's bottom).
QPoint panelOrigin(const platform::ScreenEntry& screen, const platform::DisplayBounds& mainFrame) {
  const double x = screen.frame.x + screen.frame.width / 2 - MonitorHUD::width / 2;
  const double visibleTop = screen.visibleFrame.y + screen.visibleFrame.height;
  const double safeTop = screen.frame.y + screen.frame.height - screen.safeAreaTop;
  const double bottom = std::min(visibleTop, safeTop) - MonitorHUD::height - kTopGap;
  const double top = mainFrame.y + mainFrame.height - (bottom + MonitorHUD::height);
  return QPoint(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(top)));
}

// Hides the HUD once the hide delay and the fade have passed in continuous
// time, unless a newer show or a close came first.
QCoro::Task<> expire(QPointer<MonitorHUD> hud, const platform::Clock& clock, uint64_t generation,
                     platform::CancellationToken cancellation) {
  const auto delay = std::chrono::round<std::chrono::nanoseconds>(
      std::chrono::duration<double>(MonitorHUD::expiryDelay));
  const bool slept = co_await platform::ClockSleep::untilContinuous(clock, clock.continuous() + delay, cancellation);
  if (!slept || !hud || hud->generation() != generation) co_return;
  hud->finishHiding();
}

}  // namespace

std::string_view MonitorHUD::phaseName(Phase phase) {
  switch (phase) {
    case Phase::hidden:
      return "hidden";
    case Phase::appearing:
      return "appearing";
    case Phase::visible:
      return "visible";
    case Phase::disappearing:
      return "disappearing";
  }
  return "hidden";
}

std::optional<MonitorHUD::Phase> MonitorHUD::phaseNamed(std::string_view name) {
  for (Phase phase : {Phase::hidden, Phase::appearing, Phase::visible, Phase::disappearing}) {
    if (phaseName(phase) == name) return phase;
  }
  return std::nullopt;
}

MonitorHUD::MonitorHUD(QmlViewLoader& loader, platform::Appearance& appearance, const platform::Clock& clock,
                       const platform::Displays& displays, QObject* parent)
    : QObject(parent), loader_(loader), appearance_(appearance), clock_(clock), displays_(displays) {}

MonitorHUD::MonitorHUD(QmlViewLoader& loader, QObject* parent)
    : MonitorHUD(loader, platform::Appearance::system(), platform::Clock::system(), platform::Displays::system(),
                 parent) {}

MonitorHUD::~MonitorHUD() {
  cancelExpiry();
  motionTick_.reset();
  surface_.reset();
  panel_.reset();
}

double MonitorHUD::now() const { return seconds(clock_.uptime()); }

bool MonitorHUD::ticking() const { return motionTick_ && motionTick_->isActive(); }

void MonitorHUD::prepare() {
  if (panel_) return;
  auto surface = makeView(loader_, content_, appearance_);
  if (!surface) return;
  auto panel = std::make_unique<Panel>();
  panel->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                  Qt::WindowTransparentForInput);
  panel->setColor(Qt::transparent);
  panel->resize(static_cast<int>(width), static_cast<int>(height));
  QQuickItem& item = **surface;
  item.setParentItem(panel->contentItem());
  item.setSize(QSizeF(width, height));
  // Scaling grows and shrinks the drawing about the centre of its top edge.
  item.setTransformOrigin(QQuickItem::Top);
  panel_ = std::move(panel);
  surface_ = std::move(*surface);

  motionTick_ = std::make_unique<QTimer>();
  motionTick_->setTimerType(Qt::PreciseTimer);
  const QScreen* screen = panel_->screen();
  const double rate = screen && screen->refreshRate() > 0 ? screen->refreshRate() : 60;
  motionTick_->setInterval(std::max(1, static_cast<int>(std::lround(1000 / rate))));
  const QPointer<MonitorHUD> hud(this);
  connect(motionTick_.get(), &QTimer::timeout, motionTick_.get(), [hud] {
    if (hud) hud->advance();
  });
}

void MonitorHUD::show(const MonitorControlState& row, bool volume, std::optional<double> baseline, bool rebase) {
  const auto screens = displays_.screens();
  const platform::ScreenEntry* screen = screenOf(screens, row.displayID);
  if (screen == nullptr) return;
  cancelExpiry();
  ++generation_;
  const MonitorHUDValue value = MonitorHUDValue::of(row, volume);
  prepare();
  if (!panel_) return;

  const double time = now();
  const Pose current = pose(time);
  const bool onScreen = panel_->isVisible();
  bool fresh = false;
  if (onScreen && phase_ == Phase::disappearing) {
    phase_ = Phase::appearing;
    phaseStart_ = time;
    phaseOrigin_ = current;
  } else if (!onScreen || phase_ == Phase::hidden) {
    phase_ = Phase::appearing;
    phaseStart_ = time;
    phaseOrigin_ = kHiddenPose;
    fresh = true;
  }

  if (baseline) {
    const auto& shown = content_.value();
    const bool keep = !rebase && onScreen && shown && shown->id == value.id && shown->volume == value.volume;
    if (!keep) {
      // The view rebuilds the bar for a new generation and starts it at the
      // seed without animation.
      content_.setSeedLevel(*baseline);
      content_.setSeedGeneration(content_.seedGeneration() + 1);
      content_.setValue(value);
    }
  } else if (content_.seedLevel()) {
    content_.setSeedLevel(std::nullopt);
    content_.setSeedGeneration(content_.seedGeneration() + 1);
  }

  panel_->setPosition(panelOrigin(*screen, screens.front().frame));
  if (content_.value() != value) content_.setValue(value);
  render(pose(time));
  if (!panel_->isVisible()) panel_->show();

  const double shownAt = now();
  if (fresh) phaseStart_ = shownAt;
  lastInput_ = shownAt;
  motionTick_->start();
  startExpiry();
}

void MonitorHUD::update(const MonitorControlState& row, bool volume) {
  const auto& shown = content_.value();
  if (!shown) return;
  MonitorHUDValue updated = shown->updated(row, volume);
  if (updated != *shown) content_.setValue(std::move(updated));
}

void MonitorHUD::close() {
  ++generation_;
  cancelExpiry();
  motionTick_.reset();
  if (panel_) panel_->hide();
  surface_.reset();
  panel_.reset();
  phase_ = Phase::hidden;
  content_.setValue(std::nullopt);
}

void MonitorHUD::advance() {
  if (phase_ == Phase::hidden) {
    if (motionTick_) motionTick_->stop();
    return;
  }
  const double time = now();
  const bool reduceMotion = appearance_.current().reduceMotion;
  if (phase_ == Phase::disappearing) {
    if (reduceMotion || time - phaseStart_ >= fadeDuration) {
      finishHiding();
      return;
    }
  } else {
    if (phase_ == Phase::appearing && (reduceMotion || time - phaseStart_ >= appearDuration)) {
      phase_ = Phase::visible;
    }
    if (time - lastInput_ >= hideDelay) {
      phaseOrigin_ = poseAt(time, reduceMotion);
      phase_ = Phase::disappearing;
      // The fade runs from the deadline, not from the late frame that saw it.
      phaseStart_ = lastInput_ + hideDelay;
      if (reduceMotion || time - phaseStart_ >= fadeDuration) {
        finishHiding();
        return;
      }
    }
  }
  render(poseAt(time, reduceMotion));
}

MonitorHUD::Pose MonitorHUD::pose(double time) const { return poseAt(time, appearance_.current().reduceMotion); }

MonitorHUD::Pose MonitorHUD::poseAt(double time, bool reduceMotion) const {
  if (reduceMotion) return {1, phase_ == Phase::hidden ? 0.0 : 1.0};
  const double t = std::max(0.0, time - phaseStart_);
  const auto [s0, o0] = phaseOrigin_;
  switch (phase_) {
    case Phase::hidden:
      return kHiddenPose;
    case Phase::appearing:
      // Critically damped approaches to 1, the opacity faster than the scale.
      return {1 - (1 + 12 * t) * std::exp(-12 * t) * (1 - s0), 1 - (1 + 20 * t) * std::exp(-20 * t) * (1 - o0)};
    case Phase::visible:
      return kFullPose;
    case Phase::disappearing: {
      // The opacity starts falling 0.025 s after the scale.
      const double u = 11.4 * std::max(0.0, t - 0.025);
      return {0.9 + (1 + 13.2 * t) * std::exp(-13.2 * t) * (s0 - 0.9), (1 + u) * std::exp(-u) * o0};
    }
  }
  return kHiddenPose;
}

void MonitorHUD::render(const Pose& pose) {
  if (!surface_ || !panel_) return;
  surface_->setScale(pose.scale);
  panel_->setOpacity(pose.opacity);
}

void MonitorHUD::finishHiding() {
  cancelExpiry();
  if (motionTick_) motionTick_->stop();
  if (panel_) panel_->hide();
  phase_ = Phase::hidden;
  content_.setValue(std::nullopt);
}

json::Json MonitorHUD::diagnostics() const {
  json::Json report = json::Json::object();
  const auto& shown = content_.value();
  if (!shown) {
    report["visible"] = false;
    return report;
  }
  const Pose current = pose(now());
  report["visible"] = panel_ && panel_->isVisible();
  report["phase"] = phaseName(phase_);
  report["presentationScale"] = current.scale;
  report["presentationOpacity"] = current.opacity;
  report["title"] = shown->title;
  report["level"] = shown->level;
  report["seedLevel"] = content_.seedLevel() ? json::Json(*content_.seedLevel()) : json::Json(nullptr);
  report["seedGeneration"] = content_.seedGeneration();
  report["displayID"] = shown->displayID;
  report["volume"] = shown->volume;
  return report;
}

void MonitorHUD::startExpiry() {
  platform::CancellationToken cancellation;
  expiry_ = cancellation;
  static_cast<void>(expire(QPointer<MonitorHUD>(this), clock_, generation_, std::move(cancellation)));
}

void MonitorHUD::cancelExpiry() {
  if (auto expiry = std::exchange(expiry_, std::nullopt)) expiry->cancel();
}

}  // namespace tw

// The meta-object code lives with this file, so that only programs that show
// views link it.
#include "moc_monitor_hud.cpp"
