#pragma once

#include <QObject>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace tw {

// What the lock indicator view binds to: the geometry and texts of the lock
// mark for one draft, computed in C++. A draft arrives as the map the
// timeline's animator publishes (macPowerDraftValue). Main thread only.
class MacPowerLockIndicatorSupport : public QObject {
  Q_OBJECT
  QML_ELEMENT

 public:
  explicit MacPowerLockIndicatorSupport(QObject* parent = nullptr);

  // "drawn", "beyond", "anchorX", "bubbleShown", "bubbleX", "bubbleY",
  // "lock", "title", "duration", "accessibilityValue".
  Q_INVOKABLE QVariantMap content(const QVariant& state, double containerWidth, double timeWidth,
                                  double deadlinePosition, bool mirrored, bool available, bool hovered) const;
};

}  // namespace tw
