#pragma once

#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>

namespace tw {

// What a display tile paints, in two layers (`DisplayTileSurface` in QML)
// that stand below and above its caption: the base, a faint drop shadow and
// the backdrop (the picture or a gradient, under the shading that keeps the
// white caption legible); the overlay, the main display's menu-bar band and
// the border that marks the selection. Both are clipped to the tile's
// rounded rectangle by a path, anti-aliased, because the software scene
// graph clips only to rectangles. The item reaches `shadowMargin` beyond the
// tile on every side, so the shadow below the tile shows. Takes no mouse
// button. Main thread only.
class DisplayTileSurface : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool overlay MEMBER overlay_ WRITE setOverlay NOTIFY changed)
  Q_PROPERTY(QImage picture MEMBER picture_ WRITE setPicture NOTIFY changed)
  Q_PROPERTY(bool connected MEMBER connected_ WRITE setConnected NOTIFY changed)
  Q_PROPERTY(bool primary MEMBER primary_ WRITE setPrimary NOTIFY changed)
  Q_PROPERTY(bool small MEMBER small_ WRITE setSmall NOTIFY changed)
  Q_PROPERTY(bool selected MEMBER selected_ WRITE setSelected NOTIFY changed)
  Q_PROPERTY(QColor accent MEMBER accent_ WRITE setAccent NOTIFY changed)
  Q_PROPERTY(double shadowMargin READ shadowMargin CONSTANT)

 public:
  static constexpr double cornerRadius = 5;
  static constexpr double margin = 2;

  explicit DisplayTileSurface(QQuickItem* parent = nullptr);

  void paint(QPainter* painter) override;

  double shadowMargin() const { return margin; }
  void setOverlay(bool overlay);
  void setPicture(const QImage& picture);
  void setConnected(bool connected);
  void setPrimary(bool primary);
  void setSmall(bool small);
  void setSelected(bool selected);
  void setAccent(const QColor& accent);

  // The menu-bar band's height and the border's line width for these states.
  static double bandHeight(bool small) { return small ? 6 : 9; }
  static double borderWidth(bool selected) { return selected ? 2 : 0.8; }

 Q_SIGNALS:
  void changed();

 private:
  template <class T>
  void assign(T& field, const T& value);
  void paintBase(QPainter& painter, QSizeF tile);
  void paintOverlay(QPainter& painter, QSizeF tile);
  // The picture scaled to fill a tile of `pixels` device pixels
  // (aspect-fill, centred, cropped), kept until the picture or the size
  // changes.
  const QImage& filledPicture(QSize pixels, double ratio);

  bool overlay_ = false;
  QImage picture_;
  bool connected_ = true;
  bool primary_ = false;
  bool small_ = false;
  bool selected_ = false;
  QColor accent_ = QColor(0x00, 0x7A, 0xFF);
  QImage filled_;
};

}  // namespace tw
