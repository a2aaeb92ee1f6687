#pragma once

#include <memory>
#include <optional>

#include "base/expected.hpp"

class QQuickItem;

namespace tw {

class MonitorControls;
class QmlViewLoader;
namespace platform {
class Appearance;
}

// The controls view over the controls model: a brightness slider per
// display, the rotation menu, the display-off buttons, the model's error
// line and the footer. It keeps no state of its own and turns every action
// into a call on the model.
namespace MonitorMenuContent {

enum class ColorScheme { light, dark };

// The content width in points, and the highest the list grows before it scrolls.
inline constexpr double width = 340;
inline constexpr double listHeightLimit = 380;

// The view's root item at its fitting size, in `scheme` (none: the system's,
// from `appearance`). `standalone` wraps it in a glass tile of the same size
// with corners of 22. `controls` must outlive the item, which must not
// outlive `loader`.
Expected<std::unique_ptr<QQuickItem>> make(QmlViewLoader& loader, MonitorControls& controls,
                                           std::optional<ColorScheme> scheme, bool standalone,
                                           platform::Appearance& appearance);
Expected<std::unique_ptr<QQuickItem>> make(QmlViewLoader& loader, MonitorControls& controls,
                                           std::optional<ColorScheme> scheme = std::nullopt, bool standalone = false);

}  // namespace MonitorMenuContent

}  // namespace tw
