#pragma once

#include <vector>

#include "model/frame.hpp"
#include "model/screen.hpp"

// The contact and adjacency predicates of the layout-apply geometry. Every
// drafting and validation step compares edge coordinates with the one
// tolerance below, so that they all agree on what touches and what overlaps.
namespace tw::ApplyLayout {

// 1e-9 pt, or eight units in the last place of the larger magnitude once that
// exceeds it (from 1,048,576 pt up); 1e-9 for zero, subnormal, infinite or NaN.
double geometryTolerance(double a, double b);

// |a − b| within the tolerance.
bool nearlyEqual(double a, double b);

// The interval lower…upper has length beyond the tolerance; false for equal,
// reversed or NaN bounds.
bool positiveInterval(double lower, double upper);

// The frames share a piece of edge of positive length. Corners do not touch;
// overlapping frames touch only when an edge also coincides.
bool touches(const Frame& a, const Frame& b);

// The frames touch along at least `fraction` of the shorter extent along the
// touching edge (heights side by side, widths stacked). Fraction 0 is `touches`.
bool usableContact(const Frame& a, const Frame& b, double fraction);

// The contact used between Macs: the frames touch and the planner finds a pair
// of anchors, in effect coinciding edges sharing more than one point.
bool inContact(const Frame& a, const Frame& b);

// The two frames overlap by more than the geometry tolerance on both axes;
// frames that share an edge do not overlap.
bool overlapsBeyondTolerance(const Frame& a, const Frame& b);

// Whether screen `i` touches (resp. is in contact with) any screen of
// `others`, stopping at the first that does.
bool touchesAny(int i, const std::vector<int>& others, const std::vector<Screen>& screens);
bool inContactWithAny(int i, const std::vector<int>& others, const std::vector<Screen>& screens);

}  // namespace tw::ApplyLayout
