#pragma once

#include <string>

#include "model/frame.hpp"
#include "routing/native/routing_native_input.hpp"

namespace tw {

// Which presses start a window drag: a press on the title strip of a
// standard window that may be moved, either on the window itself or on its
// title text, to the right of the window buttons and clear of the right
// edge. The close button tells where the title strip is, so a window whose
// close button sits elsewhere, or is of an unusual size, is left alone.
namespace RoutingNativeTitlebarPolicy {

// `role` is the pressed element's; `isWindowHit` and `isTitleElement` say
// whether it is the window itself or the window's title element.
bool accepts(RoutingNativePoint point, const Frame& frame, const Frame& closeButton, const std::string& role,
             bool isWindowHit, bool isTitleElement, bool standard, bool fullscreen, bool minimized,
             bool positionSettable);

}  // namespace RoutingNativeTitlebarPolicy

}  // namespace tw
