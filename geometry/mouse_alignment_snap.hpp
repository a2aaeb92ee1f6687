#pragma once

#include <optional>
#include <vector>

#include "model/frame.hpp"

// Makes touching screens flush while they are dragged with the pointer: the
// tops, middles or bottoms of two side-by-side screens level, or the left
// edges, centres or right edges of two stacked screens in line. A shift is a
// `Size` whose `width` is dx and `height` dy; one of them is always 0.
namespace tw::MouseAlignmentSnap {

// The smallest shift of all `moving` frames together that brings a line of a
// moving frame onto the like line of a target it touches, keeps that contact,
// and pushes no moving frame into an obstacle. Lines within `tolerance` count;
// the first of equally short shifts wins, and 0 (already flush) beats all.
// None for an empty `moving`, a negative or non-finite tolerance, or nothing
// in reach.
std::optional<Size> candidate(const std::vector<Frame>& moving, const std::vector<Frame>& targets,
                              const std::vector<Frame>& obstacles, double tolerance);

// `candidate` against the single `target`, or a zero shift when there is none.
Size correction(const std::vector<Frame>& moving, const Frame& target,
                const std::vector<Frame>& obstacles, double tolerance);

}  // namespace tw::MouseAlignmentSnap
