#include "app/qml/display_sample_view.hpp"

#include <QGuiApplication>
#include <QGlyphRun>
#include <QPainter>
#include <QRawFont>
#include <QTextLayout>
#include <cmath>
#include <mutex>

namespace tw {
namespace {

// One line's glyph outlines, each in its run's own font, so that the font the
// system falls back to for Hangul gives its glyphs too. A glyph without an
// outline adds nothing.
QPainterPath lineOutline(const QString& text, QFont::Weight weight) {
  QFont font = QGuiApplication::font();
  // One unit a point: the reference size is the em.
  font.setPixelSize(int(SampleView::reference));
  font.setWeight(weight);
  QTextLayout layout(text, font);
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  QPainterPath path;
  path.setFillRule(Qt::WindingFill);
  for (const QGlyphRun& run : layout.glyphRuns()) {
    const QRawFont raw = run.rawFont();
    if (!raw.isValid()) continue;
    const auto glyphs = run.glyphIndexes();
    const auto positions = run.positions();
    for (qsizetype at = 0; at < glyphs.size() && at < positions.size(); ++at) {
      QPainterPath glyph = raw.pathForGlyph(glyphs[at]);
      if (glyph.isEmpty()) continue;
      glyph.translate(positions[at]);
      path.addPath(glyph);
    }
  }
  return path;
}

}  // namespace

const std::array<QPainterPath, 2>& SampleView::outlines() {
  static std::once_flag built;
  static std::array<QPainterPath, 2> paths;
  std::call_once(built, [] {
    const struct {
      QString text;
      QFont::Weight weight;
    } lines[] = {{QStringLiteral("Aa"), QFont::DemiBold}, {QStringLiteral("가나다"), QFont::Normal}};
    for (size_t i = 0; i < paths.size(); ++i) {
      QPainterPath path = lineOutline(lines[i].text, lines[i].weight);
      // Placed by its ink: left edge at 0, top at the line's offset.
      const QRectF ink = path.boundingRect();
      path.translate(-ink.left(), lineOffset * double(i) - ink.top());
      path.setFillRule(Qt::WindingFill);
      paths[i] = path;
    }
  });
  return paths;
}

SampleView::SampleView(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAcceptedMouseButtons(Qt::NoButton);
  setAcceptHoverEvents(false);
  setAntialiasing(true);
}

void SampleView::setPointSize(double pointSize) {
  // An unchanged size draws nothing new. NaN is never equal to itself, but
  // draws nothing either way.
  if (pointSize == pointSize_ || (std::isnan(pointSize) && std::isnan(pointSize_))) return;
  pointSize_ = pointSize;
  Q_EMIT pointSizeChanged();
  redraw();
}

void SampleView::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  Q_EMIT colorChanged();
  redraw();
}

void SampleView::redraw() {
  ++redrawRequests_;
  update();
}

void SampleView::paint(QPainter* painter) {
  if (!std::isfinite(pointSize_) || pointSize_ <= 0) return;
  const double scale = pointSize_ / reference;
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setClipRect(QRectF(0, 0, width(), height()));
  painter->scale(scale, scale);
  for (const auto& path : outlines()) painter->fillPath(path, color_);
  painter->restore();
}

}  // namespace tw

// The class sees Qt GUI types: its meta-object code compiles here, with the
// GUI headers, rather than among the library's other meta-objects.
#include "moc_display_sample_view.cpp"
