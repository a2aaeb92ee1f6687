#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <cstdint>

namespace tw {

// What the HUD's QML asks of C++: its texts and the brightness ramp's timing.
class MonitorHUDViewSupport : public QObject {
  Q_OBJECT
  // The progress fill's animation: the brightness ramp's duration in
  // milliseconds and its cubic Bézier curve as an easing curve list.
  Q_PROPERTY(int rampDuration READ rampDuration CONSTANT)
  Q_PROPERTY(QVariantList rampCurve READ rampCurve CONSTANT)
  // 12.5 pixels (points) for the title, in the font's point size.
  Q_PROPERTY(double titlePointSize READ titlePointSize CONSTANT)

 public:
  using QObject::QObject;

  int rampDuration() const;
  QVariantList rampCurve() const;
  double titlePointSize() const;

  // "Volume" or "Brightness", in the user's language.
  Q_INVOKABLE QString quantityName(bool volume) const;
  // "%ld percent" of the level in whole percent.
  Q_INVOKABLE QString percentText(double level) const;

  // The level × 100 rounded half away from zero, within 0 to 100; 0 when
  // the level is not a number.
  static uint32_t percent(double level);
};

}  // namespace tw
