#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "model/frame.hpp"
#include "model/screen.hpp"

namespace tw {

// A draft split into the screens that move together and all the others, both
// in draft order: the geometry pairs the frames it returns with `indexes` by
// position, so the order must be the draft's, never the id set's.
struct DraftGroup {
  std::vector<size_t> indexes;  // positions of the moving screens in the draft
  std::vector<Frame> moving;
  std::vector<Frame> fixed;

  static DraftGroup of(const std::vector<Screen>& draft, const std::set<std::string>& ids);

  // Writes `frames` into the moving screens of `draft`, pairing by position
  // and stopping at the shorter of the two lists.
  void place(std::vector<Screen>& draft, const std::vector<Frame>& frames) const;

  // Every moving frame shifted by `by`.
  std::vector<Frame> shifted(Size by) const;
};

}  // namespace tw
