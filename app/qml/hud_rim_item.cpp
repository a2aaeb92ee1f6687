#include "app/qml/hud_rim_item.hpp"

#include <QLinearGradient>
#include <QPainter>

namespace tw {

HUDRimItem::HUDRimItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  setAcceptedMouseButtons(Qt::NoButton);
}

void HUDRimItem::paint(QPainter* painter) {
  const auto white = [](double opacity) {
    QColor color(Qt::white);
    color.setAlphaF(static_cast<float>(opacity));
    return color;
  };
  QLinearGradient gradient(0, 0, 0, height());
  gradient.setColorAt(0, white(0.5));
  gradient.setColorAt(0.3, white(0.14));
  gradient.setColorAt(0.65, Qt::transparent);
  gradient.setColorAt(1, white(0.04));
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(QPen(QBrush(gradient), lineWidth));
  painter->setBrush(Qt::NoBrush);
  // Inside the outline: the line's centre lies half its width in.
  const double inset = lineWidth / 2;
  painter->drawRoundedRect(QRectF(inset, inset, width() - lineWidth, height() - lineWidth), radius - inset,
                           radius - inset);
}

}  // namespace tw

// The class sees Qt Quick types: its meta-object code compiles here, with
// the Quick headers, rather than among the library's other meta-objects.
#include "moc_hud_rim_item.cpp"
