#pragma once

#include <set>
#include <string>
#include <vector>

#include "geometry/alignment_guide.hpp"
#include "model/screen.hpp"

// The alignment guides of a canvas drag. In the free mode a guide of a dragged
// screen matches any resting guide on the same axis within 5 canvas points; in
// the contact-only mode only the like lines that the contact snap would bring
// together, between screens that already touch, match.
namespace tw::AlignmentGuides {

// Six guides per screen, screens in canvas order: vertical centre, horizontal
// centre, vertical min, vertical max, horizontal min, horizontal max. The
// contact-only mode returns them all; the free mode returns the centre guides
// and the matching edge guides. Empty when no screen's id is in `movingIDs`.
// `scale` (canvas points per point) that is not positive and finite counts as 1.
std::vector<AlignmentGuide> make(const std::vector<Screen>& screens,
                                 const std::set<std::string>& movingIDs, double scale,
                                 bool contactOnly);

}  // namespace tw::AlignmentGuides
