#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/frame.hpp"
#include "model/screen.hpp"

namespace tw {

// How one screen (the child) sits against an edge of another (the parent):
// the parent's edge, and one point of the shared edge as a fraction of each
// screen's extent along it. Replayed on screens that moved or changed size,
// it keeps the child on the same side at the same relative place.
struct EdgeAttachment {
  std::string edge;     // the parent's edge: "left", "right", "top" or "bottom"
  double parentOffset;  // the point along the parent's edge, 0 at its minimum end
  double childOffset;   // the same point along the child's edge

  friend bool operator==(const EdgeAttachment&, const EdgeAttachment&) = default;

  // The attachment of two finite frames of positive size that touch along an
  // edge; aligned starts, ends or centres (within half a point) snap to 0, 1
  // or 0.5, otherwise the point is the middle of the shared stretch.
  static std::optional<EdgeAttachment> between(const Frame& parent, const Frame& child);

  // A frame of the child's size against the parent at this attachment, its
  // position along the edge rounded to a whole point (halves away from zero).
  Frame placing(const Frame& child, const Frame& parent) const;

  // Places along the parent's edge where the child keeps the most overlap with
  // it, nearest the plain placement first, clear of the obstacles; the plain
  // placement last, even where it overlaps one.
  std::vector<Frame> sliding(const Frame& child, const Frame& parent, const std::vector<Frame>& obstacles) const;

  // Candidate frames for each movable screen that has a saved frame (keyed
  // by physical identifier), from its saved attachment to every other saved
  // screen: against that screen where it is here, otherwise against the
  // unmoved external monitors, the nearest to the saved place first.
  static std::map<std::string, std::vector<Frame>> laptopTargets(const std::vector<Screen>& screens,
                                                                 const std::map<std::string, Frame>& saved,
                                                                 const std::set<std::string>& movable);

  // The live screens, each keeping its new size, repositioned so that every
  // screen keeps the attachments it had in the reference arrangement: the
  // first external (or the anchor Mac's main display) keeps its reference
  // place and the others are attached outwards from it. None when the lists
  // do not describe the same screens, nothing changed size (unless
  // `allowSameSize`), a screen cannot be placed without overlap, an
  // attachment no longer holds, or the result is not a valid arrangement.
  static std::optional<std::vector<Screen>> resizedExact(const std::vector<Screen>& screens,
                                                         const std::vector<Screen>& reference,
                                                         const std::optional<std::string>& anchorDevice,
                                                         bool allowSameSize);

  // `resizedExact`, or failing that the same after rebasing a helperless
  // laptop (its built-in panel resized, its one external monitor not) on that
  // monitor through the laptop's own local arrangement, when attachments
  // between other screens still hold within a point. The reference is only read.
  static std::optional<std::vector<Screen>> resized(const std::vector<Screen>& screens,
                                                    const std::vector<Screen>& reference,
                                                    const std::optional<std::string>& anchorDevice,
                                                    bool allowSameSize);
};

}  // namespace tw
