#include "app/qml/placement_glow_layer.hpp"

#include <QPainter>
#include <QPropertyAnimation>
#include <algorithm>
#include <cmath>

#include "app/qml/animation_curves.hpp"
#include "app/qml/canvas_appearance.hpp"
#include "app/qml/editor_palette.hpp"
#include "controller/model/quorvane_model.hpp"
#include "platform/mac/services/appearance.hpp"

namespace tw {
namespace {

using PlacementGlowOutline::Kind;
using PlacementGlowOutline::Run;

// How close a published edge must lie to a side to glow along it.
constexpr double kSideTolerance = 0.001;
// Stands for the length of a glow screen without one.
constexpr double kLeastLength = 0.001;

// The glow screen of a display: its physical identifier's only glow screen,
// or among several the one with its screen key.
const Screen* glowScreenOf(const Screen& screen, const std::vector<Screen>& glowScreens) {
  std::vector<const Screen*> candidates;
  for (const auto& glow : glowScreens) {
    if (glow.physicalID == screen.physicalID) candidates.push_back(&glow);
  }
  if (candidates.size() == 1) return candidates.front();
  const auto same = std::find_if(candidates.begin(), candidates.end(),
                                 [&](const Screen* glow) { return glow->id() == screen.id(); });
  return same == candidates.end() ? nullptr : *same;
}

}  // namespace

QPainterPath GlowOcclusionMask::clip(const QRectF& bounds) const {
  QPainterPath open;
  open.setFillRule(Qt::WindingFill);
  open.addRect(bounds);
  for (const auto& rect : geometry.rects()) {
    QPainterPath tile;
    tile.setFillRule(Qt::WindingFill);
    tile.addRoundedRect(rect, cornerRadius, cornerRadius);
    open = open.subtracted(tile);  // its own fill rule, which keeps the holes
  }
  return open;
}

PlacementGlowLayer::PlacementGlowLayer(QQuickItem* parent)
    : QQuickPaintedItem(parent), fade_(std::make_unique<QPropertyAnimation>(this, "opacity")) {
  setAcceptedMouseButtons(Qt::NoButton);
  setOpacity(0);
}

PlacementGlowLayer::~PlacementGlowLayer() {
  for (const auto& connection : connections_) disconnect(connection);
}

void PlacementGlowLayer::setModel(QuorvaneModel* model) {
  for (const auto& connection : connections_) disconnect(connection);
  connections_.clear();
  model_ = model;
  if (model) {
    for (const auto changed : {&QuorvaneModel::placementGlowEdgesChanged, &QuorvaneModel::placementGlowScreensChanged,
                               &QuorvaneModel::placementGlowMovingDevicesChanged}) {
      connections_.push_back(connect(model, changed, this, &PlacementGlowLayer::rebuild));
    }
    connections_.push_back(
        connect(model, &QuorvaneModel::placementGlowVisibleChanged, this, [this] { followVisibility(true); }));
  }
  followVisibility(false);
  rebuild();
}

void PlacementGlowLayer::setPalette(EditorPalette* palette) {
  palette_ = palette;
  update();
}

void PlacementGlowLayer::setAppearance(platform::Appearance* appearance) {
  appearance_ = appearance;
  update();
}

void PlacementGlowLayer::setTiles(std::vector<CanvasDisplay> tiles, std::map<std::string, QRectF> rects) {
  tiles_ = std::move(tiles);
  rects_ = std::move(rects);
  rebuild();
}

bool PlacementGlowLayer::fading() const { return fade_->state() == QAbstractAnimation::Running; }

std::vector<PlacementGlowOutline::Tile> PlacementGlowLayer::outlineTiles(
    const std::vector<CanvasDisplay>& tiles, const std::map<std::string, QRectF>& rects,
    const std::vector<Screen>& glowScreens, const std::set<std::string>& movingDevices,
    const std::vector<PlacementSpace::Edge>& edges) {
  std::vector<PlacementGlowOutline::Tile> out;
  for (const auto& display : tiles) {
    const auto found = rects.find(display.id);
    if (found == rects.end()) continue;
    const QRectF& r = found->second;
    PlacementGlowOutline::Tile tile{r, {}};
    if (const Screen* glow = glowScreenOf(display.screen, glowScreens)) {
      const Kind kind = movingDevices.count(glow->device) ? Kind::sameMac : Kind::neutral;
      const Frame& f = glow->frame;
      const struct {
        double coordinate, from, to, targetStart, targetLength;
      } sides[] = {{f.y, f.x, f.maxX(), r.left(), r.width()},
                   {f.maxX(), f.y, f.maxY(), r.top(), r.height()},
                   {f.maxY(), f.x, f.maxX(), r.left(), r.width()},
                   {f.x, f.y, f.maxY(), r.top(), r.height()}};
      for (int side = 0; side < 4; ++side) {
        const auto& s = sides[side];
        const double divisor = std::max(s.to - s.from, kLeastLength);
        for (const auto& edge : edges) {
          if (edge.vertical != (side % 2 == 1) || !(std::abs(edge.position - s.coordinate) < kSideTolerance)) continue;
          const double lo = std::max(edge.start, s.from);
          const double hi = std::min(edge.end, s.to);
          if (!(lo < hi)) continue;
          tile.runs.push_back(Run{side, s.targetStart + s.targetLength * (lo - s.from) / divisor,
                                  s.targetStart + s.targetLength * (hi - s.from) / divisor, kind});
        }
      }
    }
    out.push_back(std::move(tile));
  }
  return out;
}

double PlacementGlowLayer::glowOpacity(double styleOpacity, bool increasedContrast) {
  return std::min(increasedContrast ? styleOpacity * increasedContrastFactor : styleOpacity, 1.0);
}

void PlacementGlowLayer::rebuild() {
  std::vector<QRectF> masked;
  for (const auto& display : tiles_) {
    if (const auto found = rects_.find(display.id); found != rects_.end()) masked.push_back(found->second);
  }
  mask_ = {GlowMaskGeometry(masked)};
  outline_ = model_ ? PlacementGlowOutline::make(outlineTiles(tiles_, rects_, model_->placementGlowScreens,
                                                              model_->placementGlowMovingDevices,
                                                              model_->placementGlowEdges))
                    : PlacementGlowOutline::make(outlineTiles(tiles_, rects_, {}, {}, {}));
  update();
}

void PlacementGlowLayer::followVisibility(bool animated) {
  const bool visible = model_ && model_->placementGlowVisible.get();
  const double target = visible ? 1.0 : 0.0;
  const bool running = fading();
  if (running && fade_->endValue().toDouble() == target) return;
  fade_->stop();
  if (!running && opacity() == target) return;
  const bool moving = animated && model_ && model_->animationEnabled && !model_->reduceMotion;
  if (!moving) {
    setOpacity(target);
    return;
  }
  const Animation animation = visible ? Animation::easeOut(QuorvaneModel::glowFadeInDuration)
                                      : Animation::easeInOut(QuorvaneModel::glowFadeOutDuration);
  fade_->setEasingCurve(easingCurve(animation.curve));
  fade_->setDuration(int(std::lround(animation.duration * 1000)));
  fade_->setStartValue(opacity());
  fade_->setEndValue(target);
  fade_->start();
}

void PlacementGlowLayer::paint(QPainter* painter) {
  if (!palette_) return;
  // Asked for at each draw: the palette's colours follow the scheme and accent.
  const auto style = CanvasAppearance::style(*palette_);
  const bool increased = (appearance_ ? *appearance_ : platform::Appearance::system()).current().increasedContrast;
  const QRectF bounds = boundingRect();
  painter->save();
  painter->setClipPath(mask_.clip(bounds));
  PlacementGlowOutline::draw(outline_, *painter, bounds, style.sameMacGlow, style.otherMacGlow,
                             glowOpacity(style.sameMacOpacity, increased), glowOpacity(style.otherMacOpacity, increased),
                             style.glowBlur);
  painter->restore();
}

}  // namespace tw

#include "moc_placement_glow_layer.cpp"
