#pragma once

#include <QQuickItem>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/qml/canvas_display.hpp"
#include "controller/model/animation_hint.hpp"

class QVariantAnimation;

namespace tw {

// What the canvas shows at one moment: the tile identifiers in code-point
// order and their rectangles, possibly part way through an animation, as one
// geometry.
struct CanvasGeometryPresentation {
  std::vector<std::string> ids;
  GlowMaskGeometry geometry;

  // Each identifier with its rectangle, paired in order.
  std::map<std::string, QRectF> rects() const;

  friend bool operator==(const CanvasGeometryPresentation&, const CanvasGeometryPresentation&) = default;
};

// The tile rectangles of the whole arrangement, moved together. The item
// interpolates the one geometry vector of every tile, so tiles, glow and
// effects that read `rects` see the same step in every frame; its content
// never animates by itself. A change of the set of displays, or one made
// without an animation, shows at once; a change of the tiles' world frames
// with an animation runs that animation from what is shown now; a change of
// the viewport alone keeps a running animation on its course and never
// starts one. Main thread only.
class AnimatedCanvasGeometry : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  // Identifier → rectangle in canvas points, for the QML content.
  Q_PROPERTY(QVariantMap rects READ rectsForViews NOTIFY rectsChanged)

 public:
  explicit AnimatedCanvasGeometry(QQuickItem* parent = nullptr);
  ~AnimatedCanvasGeometry() override;

  // The displays and the viewport of the latest update, and the animation
  // the model asks for (none: the change shows at once).
  void update(std::vector<CanvasDisplay> tiles, double scale, double offsetX, double offsetY,
              std::optional<Animation> animation);

  const CanvasGeometryPresentation& presentation() const { return presentation_; }
  std::map<std::string, QRectF> rects() const { return presentation_.rects(); }
  bool isAnimating() const;

  // One step of an animation towards `target` that had `remaining` (the
  // shown geometry minus the target) to cover when it started.
  static GlowMaskGeometry step(const GlowMaskGeometry& target, const GlowMaskGeometry& remaining,
                               const Animation& animation, double time);

 Q_SIGNALS:
  void rectsChanged();

 private:
  QVariantMap rectsForViews() const;
  void present(double time);

  std::vector<std::string> ids_;
  std::vector<Frame> worldFrames_;
  GlowMaskGeometry target_;
  // What the running animation still has to cover at its start, as the
  // shown geometry minus the target; the shown geometry is the target plus
  // the part of it not yet covered.
  GlowMaskGeometry remaining_;
  Animation running_;
  CanvasGeometryPresentation presentation_;
  std::unique_ptr<QVariantAnimation> animation_;
};

}  // namespace tw
