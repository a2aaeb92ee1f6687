#pragma once

#include <array>
#include <optional>
#include <string>

#include "app/power/mac_power_settings_draft.hpp"
#include "model/anchor.hpp"
#include "model/frame.hpp"

namespace tw {

// The knob of a timeline handle: a triangle with its three corners rounded.
// The outline is plain geometry, so the view that paints it and the tests
// read the same numbers.
struct MacPowerTimelineWedge {
  // One rounded corner: the straight edge runs up to `from`, then an arc of
  // `radius` about `center` turns to `to`. Angles are in degrees, 0 pointing
  // right and growing counter-clockwise on screen (towards smaller y), the
  // convention of the painting library's arcs.
  struct Corner {
    Point corner;
    Point from;
    Point to;
    Point center;
    double radius = 0;
    double startAngle = 0;
    double sweep = 0;  // the short way round, never more than 180
  };
  // Empty for a rectangle with no area; otherwise the outline starts at
  // `start`, goes round the corners in order and closes back to `start`.
  struct Outline {
    Point start;
    std::array<Corner, 3> corners;
  };

  // The radius of every corner for a rectangle of this size.
  static double cornerRadius(double width, double height);

  // True: the base along the top, the apex at the bottom centre.
  bool pointsDown = true;

  std::optional<Outline> path(const Frame& rect) const;
};

// The vertical measures of a handle's hit area around the rail, in points.
struct MacPowerHandleHitArea {
  static constexpr double height = 50;
  // The distance of the hit area's centre from the rail line: the upper
  // handle above it, the lower one below.
  static constexpr double centerOffset(bool upper) { return upper ? -27 : 27; }
};

// Where the lock mark stands on the timeline and where the pointer rests on it.
struct MacPowerLockHoverLayout {
  // The timeline's side inset and the half width of the label column that
  // stands at the far end when the lock falls after the timed hours.
  static constexpr double sideInset = 80;
  static constexpr double columnInset = 34;

  // The mark's centre on a timeline `containerWidth` wide whose timed part
  // is `timeWidth`; `deadlinePosition` is the lock's time position (0 =
  // now), clamped to the timed part; a value that is not a number counts as
  // below it. Mirrored by formula: the timeline itself never mirrors.
  static Point anchor(double containerWidth, double timeWidth, double deadlinePosition, bool mirrored, bool beyond);
  // The rectangle in which the pointer rests on the mark at `anchor`.
  static Frame hitRect(Point anchor, bool beyond);
};

// What the lock indicator shows for one draft: pure values, so that the
// view only binds them.
struct MacPowerLockIndicatorContent {
  // The bubble's half width limit from the timeline's ends.
  static constexpr double bubbleInset = 64;

  bool drawn = false;   // available and a lock moment exists
  bool beyond = false;  // the lock falls after the timed hours
  int64_t lock = 0;     // seconds, 0 when there is none
  Point anchor;
  bool bubbleShown = false;
  Point bubbleCenter;
  std::string title;     // "Lock Mac"
  std::string duration;  // the lock's time as the page says it
  std::string accessibilityValue;

  static MacPowerLockIndicatorContent make(const MacPowerSettingsDraft& state, double containerWidth,
                                           double timeWidth, double deadlinePosition, bool mirrored,
                                           bool available, bool hovered);

  // The bubble's centre for a mark at `anchorX`: kept 64 points from the
  // left end, then from the right one (which wins on a narrow timeline);
  // below the rail when the screen saver is strictly nearer to the lock
  // than the display off, above it otherwise. An absent time is infinitely
  // far.
  static Point bubbleCenterFor(double anchorX, double containerWidth, const MacPowerSettingsDraft& state);
};

}  // namespace tw
