#pragma once

#include <QPainterPath>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/qml/canvas_display.hpp"
#include "app/qml/placement_glow_outline.hpp"
#include "geometry/placement_space.hpp"

class QPropertyAnimation;

namespace tw {

class EditorPalette;
class QuorvaneModel;

namespace platform {
class Appearance;
}

// The clip that keeps the glow out of the tiles: everything but each
// rectangle's rounded area (5 × 5 point corners), so the glow never shows
// through a tile, also not through a translucent one.
struct GlowOcclusionMask {
  static constexpr double cornerRadius = 5;

  GlowMaskGeometry geometry;

  // The part of `bounds` the glow may draw into.
  QPainterPath clip(const QRectF& bounds) const;
};

// The soft glow along the tile sides that lie on the edges the central model
// publishes while screens are placed: in the accent colour where the tile's
// Mac has moving screens, in the neutral colour elsewhere. It lies behind
// the tiles in the canvas's coordinates, follows the rectangles it is given
// frame by frame, and fades in and out with the model's `placementGlowVisible`
// (drawn all the same while hidden). Takes no input. Main thread only.
class PlacementGlowLayer : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT

 public:
  // How much stronger the glow is under increased contrast.
  static constexpr double increasedContrastFactor = 1.4;

  explicit PlacementGlowLayer(QQuickItem* parent = nullptr);
  ~PlacementGlowLayer() override;

  // The model whose glow the layer shows; it must outlive the layer, or be
  // replaced first. The layer rebuilds on each of its glow changes.
  void setModel(QuorvaneModel* model);
  // The colours of the scheme the canvas draws in, asked for at each draw.
  void setPalette(EditorPalette* palette);
  // Where increased contrast is read, at each draw; the system's without it.
  void setAppearance(platform::Appearance* appearance);
  // The canvas's displays, in canvas order, and the current rectangle of
  // each, by `CanvasDisplay::id`.
  void setTiles(std::vector<CanvasDisplay> tiles, std::map<std::string, QRectF> rects);

  const PlacementGlowOutline::Result& outline() const { return outline_; }
  const GlowOcclusionMask& mask() const { return mask_; }
  bool fading() const;

  // The outline tiles of the displays that have a rectangle: each side of
  // the display's glow screen that lies on a published edge becomes a run,
  // mapped from the glow screen's frame onto the tile's rectangle.
  static std::vector<PlacementGlowOutline::Tile> outlineTiles(const std::vector<CanvasDisplay>& tiles,
                                                             const std::map<std::string, QRectF>& rects,
                                                             const std::vector<Screen>& glowScreens,
                                                             const std::set<std::string>& movingDevices,
                                                             const std::vector<PlacementSpace::Edge>& edges);
  // A glow opacity under increased contrast or not; never above 1.
  static double glowOpacity(double styleOpacity, bool increasedContrast);

  void paint(QPainter* painter) override;

 private:
  void rebuild();
  void followVisibility(bool animated);

  QPointer<QuorvaneModel> model_;
  std::vector<QMetaObject::Connection> connections_;
  QPointer<EditorPalette> palette_;
  platform::Appearance* appearance_ = nullptr;
  std::vector<CanvasDisplay> tiles_;
  std::map<std::string, QRectF> rects_;
  PlacementGlowOutline::Result outline_;
  GlowOcclusionMask mask_;
  std::unique_ptr<QPropertyAnimation> fade_;
};

}  // namespace tw
