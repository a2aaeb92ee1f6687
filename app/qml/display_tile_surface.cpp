#include "app/qml/display_tile_surface.hpp"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace tw {
namespace {

QColor black(double opacity) {
  QColor colour(Qt::black);
  colour.setAlphaF(float(opacity));
  return colour;
}

QColor white(double opacity) {
  QColor colour(Qt::white);
  colour.setAlphaF(float(opacity));
  return colour;
}

QColor grey(double level) { return QColor::fromRgbF(float(level), float(level), float(level)); }

QPainterPath roundedTile(QRectF rect, double radius) {
  QPainterPath path;
  path.addRoundedRect(rect, radius, radius);
  return path;
}

// A gradient across the tile from its top-left to its bottom-right corner.
QLinearGradient diagonal(QSizeF tile, QColor from, QColor to) {
  QLinearGradient gradient(QPointF(0, 0), QPointF(tile.width(), tile.height()));
  gradient.setColorAt(0, from);
  gradient.setColorAt(1, to);
  return gradient;
}

}  // namespace

DisplayTileSurface::DisplayTileSurface(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  setAcceptedMouseButtons(Qt::NoButton);
}

template <class T>
void DisplayTileSurface::assign(T& field, const T& value) {
  if (field == value) return;
  field = value;
  Q_EMIT changed();
  update();
}

void DisplayTileSurface::setOverlay(bool overlay) { assign(overlay_, overlay); }
void DisplayTileSurface::setConnected(bool connected) { assign(connected_, connected); }
void DisplayTileSurface::setPrimary(bool primary) { assign(primary_, primary); }
void DisplayTileSurface::setSmall(bool small) { assign(small_, small); }
void DisplayTileSurface::setSelected(bool selected) { assign(selected_, selected); }
void DisplayTileSurface::setAccent(const QColor& accent) { assign(accent_, accent); }

void DisplayTileSurface::setPicture(const QImage& picture) {
  // The shared picture is one image: comparing its key is enough.
  if (picture.cacheKey() == picture_.cacheKey()) return;
  picture_ = picture;
  filled_ = QImage();
  Q_EMIT changed();
  update();
}

const QImage& DisplayTileSurface::filledPicture(QSize pixels, double ratio) {
  if (!filled_.isNull() && filled_.size() == pixels && filled_.devicePixelRatio() == ratio) return filled_;
  filled_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
  filled_.fill(Qt::transparent);
  const double scale = std::max(pixels.width() / double(picture_.width()), pixels.height() / double(picture_.height()));
  const QSizeF drawn(picture_.width() * scale, picture_.height() * scale);
  {
    QPainter painter(&filled_);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(
        QRectF(QPointF((pixels.width() - drawn.width()) / 2, (pixels.height() - drawn.height()) / 2), drawn), picture_);
  }
  filled_.setDevicePixelRatio(ratio);
  return filled_;
}

void DisplayTileSurface::paint(QPainter* painter) {
  const QSizeF tile(width() - 2 * margin, height() - 2 * margin);
  if (tile.width() <= 0 || tile.height() <= 0) return;
  painter->setRenderHint(QPainter::Antialiasing);
  painter->translate(margin, margin);
  if (overlay_) {
    paintOverlay(*painter, tile);
  } else {
    paintBase(*painter, tile);
  }
}

void DisplayTileSurface::paintBase(QPainter& painter, QSizeF tile) {
  const QRectF bounds(QPointF(0, 0), tile);
  const QPainterPath outline = roundedTile(bounds, cornerRadius);
  // The faint shadow, half a point below the tile, softened by a second,
  // wider ring.
  painter.fillPath(roundedTile(bounds.translated(0, 0.5).adjusted(-0.5, -0.5, 0.5, 0.5), cornerRadius + 0.5),
                   black(0.025));
  painter.fillPath(outline.translated(0, 0.5), black(0.025));

  // The backdrop is drawn whole into a layer of its own, whose corners the
  // rounded outline then cuts smooth.
  const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  const QSize pixels(std::max(1, int(std::ceil(tile.width() * ratio))), std::max(1, int(std::ceil(tile.height() * ratio))));
  QImage backdrop(pixels, QImage::Format_ARGB32_Premultiplied);
  backdrop.setDevicePixelRatio(ratio);
  backdrop.fill(Qt::transparent);
  {
    QPainter layer(&backdrop);
    layer.setRenderHint(QPainter::Antialiasing);
    if (!connected_) {
      layer.fillRect(bounds, diagonal(tile, grey(0.56), grey(0.42)));
    } else if (!picture_.isNull()) {
      layer.drawImage(QPointF(0, 0), filledPicture(pixels, ratio));
    } else {
      layer.fillRect(bounds, diagonal(tile, QColor::fromRgbF(0.24f, 0.44f, 0.55f), QColor::fromRgbF(0.18f, 0.29f, 0.39f)));
    }
    QLinearGradient shading(QPointF(0, 0), QPointF(0, tile.height()));
    shading.setColorAt(0, black(0.02));
    shading.setColorAt(1, black(0.62));
    layer.fillRect(bounds, shading);
    // Everything outside the outline is cut away.
    QPainterPath outside;
    outside.addRect(bounds.adjusted(-1, -1, 1, 1));
    layer.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    layer.fillPath(outside.subtracted(outline), Qt::black);
  }
  painter.drawImage(QPointF(0, 0), backdrop);
}

void DisplayTileSurface::paintOverlay(QPainter& painter, QSizeF tile) {
  const QRectF bounds(QPointF(0, 0), tile);
  if (primary_) {
    const double band = bandHeight(small_);
    QPainterPath top;
    top.addRect(QRectF(0, 0, tile.width(), band));
    QPainterPath hairline;
    hairline.addRect(QRectF(0, band - 0.5, tile.width(), 0.5));
    const QPainterPath outline = roundedTile(bounds, cornerRadius);
    painter.fillPath(outline.intersected(top), white(0.8));
    painter.fillPath(outline.intersected(hairline), black(0.08));
  }
  // Stroked inside the outline: the line's centre lies half its width in.
  const double line = borderWidth(selected_);
  const double inset = line / 2;
  QPen pen(selected_ ? accent_ : black(0.24), line, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
  pen.setMiterLimit(10);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(bounds.adjusted(inset, inset, -inset, -inset), cornerRadius - inset, cornerRadius - inset);
}

}  // namespace tw

// The class sees Qt Quick types: its meta-object code compiles here, with
// the Quick headers, rather than among the library's other meta-objects.
#include "moc_display_tile_surface.cpp"
