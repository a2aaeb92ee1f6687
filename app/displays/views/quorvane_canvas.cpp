#include "app/displays/views/quorvane_canvas.hpp"

#include <QPropertyAnimation>
#include <QQuickItem>
#include <QQuickWindow>
#include <chrono>
#include <cmath>
#include <set>

#include "app/qml/animated_canvas_geometry.hpp"
#include "app/qml/animation_curves.hpp"
#include "app/qml/canvas_appearance.hpp"
#include "app/displays/views/connection_tile_effects.hpp"
#include "app/displays/views/display_tile.hpp"
#include "app/qml/editor_palette.hpp"
#include "app/qml/placement_glow_layer.hpp"
#include "app/qml/qml_view_loader.hpp"
#include "bundle/app_text.hpp"
#include "connection_menu/display_connection_activity.hpp"
#include "controller/model/quorvane_model.hpp"
#include "geometry/alignment_guides.hpp"
#include "geometry/contact_alignment_options.hpp"
#include "platform/runtime/clock/clock.hpp"

namespace tw {
namespace {

constexpr double kGuideGroupFade = 0.1;  // seconds

Frame frameOf(const QRectF& rect) { return {rect.x(), rect.y(), rect.width(), rect.height()}; }

}  // namespace

// One tile on the canvas: the accessibility element that holds it, the
// tile's own item and the fade of its connection effects.
struct QuorvaneCanvasView::Slot {
  std::unique_ptr<QQuickItem> element;
  std::unique_ptr<QQuickItem> tile;
  ConnectionTileFade* fade = nullptr;  // a child of `element`
};

std::optional<CanvasViewport> QuorvaneCanvas::viewport(Size size, const Frame& bounds, double zoom) {
  const bool area = std::isfinite(bounds.width) && std::isfinite(bounds.height) && bounds.width > 0 &&
                    bounds.height > 0 && std::isfinite(bounds.x) && std::isfinite(bounds.y);
  if (!area) return std::nullopt;
  CanvasViewport viewport(size, bounds, zoom);
  if (!std::isfinite(viewport.scale) || !std::isfinite(viewport.offsetX) || !std::isfinite(viewport.offsetY)) {
    return std::nullopt;
  }
  return viewport;
}

std::string QuorvaneCanvas::tileValue(const Screen& screen,
                                      const std::optional<CanvasConnectionFeedback::Effect>& effect) {
  if (!effect) return AppText::string(screen.isConnected() ? "Connected" : "Previous display");
  if (effect->settled) return AppText::string("Connected");
  return AppText::string(effect->connecting ? "Connecting and restoring arrangement" : "Disconnecting");
}

Expected<std::unique_ptr<QQuickItem>> QuorvaneCanvas::make(QmlViewLoader& loader, bool dark) const {
  return make(loader, dark, DisplayConnectionActivity::shared(), platform::Clock::system());
}

Expected<std::unique_ptr<QQuickItem>> QuorvaneCanvas::make(QmlViewLoader& loader, bool dark,
                                                           DisplayConnectionActivity& activity,
                                                           const platform::Clock& clock) const {
  EditorPalette& palette = loader.palette(dark);
  auto made = loader.make("QuorvaneCanvas", {{"editorPalette", QVariant::fromValue(&palette)},
                                             {"canvasModel", QVariant::fromValue<QObject*>(&model)},
                                             {"canvasColor", CanvasAppearance::style(palette).canvas}});
  if (!made) return made;
  auto* view = new QuorvaneCanvasView(model, loader, dark, activity, clock, **made);
  view->setObjectName(QStringLiteral("canvasView"));
  (*made)->setProperty("canvas", QVariant::fromValue<QObject*>(view));
  view->start();
  return made;
}

QuorvaneCanvasView::QuorvaneCanvasView(QuorvaneModel& model, QmlViewLoader& loader, bool dark,
                                       DisplayConnectionActivity& activity, const platform::Clock& clock,
                                       QQuickItem& item)
    : QObject(&item), model_(model), loader_(loader), dark_(dark), activity_(activity), clock_(clock), item_(item) {
  geometry_ = item.findChild<AnimatedCanvasGeometry*>(QStringLiteral("geometry"));
  tileLayer_ = item.findChild<QQuickItem*>(QStringLiteral("tileLayer"));
  glowLayer_ = item.findChild<PlacementGlowLayer*>(QStringLiteral("glowLayer"));
  if (glowLayer_) {
    glowLayer_->setModel(&model);
    glowLayer_->setPalette(&loader.palette(dark));
  }
  guideLayer_ = item.findChild<QQuickItem*>(QStringLiteral("guideLayer"));
  expiry_.setSingleShot(true);
  expiry_.setTimerType(Qt::PreciseTimer);
  connect(&expiry_, &QTimer::timeout, this, &QuorvaneCanvasView::expireNow);
}

QuorvaneCanvasView::~QuorvaneCanvasView() {
  // The glow lets go of the model; the tiles go before the item's children do.
  if (glowLayer_) glowLayer_->setModel(nullptr);
  slots_.clear();
  strokes_.clear();
}

void QuorvaneCanvasView::start() {
  const auto again = [this] { refresh(); };
  for (auto signal :
       {&QuorvaneModel::screensChanged, &QuorvaneModel::selectionChanged, &QuorvaneModel::aliasesChanged,
        &QuorvaneModel::applyPreviewScreensChanged, &QuorvaneModel::connectionPreviewScreensChanged,
        &QuorvaneModel::resolutionPreviewScreensChanged, &QuorvaneModel::resolutionPreviewBoundsChanged,
        &QuorvaneModel::zoomChanged, &QuorvaneModel::canvasBoundsChanged, &QuorvaneModel::draggingScreenIDsChanged,
        &QuorvaneModel::guideScreenIDsChanged, &QuorvaneModel::guidesVisibleChanged,
        &QuorvaneModel::connectionDepartingIDsChanged, &QuorvaneModel::connectionDepartureStartedChanged,
        &QuorvaneModel::busyChanged, &QuorvaneModel::isRestoringLayoutChanged,
        &QuorvaneModel::autoRestorePendingChanged, &QuorvaneModel::latestObservedScreensChanged,
        &QuorvaneModel::showInspectorChanged, &QuorvaneModel::layoutAnimationDurationChanged}) {
    connect(&model_, signal, this, again);
  }
  connect(&activity_, &DisplayConnectionActivity::phaseChanged, this, again);
  connect(&activity_, &DisplayConnectionActivity::requestChanged, this, &QuorvaneCanvasView::requestChanged);
  connect(&item_, &QQuickItem::widthChanged, this, [this] {
    storeSize();
    refresh();
  });
  connect(&item_, &QQuickItem::heightChanged, this, [this] {
    storeSize();
    refresh();
  });
  connect(&item_, &QQuickItem::windowChanged, this, [this](QQuickWindow* window) {
    if (window) {
      shown();
    } else {
      hidden();
    }
  });
  if (geometry_) connect(geometry_, &AnimatedCanvasGeometry::rectsChanged, this, &QuorvaneCanvasView::placeTiles);
  request_ = activity_.request();
  if (item_.window()) {
    shown();
  } else {
    refresh();
  }
}

QObject* QuorvaneCanvasView::modelObject() const { return &model_; }

bool QuorvaneCanvasView::empty() const { return model_.screens.get().empty(); }

QString QuorvaneCanvasView::placeholder() const {
  return QString::fromStdString(AppText::string("Checking displays\u2026"));
}

QQuickItem* QuorvaneCanvasView::tileItem(const std::string& displayID) const {
  const auto found = slots_.find(displayID);
  return found == slots_.end() ? nullptr : found->second->tile.get();
}

QQuickItem* QuorvaneCanvasView::slotItem(const std::string& displayID) const {
  const auto found = slots_.find(displayID);
  return found == slots_.end() ? nullptr : found->second->element.get();
}

Date QuorvaneCanvasView::now() const {
  return Date::fromUnixSeconds(std::chrono::duration<double>(clock_.wallNow()).count());
}

bool QuorvaneCanvasView::reducedMotion() const { return model_.reduceMotion || !model_.animationEnabled; }

bool QuorvaneCanvasView::waiting() const {
  return activity_.busy() || model_.showsLayoutRestoreProgress() || model_.autoRestorePending.get() ||
         model_.needsGeometryRefresh() || !model_.observedReliable;
}

void QuorvaneCanvasView::storeSize() { model_.canvasSize = Size{item_.width(), item_.height()}; }

void QuorvaneCanvasView::shown() {
  onScreen_ = true;
  storeSize();
  refresh();
}

void QuorvaneCanvasView::hidden() {
  onScreen_ = false;
  feedback_ = CanvasConnectionFeedback{};
  placements_.clear();
  waiting_.reset();
  expiry_.stop();
  refresh();
}

void QuorvaneCanvasView::refresh() {
  viewport_ = QuorvaneCanvas::viewport(Size{item_.width(), item_.height()}, model_.presentedCanvasBounds(),
                                       model_.zoom.get());
  displays_ = viewport_ ? CanvasDisplay::identified(model_.canvasScreens()) : std::vector<CanvasDisplay>{};

  std::vector<CanvasConnectionFeedback::Placement> placements;
  if (viewport_) {
    for (const CanvasDisplay& display : displays_) {
      if (!display.screen.isConnected()) continue;
      const QRectF rect = display.rect(viewport_->scale, viewport_->offsetX, viewport_->offsetY);
      placements.push_back({display.screen, frameOf(rect), viewport_->scale});
    }
  }
  if (onScreen_) followFeedback(placements);

  // Tiles that left the canvas go; the others are made or updated below.
  std::set<std::string> ids;
  for (const CanvasDisplay& display : displays_) ids.insert(display.id);
  for (auto slot = slots_.begin(); slot != slots_.end();) {
    slot = ids.count(slot->first) ? std::next(slot) : slots_.erase(slot);
  }
  if (geometry_) {
    if (viewport_) {
      geometry_->update(displays_, viewport_->scale, viewport_->offsetX, viewport_->offsetY,
                        model_.canvasAnimation());
    } else {
      geometry_->update({}, 1, 0, 0, std::nullopt);
    }
  }
  placeTiles();
  showGuides();
  Q_EMIT changed();
}

void QuorvaneCanvasView::placeTiles() {
  const auto animated = geometry_ ? geometry_->rects() : std::map<std::string, QRectF>{};
  // The glow reads the same interpolated rectangles as the tiles.
  if (glowLayer_) glowLayer_->setTiles(displays_, animated);
  if (!viewport_ || !tileLayer_) return;
  const CanvasViewport& viewport = *viewport_;
  const bool reduced = reducedMotion();
  const bool presenting = model_.connectionPresentationActive();
  const auto& departing = model_.connectionDepartingIDs.get();
  const auto& dragging = model_.draggingScreenIDs.get();
  int order = 0;
  for (const CanvasDisplay& display : displays_) {
    const Screen& screen = display.screen;
    const auto held = animated.find(display.id);
    const QRectF rect = held != animated.end() ? held->second
                                               : display.rect(viewport.scale, viewport.offsetX, viewport.offsetY);
    std::optional<CanvasConnectionFeedback::Effect> effect;
    if (const auto found = feedback_.effects.find(screen.device); found != feedback_.effects.end()) {
      effect = found->second;
    }
    const Frame presented{(rect.center().x() - viewport.offsetX) / viewport.scale - screen.frame.width / 2,
                          (rect.center().y() - viewport.offsetY) / viewport.scale - screen.frame.height / 2,
                          screen.frame.width, screen.frame.height};
    const DisplayTile tile{model_,
                           model_.displaySettings(),
                           screen,
                           Size{rect.width(), rect.height()},
                           viewport.scale,
                           dragging.count(screen.id()) > 0,
                           std::nullopt,
                           presented,
                           effect.has_value() || presenting};

    auto& slot = slots_[display.id];
    if (!slot) {
      auto holder = loader_.make("QuorvaneCanvasTile", {});
      auto made = tile.make(loader_, dark_);
      if (!holder || !made) {
        slots_.erase(display.id);
        continue;
      }
      slot = std::make_unique<Slot>();
      slot->element = std::move(*holder);
      slot->tile = std::move(*made);
      slot->tile->setParentItem(slot->element.get());
      slot->element->setParentItem(tileLayer_);
      slot->fade = new ConnectionTileFade(clock_, slot->element.get());
      QQuickItem* shown = slot->element.get();
      ConnectionTileFade* fade = slot->fade;
      connect(fade, &ConnectionTileFade::opacityChanged, shown, [shown, fade] { shown->setOpacity(fade->opacity()); });
    } else {
      DisplayTile::update(*slot->tile, tile);
    }
    QQuickItem& element = *slot->element;
    element.setObjectName(QString::fromStdString("canvas-" + screen.id()));
    element.setPosition(rect.topLeft());
    element.setSize(rect.size());
    element.setZ(order++);
    const bool leaving = departing.count(screen.id()) > 0;
    const std::string label = AppText::localized("%@, %@", {AppText::macName(screen.macName),
                                                            model_.displayTitle(screen, /*compact=*/false)});
    element.setProperty("label", QString::fromStdString(label));
    element.setProperty("value", QString::fromStdString(QuorvaneCanvas::tileValue(screen, effect)));
    element.setProperty("departing", leaving);
    std::optional<Date> departure;
    if (leaving) departure = model_.connectionDepartureStarted.get();
    slot->fade->set(ConnectionTileEffect{effect, reduced}, ConnectionDepartureEffect{departure});
    element.setOpacity(slot->fade->opacity());
  }
}

void QuorvaneCanvasView::showGuides() {
  if (!guideLayer_) return;
  const bool animate = model_.animationEnabled && !model_.reduceMotion;
  guides_.clear();
  if (viewport_) {
    const auto made = AlignmentGuides::make(model_.screens.get(), model_.guideScreenIDs.get(), viewport_->scale,
                                            model_.contactGuideMode);
    guides_ = GuideStrokeLine::of(made, *viewport_, model_.contactGuideMode);
  }

  std::set<std::string> ids;
  const QColor accent = loader_.palette(dark_).accent();
  const int affordance = int(std::lround(ContactAlignmentOptions::selected().affordanceDuration * 1000));
  for (const GuideStrokeLine& line : guides_) {
    ids.insert(line.id);
    auto& stroke = strokes_[line.id];
    const bool fresh = !stroke;
    if (fresh) {
      stroke = std::make_unique<AlignmentGuideStroke>();
      stroke->setObjectName(QString::fromStdString("guide-" + line.id));
      stroke->setParentItem(guideLayer_);
      stroke->setAcceptedMouseButtons(Qt::NoButton);
    }
    stroke->setSize(guideLayer_->size());
    stroke->setPath(line.path);
    stroke->setAccent(accent);
    const bool restyled = stroke->emphasized() != line.emphasized || stroke->opacity() != line.opacity;
    stroke->setEmphasized(line.emphasized);
    if (animate && !fresh && restyled) {
      auto* fade = new QPropertyAnimation(stroke.get(), "opacity", stroke.get());
      fade->setDuration(affordance);
      fade->setEasingCurve(easingCurve(Animation::Curve::easeInOut));
      fade->setEndValue(line.opacity);
      fade->start(QAbstractAnimation::DeleteWhenStopped);
    } else if (fresh || restyled) {
      for (auto* running : stroke->findChildren<QPropertyAnimation*>()) running->stop();
      stroke->setOpacity(line.opacity);
    }
  }
  for (auto stroke = strokes_.begin(); stroke != strokes_.end();) {
    stroke = ids.count(stroke->first) ? std::next(stroke) : strokes_.erase(stroke);
  }

  const double target = model_.guidesVisible.get() ? 1.0 : 0.0;
  if (guideFade_ && guideFade_->endValue().toDouble() == target &&
      guideFade_->state() == QAbstractAnimation::Running) {
    return;
  }
  if (guideLayer_->opacity() == target) return;
  if (guideFade_) guideFade_->stop();
  if (!animate) {
    guideLayer_->setOpacity(target);
    return;
  }
  guideFade_ = std::make_unique<QPropertyAnimation>(guideLayer_.data(), "opacity");
  guideFade_->setDuration(int(kGuideGroupFade * 1000));
  guideFade_->setEasingCurve(easingCurve(Animation::Curve::easeOut));
  guideFade_->setEndValue(target);
  guideFade_->start();
}

void QuorvaneCanvasView::followFeedback(const std::vector<CanvasConnectionFeedback::Placement>& placements) {
  const bool waitingNow = waiting();
  const bool first = !feedback_.initialized;
  if (first || placements != placements_ || waiting_ != waitingNow) {
    feedback_.synchronize(placements, waitingNow, reducedMotion(), now());
    scheduleExpiry();
  }
  placements_ = placements;
  waiting_ = waitingNow;
}

void QuorvaneCanvasView::requestChanged() {
  const std::optional<CanvasConnectionFeedback::Request> old = request_;
  request_ = activity_.request();
  if (!onScreen_) return;
  if (request_ && (!old || old->id != request_->id)) {
    feedback_.requested(*request_, now());
  } else if (!request_ && old) {
    feedback_.cancel(old->id, reducedMotion(), now());
  } else {
    return;
  }
  scheduleExpiry();
  placeTiles();
}

void QuorvaneCanvasView::scheduleExpiry() {
  const std::optional<Date> next = feedback_.nextExpiry();
  if (!next) {
    expiry_.stop();
    return;
  }
  const double wait = std::max(next->secondsSinceReference - now().secondsSinceReference, 0.0);
  expiry_.start(int(std::ceil(wait * 1000)));
}

void QuorvaneCanvasView::expireNow() {
  feedback_.expire(now());
  scheduleExpiry();
  placeTiles();
}

}  // namespace tw

#include "moc_quorvane_canvas.cpp"
