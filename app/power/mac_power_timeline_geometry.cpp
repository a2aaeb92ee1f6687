#include "app/power/mac_power_timeline_geometry.hpp"

#include "app/power/mac_power_timeline_canvas.hpp"
#include "app/power/mac_power_timeline_shapes.hpp"

namespace tw {

MacPowerTimelineGeometry::MacPowerTimelineGeometry(double width, bool rightToLeft)
    : width(width), rightToLeft(rightToLeft) {}

double MacPowerTimelineGeometry::viewport() const {
  // A width that is not a number lays out as the narrowest row.
  const double length = width - 2 * sideInset;
  return length > 1 ? length : 1;
}

double MacPowerTimelineGeometry::timedWidth() const { return MacPowerTimelineCanvas::timedWidth(viewport()); }

double MacPowerTimelineGeometry::scale() const { return MacPowerTimelineCanvas::scale(viewport()); }

double MacPowerTimelineGeometry::drawnX(double position) const {
  return rightToLeft ? width - sideInset - position : position + sideInset;
}

Frame MacPowerTimelineGeometry::lockHitRect(double lockPosition) const {
  const Point anchor = MacPowerLockHoverLayout::anchor(width, timedWidth(), lockPosition, rightToLeft, false);
  return MacPowerLockHoverLayout::hitRect(anchor, false);
}

}  // namespace tw
