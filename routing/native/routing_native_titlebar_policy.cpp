#include "routing/native/routing_native_titlebar_policy.hpp"

#include <algorithm>
#include <cmath>

namespace tw::RoutingNativeTitlebarPolicy {

namespace {

// The window buttons of a standard window: each 8 to 28 points square,
// within the window's top left corner.
constexpr double kButtonSideMinimum = 8;
constexpr double kButtonSideMaximum = 28;
constexpr double kButtonsLeftInset = 3;
constexpr double kButtonsRightLimit = 55;
constexpr double kButtonsTopInset = 2;
constexpr double kButtonsBottomLimit = 36;

// The part of the title strip that drags: clear of the buttons on the left
// and of the edge on the right, no lower than just below the buttons.
constexpr double kStripLeftInset = 90;
constexpr double kStripRightInset = 24;
constexpr double kStripTopInset = 3;
constexpr double kStripBelowButtons = 3;
constexpr double kStripHeightMaximum = 28;

bool sideFits(double side) { return side >= kButtonSideMinimum && side <= kButtonSideMaximum; }

}  // namespace

bool accepts(RoutingNativePoint point, const Frame& frame, const Frame& closeButton, const std::string& role,
             bool isWindowHit, bool isTitleElement, bool standard, bool fullscreen, bool minimized,
             bool positionSettable) {
  if (!standard || fullscreen || minimized || !positionSettable) return false;
  if (!RoutingNativeInputState::valid(frame) || !RoutingNativeInputState::valid(closeButton)) return false;
  if (!std::isfinite(point.x) || !std::isfinite(point.y)) return false;
  const bool onWindow = isWindowHit && role == "AXWindow";
  const bool onTitle = isTitleElement && role == "AXStaticText";
  if (!onWindow && !onTitle) return false;
  if (!sideFits(closeButton.width) || !sideFits(closeButton.height)) return false;
  if (closeButton.x < frame.x + kButtonsLeftInset || closeButton.maxX() > frame.x + kButtonsRightLimit ||
      closeButton.y < frame.y + kButtonsTopInset || closeButton.maxY() > frame.y + kButtonsBottomLimit) {
    return false;
  }
  const double stripBottom = std::min(closeButton.maxY() + kStripBelowButtons, frame.y + kStripHeightMaximum);
  return point.x >= frame.x + kStripLeftInset && point.x < frame.maxX() - kStripRightInset &&
         point.y >= frame.y + kStripTopInset && point.y < stripBottom;
}

}  // namespace tw::RoutingNativeTitlebarPolicy
