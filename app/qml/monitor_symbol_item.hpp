#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tw {

// A small drawn icon named by its symbol name: "sun.min.fill",
// "sun.max.fill", "speaker.slash.fill", "speaker.wave.1.fill",
// "speaker.wave.3.fill", "sun.min", "display", "display.2", "power",
// "rotate.right", "checkmark" or "hand.raised"; any other name draws nothing. The drawing fills the
// item's square centred in it. Takes no mouse button. Main thread only.
class MonitorSymbolItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_NAMED_ELEMENT(MonitorSymbol)
  Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

 public:
  explicit MonitorSymbolItem(QQuickItem* parent = nullptr);

  QString name() const { return name_; }
  void setName(const QString& name);
  QColor color() const { return color_; }
  void setColor(const QColor& color);

  void paint(QPainter* painter) override;

 Q_SIGNALS:
  void nameChanged();
  void colorChanged();

 private:
  QString name_;
  QColor color_ = Qt::white;
};

}  // namespace tw
