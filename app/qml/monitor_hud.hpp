#pragma once

#include <memory>

#include "app/qml/monitor_hud_content.hpp"
#include "base/expected.hpp"

class QQuickItem;

namespace tw {

class QmlViewLoader;
namespace platform {
class Appearance;
}

// The floating HUD that shows each change of a display's brightness or
// speaker volume.
class MonitorHUD {
 public:
  using Content = MonitorHUDContent;

  // The tile's size in points.
  static constexpr double width = 292;
  static constexpr double height = 64;

  // The HUD's view, always in the dark scheme: the glass tile with the
  // content's title, icons and progress bar, redrawn by itself whenever
  // `content` changes. Reduce Motion and Reduce Transparency are taken from
  // `appearance` now; the owner may set the item's `reduceMotion` and
  // `reduceTransparency` again later. `content` must outlive the item, which
  // must not outlive `loader`. Takes no mouse input.
  static Expected<std::unique_ptr<QQuickItem>> makeView(QmlViewLoader& loader, Content& content,
                                                        platform::Appearance& appearance);
  static Expected<std::unique_ptr<QQuickItem>> makeView(QmlViewLoader& loader, Content& content);
};

}  // namespace tw
