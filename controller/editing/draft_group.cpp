#include "controller/editing/draft_group.hpp"

#include <algorithm>

namespace tw {

DraftGroup DraftGroup::of(const std::vector<Screen>& draft, const std::set<std::string>& ids) {
  DraftGroup group;
  for (size_t i = 0; i < draft.size(); ++i) {
    if (ids.contains(draft[i].id())) {
      group.indexes.push_back(i);
      group.moving.push_back(draft[i].frame);
    } else {
      group.fixed.push_back(draft[i].frame);
    }
  }
  return group;
}

void DraftGroup::place(std::vector<Screen>& draft, const std::vector<Frame>& frames) const {
  const size_t count = std::min(indexes.size(), frames.size());
  for (size_t i = 0; i < count; ++i) draft[indexes[i]].frame = frames[i];
}

std::vector<Frame> DraftGroup::shifted(Size by) const {
  std::vector<Frame> out;
  out.reserve(moving.size());
  for (const auto& frame : moving) out.push_back(frame.offset(by.width, by.height));
  return out;
}

}  // namespace tw
