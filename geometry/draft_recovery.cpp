#include "geometry/draft_recovery.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "geometry/apply_layout_move.hpp"
#include "geometry/arrangement_validation.hpp"
#include "geometry/external_preserving_placement.hpp"
#include "geometry/nearest_free_placement.hpp"
#include "geometry/screen_order.hpp"

namespace tw::ApplyLayout {
namespace {

constexpr char kNoPlace[] = "이 Mac의 화면을 연결할 수 있는 위치가 없습니다.";

bool holdsPerMac(const std::vector<Screen>& screens) {
  return validateNativeDraft(screens, /*editableOnly=*/true).hasValue();
}

// The dragged screens that may move as one: connected, all of one Mac, and
// that Mac runs a helper. None when the drag does not qualify.
std::optional<std::vector<int>> draggedGroup(const std::vector<Screen>& draft, const std::set<std::string>& movingIDs) {
  std::vector<int> dragged;
  for (int i = 0; i < static_cast<int>(draft.size()); ++i) {
    if (draft[i].isConnected() && movingIDs.contains(draft[i].id())) dragged.push_back(i);
  }
  dragged = sorted(std::move(dragged), draft);
  if (dragged.empty()) return std::nullopt;
  const std::string& device = draft[dragged.front()].device;
  for (int i : dragged) {
    if (!draft[i].helperAvailable || draft[i].device != device) return std::nullopt;
  }
  return dragged;
}

}  // namespace

Expected<std::vector<Screen>, QuorvaneError> recoveredDraft(std::vector<Screen> draft,
                                                            const std::set<std::string>& movingIDs) {
  if (auto rectangles = validateDraftRectangles(draft); !rectangles) return Unexpected{rectangles.error()};
  if (holdsPerMac(draft)) return draft;
  if (auto kept = keepingExternals(draft, {}, {}, /*requireConnectedDesk=*/false)) return std::move(*kept);

  const auto dragged = draggedGroup(draft, movingIDs);
  if (!dragged) return Unexpected{QuorvaneError(kNoPlace)};
  const std::string& device = draft[dragged->front()].device;
  std::vector<int> others;
  std::vector<int> ownMac;
  for (int i = 0; i < static_cast<int>(draft.size()); ++i) {
    if (std::find(dragged->begin(), dragged->end(), i) != dragged->end()) continue;
    others.push_back(i);
    if (draft[i].isConnected() && draft[i].device == device) ownMac.push_back(i);
  }

  // Every accepted place is collected and tried best first: the nearest one
  // may still break the Mac's own arrangement.
  std::vector<Move> moves;
  NearestOptions options;
  options.liveContactsOnly = true;
  options.contactIndexes = ownMac;
  options.minimumContactFraction = 1.0;
  options.centeredContacts = true;
  options.collect = [&moves](const Move& move) { moves.push_back(move); };
  nearest(*dragged, others, draft, options);
  std::stable_sort(moves.begin(), moves.end(), precedes);
  for (const Move& move : moves) {
    std::vector<Screen> copy = draft;
    translate(move, copy);
    if (holdsPerMac(copy)) return copy;
  }
  return Unexpected{QuorvaneError(kNoPlace)};
}

}  // namespace tw::ApplyLayout
