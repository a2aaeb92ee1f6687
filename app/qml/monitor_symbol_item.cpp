#include "app/qml/monitor_symbol_item.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace tw {
namespace {

// The drawings in a unit square, y downward.
void sun(QPainter& painter, const QColor& color, bool large) {
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  const double core = large ? 0.24 : 0.2;
  painter.drawEllipse(QPointF(0.5, 0.5), core, core);
  for (int ray = 0; ray < 8; ++ray) {
    const double angle = ray * std::numbers::pi / 4;
    const QPointF direction(std::cos(angle), std::sin(angle));
    if (large) {
      QPen pen(color, 0.09, Qt::SolidLine, Qt::RoundCap);
      painter.setPen(pen);
      painter.drawLine(QPointF(0.5, 0.5) + direction * 0.36, QPointF(0.5, 0.5) + direction * 0.46);
      painter.setPen(Qt::NoPen);
    } else {
      painter.drawEllipse(QPointF(0.5, 0.5) + direction * 0.38, 0.055, 0.055);
    }
  }
}

void speaker(QPainter& painter, const QColor& color, int waves, bool slash) {
  QPainterPath body;
  body.moveTo(0.04, 0.37);
  body.lineTo(0.2, 0.37);
  body.lineTo(0.42, 0.16);
  body.lineTo(0.42, 0.84);
  body.lineTo(0.2, 0.63);
  body.lineTo(0.04, 0.63);
  body.closeSubpath();
  painter.setPen(Qt::NoPen);
  painter.fillPath(body, color);
  QPen pen(color, 0.08, Qt::SolidLine, Qt::RoundCap);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  for (int wave = 1; wave <= waves; ++wave) {
    const double radius = 0.1 + 0.14 * wave;
    painter.drawArc(QRectF(0.42 - radius, 0.5 - radius, 2 * radius, 2 * radius), -45 * 16, 90 * 16);
  }
  if (slash) painter.drawLine(QPointF(0.08, 0.08), QPointF(0.92, 0.92));
}

// The outline sun of "sun.min": a ring with short rays.
void sunOutline(QPainter& painter, const QColor& color) {
  QPen pen(color, 0.08, Qt::SolidLine, Qt::RoundCap);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawEllipse(QPointF(0.5, 0.5), 0.17, 0.17);
  for (int ray = 0; ray < 8; ++ray) {
    const double angle = ray * std::numbers::pi / 4;
    const QPointF direction(std::cos(angle), std::sin(angle));
    painter.drawLine(QPointF(0.5, 0.5) + direction * 0.32, QPointF(0.5, 0.5) + direction * 0.42);
  }
}

// A monitor on its stand; "display.2" is two of them, the front one lower right.
void display(QPainter& painter, const QColor& color, bool two) {
  QPen pen(color, 0.07, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  if (two) {
    painter.drawRoundedRect(QRectF(0.06, 0.14, 0.6, 0.42), 0.06, 0.06);
    painter.drawRoundedRect(QRectF(0.3, 0.32, 0.64, 0.44), 0.06, 0.06);
    painter.drawLine(QPointF(0.5, 0.88), QPointF(0.74, 0.88));
  } else {
    painter.drawRoundedRect(QRectF(0.06, 0.14, 0.88, 0.58), 0.07, 0.07);
    painter.drawLine(QPointF(0.5, 0.72), QPointF(0.5, 0.86));
    painter.drawLine(QPointF(0.32, 0.88), QPointF(0.68, 0.88));
  }
}

// The power sign: an open ring with a bar through its gap.
void power(QPainter& painter, const QColor& color) {
  QPen pen(color, 0.13, Qt::SolidLine, Qt::RoundCap);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawArc(QRectF(0.18, 0.2, 0.64, 0.64), 120 * 16, 300 * 16);
  painter.drawLine(QPointF(0.5, 0.1), QPointF(0.5, 0.48));
}

// An arrow bending clockwise, for "rotate.right".
void rotateRight(QPainter& painter, const QColor& color) {
  QPen pen(color, 0.08, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawArc(QRectF(0.16, 0.2, 0.64, 0.64), 60 * 16, 270 * 16);
  painter.drawPolyline(QPolygonF({QPointF(0.56, 0.1), QPointF(0.68, 0.23), QPointF(0.52, 0.3)}));
}

void checkmark(QPainter& painter, const QColor& color) {
  QPen pen(color, 0.11, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawPolyline(QPolygonF({QPointF(0.16, 0.54), QPointF(0.4, 0.78), QPointF(0.84, 0.22)}));
}

// A raised open hand: a palm with four fingers and a thumb.
void raisedHand(QPainter& painter, const QColor& color) {
  QPen pen(color, 0.07, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  for (const double x : {0.32, 0.45, 0.58, 0.71}) painter.drawLine(QPointF(x, 0.5), QPointF(x, x == 0.45 || x == 0.58 ? 0.1 : 0.16));
  painter.drawLine(QPointF(0.2, 0.5), QPointF(0.3, 0.66));
  painter.drawRoundedRect(QRectF(0.28, 0.46, 0.46, 0.44), 0.14, 0.14);
}

}  // namespace

MonitorSymbolItem::MonitorSymbolItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  setAcceptedMouseButtons(Qt::NoButton);
}

void MonitorSymbolItem::setName(const QString& name) {
  if (name == name_) return;
  name_ = name;
  update();
  Q_EMIT nameChanged();
}

void MonitorSymbolItem::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  update();
  Q_EMIT colorChanged();
}

void MonitorSymbolItem::paint(QPainter* painter) {
  const double side = std::min(width(), height());
  if (side <= 0) return;
  painter->setRenderHint(QPainter::Antialiasing);
  painter->translate((width() - side) / 2, (height() - side) / 2);
  painter->scale(side, side);
  if (name_ == "sun.min.fill") {
    sun(*painter, color_, false);
  } else if (name_ == "sun.max.fill") {
    sun(*painter, color_, true);
  } else if (name_ == "speaker.slash.fill") {
    speaker(*painter, color_, 0, true);
  } else if (name_ == "speaker.wave.1.fill") {
    speaker(*painter, color_, 1, false);
  } else if (name_ == "speaker.wave.3.fill") {
    speaker(*painter, color_, 3, false);
  } else if (name_ == "sun.min") {
    sunOutline(*painter, color_);
  } else if (name_ == "display" || name_ == "display.2") {
    display(*painter, color_, name_ == "display.2");
  } else if (name_ == "power") {
    power(*painter, color_);
  } else if (name_ == "rotate.right") {
    rotateRight(*painter, color_);
  } else if (name_ == "checkmark") {
    checkmark(*painter, color_);
  } else if (name_ == "hand.raised") {
    raisedHand(*painter, color_);
  }
}

}  // namespace tw

// The class sees Qt Quick types: its meta-object code compiles here, with
// the Quick headers, rather than among the library's other meta-objects.
#include "moc_monitor_symbol_item.cpp"
