#include "controller/desk/coordinator_draft.hpp"

#include <algorithm>

#include "controller/desk/shared_name_merge.hpp"
#include "controller/model/quorvane_model.hpp"

namespace tw {
namespace {

constexpr char kDraftPositionConflict[] = "다른 Mac에서 같은 화면 위치가 변경되었습니다. 편집을 확인해 주세요.";

const Screen* draftScreenNamed(const std::vector<Screen>& list, const std::string& physicalID) {
  for (const auto& screen : list) {
    if (screen.physicalID == physicalID) return &screen;
  }
  return nullptr;
}

bool draftSamePosition(const Screen& a, const Screen& b) { return a.frame.x == b.frame.x && a.frame.y == b.frame.y; }

std::vector<Screen> draftJoined(std::vector<Screen> first, const std::vector<Screen>& rest) {
  first.insert(first.end(), rest.begin(), rest.end());
  return first;
}

}  // namespace

CoordinatorDraft CoordinatorDraft::of(const QuorvaneModel& model) {
  return CoordinatorDraft{
      .screens = model.screens,
      .names = model.aliases,
      .baselineScreens = model.baseline,
      .baselineNames = model.baselineAliases,
      .deferredDrafts = model.deferredEdits(),
      .deferredBaselines = model.deferredBaseline(),
      .wasDirty = model.dirty,
  };
}

void CoordinatorDraft::restore(QuorvaneModel& model) const {
  model.screens = screens;
  model.aliases = names;
  model.updateDirty();
}

void CoordinatorDraft::merge(QuorvaneModel& model) const {
  if (!wasDirty) return;
  model.rebaseEditor(draftJoined(screens, deferredDrafts), draftJoined(baselineScreens, deferredBaselines),
                     model.baseline);
  auto positions = overlaidPositions(screens, baselineScreens, model.screens, model.baseline);
  if (positions.conflict) {
    model.sharedEditConflict = true;
    model.error = std::string(kDraftPositionConflict);
  }
  model.screens = std::move(positions.screens);
  auto overlay = SharedNameMerge::of(baselineNames, names, model.aliases);
  if (overlay.conflict) model.sharedEditConflict = true;
  model.aliases = std::move(overlay.names);
  model.updateDirty();
}

CoordinatorDraft::Positions CoordinatorDraft::overlaidPositions(const std::vector<Screen>& draft,
                                                                const std::vector<Screen>& oldBase,
                                                                std::vector<Screen> current,
                                                                const std::vector<Screen>& newBase) {
  Positions result;
  for (const auto& edited : draft) {
    const Screen* before = draftScreenNamed(oldBase, edited.physicalID);
    const Screen* after = draftScreenNamed(newBase, edited.physicalID);
    auto copy = std::find_if(current.begin(), current.end(),
                             [&](const Screen& screen) { return screen.physicalID == edited.physicalID; });
    if (!before || !after || copy == current.end()) continue;
    if (draftSamePosition(edited, *before)) continue;
    if (!draftSamePosition(*after, edited) && !draftSamePosition(*after, *before)) result.conflict = true;
    copy->frame.x = edited.frame.x;
    copy->frame.y = edited.frame.y;
  }
  result.screens = std::move(current);
  return result;
}

}  // namespace tw
