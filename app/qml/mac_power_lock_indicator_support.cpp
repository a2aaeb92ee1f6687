#include "app/qml/mac_power_lock_indicator_support.hpp"

#include <QString>

#include "app/power/mac_power_timeline_animator.hpp"
#include "app/power/mac_power_timeline_shapes.hpp"

namespace tw {

MacPowerLockIndicatorSupport::MacPowerLockIndicatorSupport(QObject* parent) : QObject(parent) {}

QVariantMap MacPowerLockIndicatorSupport::content(const QVariant& state, double containerWidth, double timeWidth,
                                                  double deadlinePosition, bool mirrored, bool available,
                                                  bool hovered) const {
  const auto content = MacPowerLockIndicatorContent::make(macPowerDraftFromValue(state), containerWidth, timeWidth,
                                                          deadlinePosition, mirrored, available, hovered);
  return {{"drawn", content.drawn},
          {"beyond", content.beyond},
          {"anchorX", content.anchor.x},
          {"bubbleShown", content.bubbleShown},
          {"bubbleX", content.bubbleCenter.x},
          {"bubbleY", content.bubbleCenter.y},
          {"lock", static_cast<qlonglong>(content.lock)},
          {"title", QString::fromStdString(content.title)},
          {"duration", QString::fromStdString(content.duration)},
          {"accessibilityValue", QString::fromStdString(content.accessibilityValue)}};
}

}  // namespace tw

// The meta-object code compiles here, among the view sources.
#include "moc_mac_power_lock_indicator_support.cpp"
