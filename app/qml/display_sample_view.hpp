#pragma once

#include <QColor>
#include <QPainterPath>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>
#include <array>

namespace tw {

// The text-size sample: "Aa" over "가나다", drawn as filled glyph outlines
// laid out once at the reference size of 13 points and then only scaled, so
// that a frame of the slider's size animation costs a fill of two cached
// paths, not a text layout. The ink starts at the item's top-left corner;
// what extends beyond the item is cut off. Takes no mouse button: presses
// reach what lies beneath. Main thread only.
class SampleView : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(double pointSize READ pointSize WRITE setPointSize NOTIFY pointSizeChanged)
  // The palette's label colour of the current scheme.
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

 public:
  static constexpr double reference = 13;
  // The second line's ink top below the first's, in reference points.
  static constexpr double lineOffset = 16;

  explicit SampleView(QQuickItem* parent = nullptr);

  double pointSize() const { return pointSize_; }
  void setPointSize(double pointSize);
  QColor color() const { return color_; }
  void setColor(const QColor& color);

  // How often the item asked to be redrawn for a change of its own.
  int redrawRequests() const { return redrawRequests_; }

  void paint(QPainter* painter) override;

  // The two lines' outlines in reference points (y downward): "Aa" with its
  // ink's top-left corner at (0, 0), "가나다" with its ink's left edge at 0
  // and its top at `lineOffset`. Built once per process, on first use from
  // any thread, and never changed afterwards. Needs the GUI application.
  static const std::array<QPainterPath, 2>& outlines();

 Q_SIGNALS:
  void pointSizeChanged();
  void colorChanged();

 private:
  void redraw();

  double pointSize_ = reference;
  QColor color_ = Qt::black;
  int redrawRequests_ = 0;
};

}  // namespace tw
