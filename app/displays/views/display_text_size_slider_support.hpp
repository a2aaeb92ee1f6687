#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

namespace tw {

// What the slider's QML asks of the motion model and the size curve.
class DisplayTextSizeSliderSupport : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString label READ label CONSTANT)
  Q_PROPERTY(double sizeDuration READ sizeDuration CONSTANT)

 public:
  using QObject::QObject;

  // "Text size", in the user's language.
  QString label() const;
  // Seconds of the sample's size animation.
  double sizeDuration() const;
  // The share of a size change reached `time` seconds after it began.
  Q_INVOKABLE double sizeProgress(double time) const;
  // The stop to write for a wanted position, or undefined.
  Q_INVOKABLE QVariant selectionRequest(double request, double current, double maximum) const;
};

}  // namespace tw
