// A drag of screens on the canvas, from its first pointer update to its
// release. The canvas never changes frames itself: it forwards the gesture
// here, and every frame it draws comes from the draft written below.

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "controller/settings/display_settings_model.hpp"
#include "controller/editing/draft_group.hpp"
#include "controller/model/quorvane_model.hpp"
#include "geometry/collision_resolver.hpp"
#include "geometry/contact_alignment_options.hpp"
#include "geometry/draft_recovery.hpp"
#include "geometry/mouse_alignment_snap.hpp"
#include "geometry/placement_space.hpp"

namespace tw {
namespace {

const Screen* dragScreenWithID(const std::vector<Screen>& draft, const std::string& id) {
  const auto found = std::find_if(draft.begin(), draft.end(), [&](const Screen& screen) { return screen.id() == id; });
  return found == draft.end() ? nullptr : &*found;
}

// The draft as the placement solve sees it: the moving group in its starting
// shape, anchored at the origin, the fixed screens where they are now. Two
// updates of one drag give the same copy, so the solve runs once per drag.
std::vector<Screen> dragPlacementCopy(const std::vector<Screen>& draft, const DraftGroup& group,
                                      const std::map<std::string, Frame>& starts) {
  if (group.indexes.empty()) return draft;
  const auto anchor = starts.find(draft[group.indexes.front()].id());
  if (anchor == starts.end()) return draft;
  std::vector<Screen> copy = draft;
  for (const size_t index : group.indexes) {
    const auto start = starts.find(copy[index].id());
    if (start == starts.end()) continue;
    copy[index].frame = start->second.offset(-anchor->second.x, -anchor->second.y);
  }
  return copy;
}

}  // namespace

std::set<std::string> QuorvaneModel::movementIDs(const std::string& id) const {
  const Screen* grabbed = dragScreenWithID(screens, id);
  if (!grabbed) return {};
  std::set<std::string> group;
  bool helperless = false;
  for (const auto& screen : screens.get()) {
    if (screen.device != grabbed->device) continue;
    group.insert(screen.id());
    helperless = helperless || !screen.helperAvailable;
  }
  // A Mac without a helper cannot place its screens one by one.
  if (helperless) return group;
  return {id};
}

void QuorvaneModel::move(const std::string& id, Size translation, double scale, std::optional<Point> pointer,
                         const ControlContext& context) {
  if (displaySettings().blocksLayout() || editingLocked(context)) return;
  if (!std::isfinite(scale) || scale <= 0) return;
  if (!std::isfinite(translation.width) || !std::isfinite(translation.height)) return;
  if (!dragScreenWithID(screens, id)) return;

  clearResolutionPreview();
  layoutAnimationDuration = std::nullopt;
  ++revision;

  if (dragStart.empty()) {
    cancelContactRecovery();
    contactDrag.reset();
    alignmentCandidate.reset();
    dragTranslation = Size{};
    for (const auto& screen : screens.get()) dragStart.insert_or_assign(screen.id(), screen.frame);
    draggingScreenIDs = movementIDs(id);
  }

  const DraftGroup group = DraftGroup::of(screens, draggingScreenIDs);
  releaseAlignmentAnimation = false;
  contactGuideMode = true;

  const Size previous = dragTranslation;
  dragTranslation = translation;
  dragCanvasScale = scale;

  const ContactAlignmentOptions options = ContactAlignmentOptions::selected().canvas(scale);
  int64_t grabbedMember = 0;
  for (size_t i = 0; i < group.indexes.size(); ++i) {
    if (screens->at(group.indexes[i]).id() == id) grabbedMember = static_cast<int64_t>(i);
  }
  const Size delta{(translation.width - previous.width) / scale, (translation.height - previous.height) / scale};
  const std::vector<Frame> moved = contactDrag.move(group.moving, delta, group.fixed, options, pointer, grabbedMember);
  screens.modify([&](std::vector<Screen>& draft) { group.place(draft, moved); });
  alignmentCandidate = MouseAlignmentSnap::candidate(moved, group.fixed, group.fixed, options.distance);

  const std::vector<Screen> copy = dragPlacementCopy(screens, group, dragStart);
  if (!dragPlacementFeedback || dragPlacementFeedback->screens != copy ||
      dragPlacementFeedback->ids != draggingScreenIDs.get()) {
    auto edges = PlacementSpace::solve(copy, draggingScreenIDs).edges;
    dragPlacementFeedback = DragPlacementFeedback{copy, draggingScreenIDs, std::move(edges)};
  }
  updatePlacementGlow(dragPlacementFeedback->edges);

  selection = id;
  updateDirty();
  showMovementGuides(draggingScreenIDs);
  startContactRecovery();
}

void QuorvaneModel::freezeAlignmentDrag(const std::string& id, std::optional<Frame> presented,
                                        const ControlContext& context) {
  if (editingLocked(context)) return;
  if (!releaseAlignmentAnimation || !releaseAlignmentIDs.contains(id)) return;
  if (!presented || !std::isfinite(presented->x) || !std::isfinite(presented->y)) return;
  const Screen* grabbed = dragScreenWithID(screens, id);
  if (!grabbed) return;

  releaseAlignmentAnimation = false;
  layoutAnimationDuration = std::nullopt;
  ++revision;
  // The whole group stops where the canvas shows it, so nothing jumps under
  // the pointer.
  const double dx = presented->x - grabbed->frame.x;
  const double dy = presented->y - grabbed->frame.y;
  screens.modify([&](std::vector<Screen>& draft) {
    for (auto& screen : draft) {
      if (releaseAlignmentIDs.contains(screen.id())) screen.frame = screen.frame.offset(dx, dy);
    }
  });
  releaseAlignmentIDs.clear();
  updateDirty();
}

void QuorvaneModel::endDrag() {
  if (dragStart.empty()) {
    updateDirty();
    return;
  }
  const std::set<std::string> moving = draggingScreenIDs;
  const std::map<std::string, Frame> starts = dragStart;
  const std::optional<Size> candidate = alignmentCandidate;
  error = std::nullopt;

  cancelContactRecovery();
  dragStart.clear();
  draggingScreenIDs = {};
  alignmentCandidate.reset();
  dragTranslation = Size{};
  contactDrag.reset();

  std::vector<Screen> copy = screens;
  if (candidate && *candidate != Size{}) {
    for (auto& screen : copy) {
      if (moving.contains(screen.id())) screen.frame = screen.frame.offset(candidate->width, candidate->height);
    }
  }

  std::vector<Screen> result;
  if (auto repaired = ApplyLayout::recoveredDraft(copy, moving)) {
    result = std::move(*repaired);
  } else {
    // No valid place here: the group goes back to where the drag began,
    // repaired where that is possible, with the reason.
    std::vector<Screen> back = screens;
    for (auto& screen : back) {
      const auto start = starts.find(screen.id());
      if (moving.contains(screen.id()) && start != starts.end()) screen.frame = start->second;
    }
    auto again = ApplyLayout::recoveredDraft(back, moving);
    result = again ? std::move(*again) : std::move(back);
    error = repaired.error().message;
  }

  std::set<std::string> changed;
  const size_t count = std::min(result.size(), screens->size());
  for (size_t i = 0; i < count; ++i) {
    if (result[i].frame != screens->at(i).frame) changed.insert(result[i].id());
  }
  if (!changed.empty()) {
    const bool animating = animationEnabled && !reduceMotion;
    const double duration = ContactAlignmentOptions::selected().affordanceDuration;
    releaseAlignmentIDs = changed;
    releaseAlignmentAnimation = animating;
    layoutAnimationDuration = animating ? std::optional(duration) : std::nullopt;
    if (animating) {
      withAnimation(AnimationHint::animated(Animation::easeOut(duration)), [&] { screens = std::move(result); });
    } else {
      screens = std::move(result);
    }
  }

  updatePlacementGlow({});
  updateDirty();
  showMovementGuides(moving);
}

void QuorvaneModel::translate(const std::string& id, double dx, double dy, const std::optional<std::string>& axis) {
  clearResolutionPreview();
  layoutAnimationDuration = std::nullopt;
  const DraftGroup group = DraftGroup::of(screens, movementIDs(id));
  std::vector<Frame> shifted = group.shifted(Size{dx, dy});
  const std::optional<std::string_view> along = axis ? std::optional<std::string_view>(*axis) : std::nullopt;
  const Size correction = CollisionResolver::correction(shifted, group.fixed, along);
  for (auto& frame : shifted) frame = frame.offset(correction.width, correction.height);
  screens.modify([&](std::vector<Screen>& draft) { group.place(draft, shifted); });
  updateDirty();
}

std::optional<std::string> QuorvaneModel::anchorDevice() const {
  const std::string wanted = coordinatorAddress.value_or("");
  for (const auto& [device, address] : addresses) {
    if (address == wanted) return device;
  }
  return std::nullopt;
}

}  // namespace tw
