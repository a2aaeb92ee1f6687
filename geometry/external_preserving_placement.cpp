#include "geometry/external_preserving_placement.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "geometry/apply_layout_move.hpp"
#include "geometry/arrangement_validation.hpp"
#include "geometry/contact_rules.hpp"
#include "geometry/display_priority.hpp"
#include "geometry/nearest_free_placement.hpp"
#include "geometry/screen_order.hpp"

namespace tw::ApplyLayout {
namespace {

constexpr const char* kNoPlacement = "외장 모니터 위치를 유지하는 배치를 찾지 못했습니다.";

// Every order of placing the moving screens is a branch, so the whole search
// shares one step budget whatever the number of screens.
constexpr int kPlacementSearchSteps = 4096;

using Offset = std::pair<double, double>;

// A depth-first search that places the moving screens one at a time beside
// those already placed, trying every order and every candidate place.
class ExternalPreservingSearch {
 public:
  ExternalPreservingSearch(const std::map<std::string, std::vector<Frame>>& preferred, bool requireConnectedDesk)
      : preferred_(preferred), requireConnectedDesk_(requireConnectedDesk) {}

  std::optional<std::vector<Screen>> search(const std::vector<int>& remaining, const std::vector<int>& placed,
                                            const std::vector<Screen>& screens) {
    if (budget_ <= 0) return std::nullopt;
    --budget_;
    if (remaining.empty()) {
      if (passes(screens)) return screens;
      return std::nullopt;
    }
    for (size_t next = 0; next < remaining.size(); ++next) {
      const int b = remaining[next];
      std::vector<int> rest = remaining;
      rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(next));
      std::vector<int> placedWithB = placed;
      placedWithB.push_back(b);

      std::vector<Offset> tried;
      for (const Offset& offset : offsets(b, placed, screens)) {
        if (std::find(tried.begin(), tried.end(), offset) != tried.end()) continue;
        tried.push_back(offset);
        const Frame shifted = screens[b].frame.offset(offset.first, offset.second);
        if (overlapsAny(shifted, placed, screens)) continue;
        std::vector<Screen> copy = screens;
        copy[b].frame = shifted;
        if (auto found = search(rest, placedWithB, copy)) return found;
        // Once the budget is spent every further branch fails at once.
        if (budget_ <= 0) return std::nullopt;
      }
    }
    return std::nullopt;
  }

 private:
  bool passes(const std::vector<Screen>& screens) const {
    if (requireConnectedDesk_) return validate(screens).hasValue();
    return validateNativeDraft(screens, /*editableOnly=*/true).hasValue();
  }

  // The preferred places first, in their order, then the nearest centred
  // places beside the anchors, best first.
  std::vector<Offset> offsets(int b, const std::vector<int>& placed, const std::vector<Screen>& screens) const {
    std::vector<Offset> result;
    const Frame& frame = screens[b].frame;
    if (auto it = preferred_.find(screens[b].id()); it != preferred_.end()) {
      for (const Frame& f : it->second) result.emplace_back(f.x - frame.x, f.y - frame.y);
    }
    std::vector<Move> moves;
    NearestOptions options;
    options.contactIndexes = anchors(b, placed, screens);
    options.minimumContactFraction = 1.0;
    options.centeredContacts = true;
    options.collect = [&moves](const Move& move) { moves.push_back(move); };
    nearest({b}, placed, screens, options);
    std::stable_sort(moves.begin(), moves.end(), precedes);
    for (const Move& move : moves) result.emplace_back(move.dx, move.dy);
    return result;
  }

  // A screen attaches to its own Mac's connected placed screens when there
  // are any, otherwise to any connected placed screen.
  static std::vector<int> anchors(int b, const std::vector<int>& placed, const std::vector<Screen>& screens) {
    std::vector<int> sameMac;
    std::vector<int> any;
    for (int p : placed) {
      if (!screens[p].isConnected()) continue;
      any.push_back(p);
      if (screens[p].device == screens[b].device) sameMac.push_back(p);
    }
    return sameMac.empty() ? any : sameMac;
  }

  static bool overlapsAny(const Frame& frame, const std::vector<int>& placed, const std::vector<Screen>& screens) {
    return std::any_of(placed.begin(), placed.end(),
                       [&](int p) { return overlapsBeyondTolerance(frame, screens[p].frame); });
  }

  const std::map<std::string, std::vector<Frame>>& preferred_;
  const bool requireConnectedDesk_;
  int budget_ = kPlacementSearchSteps;
};

bool movesFreely(const Screen& screen, const std::set<std::string>& restoredUnassistedIDs) {
  if (!screen.isConnected()) return false;
  return (screen.helperAvailable && DisplayPriority::builtIn(screen)) || restoredUnassistedIDs.contains(screen.id());
}

}  // namespace

Expected<std::vector<Screen>, QuorvaneError> keepingExternals(
    std::vector<Screen> screens, const std::set<std::string>& restoredUnassistedIDs,
    const std::map<std::string, std::vector<Frame>>& preferred, bool requireConnectedDesk) {
  if (screens.size() > kMaxArrangementScreens) return Unexpected{QuorvaneError(kNoPlacement)};
  std::vector<int> moving;
  std::vector<int> fixed;
  for (int i = 0; i < static_cast<int>(screens.size()); ++i) {
    (movesFreely(screens[i], restoredUnassistedIDs) ? moving : fixed).push_back(i);
  }
  ExternalPreservingSearch search(preferred, requireConnectedDesk);
  if (auto found = search.search(sorted(moving, screens), fixed, screens)) return std::move(*found);
  return Unexpected{QuorvaneError(kNoPlacement)};
}

}  // namespace tw::ApplyLayout
