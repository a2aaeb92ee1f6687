#include "app/qml/animated_canvas_geometry.hpp"

#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

#include "app/qml/animation_curves.hpp"

namespace tw {

std::map<std::string, QRectF> CanvasGeometryPresentation::rects() const {
  std::map<std::string, QRectF> out;
  const auto shapes = geometry.rects();
  for (size_t i = 0; i < ids.size() && i < shapes.size(); ++i) out.emplace(ids[i], shapes[i]);
  return out;
}

AnimatedCanvasGeometry::AnimatedCanvasGeometry(QQuickItem* parent)
    : QQuickItem(parent), animation_(std::make_unique<QVariantAnimation>()) {
  animation_->setStartValue(0.0);
  animation_->setEndValue(1.0);
  QObject::connect(animation_.get(), &QVariantAnimation::valueChanged, this,
                   [this](const QVariant& value) { present(value.toDouble()); });
  QObject::connect(animation_.get(), &QVariantAnimation::finished, this, [this] {
    remaining_ = {};
    present(1.0);
  });
}

AnimatedCanvasGeometry::~AnimatedCanvasGeometry() = default;

bool AnimatedCanvasGeometry::isAnimating() const { return animation_->state() == QAbstractAnimation::Running; }

GlowMaskGeometry AnimatedCanvasGeometry::step(const GlowMaskGeometry& target, const GlowMaskGeometry& remaining,
                                              const Animation& animation, double time) {
  if (remaining.values.empty()) return target;
  return target + remaining.scale(1.0 - animationProgress(animation.curve, time));
}

void AnimatedCanvasGeometry::update(std::vector<CanvasDisplay> tiles, double scale, double offsetX, double offsetY,
                                    std::optional<Animation> animation) {
  std::stable_sort(tiles.begin(), tiles.end(),
                   [](const CanvasDisplay& a, const CanvasDisplay& b) { return a.id < b.id; });
  std::vector<std::string> ids;
  std::vector<Frame> worldFrames;
  std::vector<QRectF> shapes;
  for (const auto& tile : tiles) {
    ids.push_back(tile.id);
    worldFrames.push_back(tile.screen.frame);
    shapes.push_back(tile.rect(scale, offsetX, offsetY));
  }
  const bool sameDisplays = ids == ids_;
  const bool framesChanged = worldFrames != worldFrames_;
  ids_ = std::move(ids);
  worldFrames_ = std::move(worldFrames);
  const GlowMaskGeometry target(shapes);
  if (sameDisplays && framesChanged && animation && animation->duration > 0) {
    // From what is shown now, part way through a running animation or not.
    remaining_ = presentation_.geometry - target;
    target_ = target;
    running_ = *animation;
    animation_->stop();
    animation_->setDuration(std::max(1, int(std::lround(animation->duration * 1000))));
    animation_->start();
    present(0.0);
    return;
  }
  target_ = target;
  if (sameDisplays && !framesChanged && isAnimating()) {
    // The viewport alone: a running animation keeps the way it still has to
    // go, now towards the newly mapped target.
    present(animation_->currentValue().toDouble());
    return;
  }
  // A new set of displays is a new presentation, and a change the model
  // does not animate shows at once: nothing carries over.
  animation_->stop();
  remaining_ = {};
  present(1.0);
}

void AnimatedCanvasGeometry::present(double time) {
  GlowMaskGeometry shown = step(target_, remaining_, running_, time);
  if (presentation_.ids == ids_ && shown == presentation_.geometry) return;
  presentation_ = {ids_, std::move(shown)};
  Q_EMIT rectsChanged();
}

QVariantMap AnimatedCanvasGeometry::rectsForViews() const {
  QVariantMap out;
  for (const auto& [id, rect] : presentation_.rects()) out.insert(QString::fromStdString(id), rect);
  return out;
}

}  // namespace tw

#include "moc_animated_canvas_geometry.cpp"
