#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/expected.hpp"

class QQuickItem;

namespace tw {

class QmlViewLoader;
namespace platform {
class Clock;
}

// The stepped text-size slider of the display panel: a miniature window with
// the text sample at the chosen size, and a track of `maximum` + 1 stops with
// a thumb that follows the pointer with detents. The item's properties
// `value`, `maximum`, `fontPointSize`, `enabled`, `accessibilityValue` and
// `reducedMotion` are its owner's to set; it tells the owner of each gesture
// through its signals `begin()`, `presentation(position)`, `commit()`,
// `discreteCommit()` and `cancel()`, and of each stop it chooses through
// `valueWritten(value)` (a whole number within 0 … `maximum`, also written
// to `value`). Removing the item from its window stops its motion.
struct DisplayTextSizeSlider {
  static constexpr double thumbWidth = 25.2;
  static constexpr double thumbHeight = 16.8;
  static constexpr double sampleWidth = 70;
  static constexpr double sampleHeight = 50.4;

  double value = 0;
  double maximum = 0;
  double fontPointSize = 13;
  bool enabled = true;
  std::string accessibilityValue;
  // The user's reduce-motion setting; the system's when not given.
  std::optional<bool> reducedMotion;
  // The clock of the slider's motion; the system's when not given. It must
  // outlive the item.
  const platform::Clock* clock = nullptr;

  Expected<std::unique_ptr<QQuickItem>> make(QmlViewLoader& loader, bool dark) const;
};

}  // namespace tw
