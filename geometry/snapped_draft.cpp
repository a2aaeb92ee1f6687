#include "geometry/snapped_draft.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "base/text_order.hpp"
#include "geometry/apply_layout_move.hpp"
#include "geometry/arrangement_validation.hpp"
#include "geometry/contact_rules.hpp"
#include "geometry/draft_recovery.hpp"
#include "geometry/nearest_free_placement.hpp"
#include "geometry/screen_order.hpp"
#include "geometry/move_together_error.hpp"

namespace tw::ApplyLayout {
namespace {

constexpr char kNoAttachment[] = "기존 배치를 유지하며 화면을 붙일 수 없습니다.";

// Every order of attaching the groups is a branch, so the whole call shares
// one step budget whatever the number of groups.
constexpr int kSnapSearchSteps = 4096;

using Group = std::vector<int>;

// The baseline frame of each screen key; of a key listed twice, the first.
std::map<std::string, Frame> baselineFrames(const std::vector<Screen>& baseline) {
  std::map<std::string, Frame> frames;
  for (const Screen& screen : baseline) frames.emplace(screen.id(), screen.frame);
  return frames;
}

bool unchangedSinceBaseline(const Screen& screen, const std::map<std::string, Frame>& baseline) {
  const auto it = baseline.find(screen.id());
  return it != baseline.end() && it->second == screen.frame;
}

// Macs of which some screen, connected or not, runs without a helper.
std::set<std::string> helperlessDevices(const std::vector<Screen>& screens) {
  std::set<std::string> devices;
  for (const Screen& screen : screens) {
    if (!screen.helperAvailable) devices.insert(screen.device);
  }
  return devices;
}

// A helperless Mac cannot change its own arrangement: each of its screens
// must sit within one point of where the Mac itself has it relative to the
// first of them in screen order, disconnected ones included.
Expected<void, QuorvaneError> helperlessMacsHoldTogether(const std::vector<Screen>& screens,
                                                         const std::set<std::string>& helperless) {
  for (const std::string& device : helperless) {
    Group own;
    for (int i = 0; i < static_cast<int>(screens.size()); ++i) {
      if (screens[i].device == device) own.push_back(i);
    }
    own = sorted(std::move(own), screens);
    const Screen& reference = screens[own.front()];
    for (int i : own) {
      const Screen& s = screens[i];
      const double driftX = (s.frame.x - reference.frame.x) - (s.localFrame.x - reference.localFrame.x);
      const double driftY = (s.frame.y - reference.frame.y) - (s.localFrame.y - reference.localFrame.y);
      // Written so that a NaN drift fails: it cannot show the screens together.
      if (!(std::abs(driftX) <= 1 && std::abs(driftY) <= 1)) {
        return Unexpected{mustMoveTogetherError(s.macName)};
      }
    }
  }
  return {};
}

// Two connected screens hang together when they touch within one Mac or are
// in contact across Macs; a helperless Mac's screens hang together anyway.
bool hangTogether(const Screen& v, const Screen& u, const std::set<std::string>& helperless) {
  if (touches(v.frame, u.frame)) return v.device == u.device || inContact(v.frame, u.frame);
  return v.device == u.device && helperless.contains(v.device);
}

// The blocks that move as one, each in screen order: connected screens that
// hang together, plus the disconnected screens of their helperless Macs.
std::vector<Group> contactGroups(const std::vector<Screen>& screens, const std::set<std::string>& helperless) {
  Group candidates;
  for (int i = 0; i < static_cast<int>(screens.size()); ++i) {
    if (screens[i].isConnected()) candidates.push_back(i);
  }
  candidates = sorted(std::move(candidates), screens);

  std::vector<bool> grouped(candidates.size(), false);
  std::vector<Group> groups;
  for (size_t start = 0; start < candidates.size(); ++start) {
    if (grouped[start]) continue;
    grouped[start] = true;
    Group group{candidates[start]};
    std::vector<size_t> stack{start};
    while (!stack.empty()) {
      const Screen& v = screens[candidates[stack.back()]];
      stack.pop_back();
      for (size_t u = 0; u < candidates.size(); ++u) {
        if (grouped[u] || !hangTogether(v, screens[candidates[u]], helperless)) continue;
        grouped[u] = true;
        group.push_back(candidates[u]);
        stack.push_back(u);
      }
    }
    std::set<std::string> groupHelperless;
    for (int i : group) {
      if (helperless.contains(screens[i].device)) groupHelperless.insert(screens[i].device);
    }
    for (int i = 0; i < static_cast<int>(screens.size()); ++i) {
      if (!screens[i].isConnected() && groupHelperless.contains(screens[i].device)) group.push_back(i);
    }
    groups.push_back(sorted(std::move(group), screens));
  }
  return groups;
}

// The group that stays in place comes first: most connected screens, then
// most screens where the baseline had them, then the anchor Mac's, then the
// smallest screen order key of its first screen.
void rankGroups(std::vector<Group>& groups, const std::vector<Screen>& screens,
                const std::map<std::string, Frame>& baseline, const std::optional<std::string>& anchorDevice) {
  struct Rank {
    int connected = 0;
    int unchanged = 0;
    bool anchored = false;
    std::string firstKey;
  };
  std::vector<Rank> ranks;
  for (const Group& group : groups) {
    Rank rank;
    for (int i : group) {
      rank.connected += screens[i].isConnected() ? 1 : 0;
      rank.unchanged += unchangedSinceBaseline(screens[i], baseline) ? 1 : 0;
      rank.anchored = rank.anchored || (anchorDevice && screens[i].device == *anchorDevice);
    }
    rank.firstKey = textOrderKey(screenOrderKey(screens[group.front()]));
    ranks.push_back(std::move(rank));
  }
  std::vector<size_t> order(groups.size());
  for (size_t n = 0; n < order.size(); ++n) order[n] = n;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const Rank& p = ranks[a];
    const Rank& q = ranks[b];
    const auto standing = [](const Rank& r) { return std::tuple(-r.connected, -r.unchanged, !r.anchored); };
    if (standing(p) != standing(q)) return standing(p) < standing(q);
    return p.firstKey < q.firstKey;  // text order keys compare bytewise
  });
  std::vector<Group> ranked;
  for (size_t n : order) ranked.push_back(std::move(groups[n]));
  groups = std::move(ranked);
}

// A depth-first search that attaches the remaining groups one at a time to
// the screens placed so far, trying every order and every candidate place.
class SnapSearch {
 public:
  explicit SnapSearch(Group unplaced) : unplaced_(std::move(unplaced)) {}

  std::optional<std::vector<Screen>> run(const std::vector<Group>& remaining, const Group& placed,
                                         const std::vector<Screen>& screens) {
    // A Mac with nothing left to place must hold natively. Those finished
    // from the start never move, so one look settles them for every branch.
    std::set<std::string> pending;
    for (const Group& group : remaining) {
      for (int i : group) pending.insert(screens[i].device);
    }
    std::set<std::string> finished;
    for (const Screen& screen : screens) {
      if (!pending.contains(screen.device)) finished.insert(screen.device);
    }
    for (const std::string& device : finished) {
      if (!holdsNatively(device, screens, {})) return std::nullopt;
    }
    return search(remaining, placed, screens);
  }

 private:
  std::optional<std::vector<Screen>> search(const std::vector<Group>& remaining, const Group& placed,
                                            const std::vector<Screen>& screens) {
    if (budget_ < 1) return std::nullopt;
    --budget_;
    if (remaining.empty()) {
      if (validate(screens)) return screens;
      return std::nullopt;
    }
    const std::vector<std::vector<std::string>> finishing = finishingDevices(remaining, screens);
    std::set<std::tuple<size_t, double, double>> tried;
    for (const auto& [n, move] : candidates(remaining, placed, screens)) {
      // Offsets from nearest are finite, and 0 and −0 count as one offset.
      if (!tried.emplace(n, move.dx + 0.0, move.dy + 0.0).second) continue;
      // The binding is captured through a named reference, which clang 14 needs.
      const auto holds = [&, &move = move](const std::string& device) { return holdsNatively(device, screens, move); };
      if (!std::all_of(finishing[n].begin(), finishing[n].end(), holds)) continue;

      std::vector<Screen> copy = screens;
      translate(move, copy);
      std::vector<Group> rest = remaining;
      rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(n));
      Group placedWithGroup = placed;
      placedWithGroup.insert(placedWithGroup.end(), remaining[n].begin(), remaining[n].end());
      if (auto found = search(rest, placedWithGroup, copy)) return found;
      // Once the budget is spent every further branch fails at once.
      if (budget_ < 1) return std::nullopt;
    }
    return std::nullopt;
  }

  // Every place where some remaining group touches the placed screens without
  // covering them or an unplaced screen, best first by `precedes`.
  std::vector<std::pair<size_t, Move>> candidates(const std::vector<Group>& remaining, const Group& placed,
                                                  const std::vector<Screen>& screens) const {
    Group obstacles = placed;
    obstacles.insert(obstacles.end(), unplaced_.begin(), unplaced_.end());
    std::vector<std::pair<size_t, Move>> pairs;
    for (size_t n = 0; n < remaining.size(); ++n) {
      NearestOptions options;
      options.liveContactsOnly = true;
      options.contactIndexes = placed;
      options.collect = [&pairs, n](const Move& move) { pairs.emplace_back(n, move); };
      nearest(remaining[n], obstacles, screens, options);
    }
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto& a, const auto& b) { return precedes(a.second, b.second); });
    return pairs;
  }

  // For each remaining group, the Macs that placing it finishes: those with
  // a screen in it and none in another remaining group. Macs finished before
  // passed their check then and do not move again.
  static std::vector<std::vector<std::string>> finishingDevices(const std::vector<Group>& remaining,
                                                                const std::vector<Screen>& screens) {
    std::map<std::string, int> groupsOfDevice;
    std::vector<std::set<std::string>> devices(remaining.size());
    for (size_t n = 0; n < remaining.size(); ++n) {
      for (int i : remaining[n]) devices[n].insert(screens[i].device);
      for (const std::string& device : devices[n]) ++groupsOfDevice[device];
    }
    std::vector<std::vector<std::string>> finishing(remaining.size());
    for (size_t n = 0; n < remaining.size(); ++n) {
      for (const std::string& device : devices[n]) {
        if (groupsOfDevice[device] == 1) finishing[n].push_back(device);
      }
    }
    return finishing;
  }

  // The Mac's connected screens, with those the move names shifted, pass the
  // native check.
  static bool holdsNatively(const std::string& device, const std::vector<Screen>& screens, const Move& move) {
    std::vector<Screen> own;
    for (int i = 0; i < static_cast<int>(screens.size()); ++i) {
      if (screens[i].device != device || !screens[i].isConnected()) continue;
      own.push_back(screens[i]);
      if (std::find(move.indexes.begin(), move.indexes.end(), i) != move.indexes.end()) {
        own.back().frame = own.back().frame.offset(move.dx, move.dy);
      }
    }
    return validateDevice(own, /*requireContact=*/true).hasValue();
  }

  const Group unplaced_;
  int budget_ = kSnapSearchSteps;
};

}  // namespace

Expected<std::vector<Screen>, QuorvaneError> snappedDraft(std::vector<Screen> draft,
                                                          const std::vector<Screen>& baseline,
                                                          const std::optional<std::string>& anchorDevice) {
  if (draft.empty()) return draft;
  const std::map<std::string, Frame> frames = baselineFrames(baseline);

  std::set<std::string> changed;
  for (const Screen& screen : draft) {
    if (!unchangedSinceBaseline(screen, frames)) changed.insert(screen.id());
  }
  // The recovery only steers: its refusal leaves the draft as it was.
  if (auto recovered = recoveredDraft(draft, changed)) draft = std::move(*recovered);

  if (auto rectangles = validateDraftRectangles(draft); !rectangles) return Unexpected{rectangles.error()};
  const std::set<std::string> helperless = helperlessDevices(draft);
  if (auto together = helperlessMacsHoldTogether(draft, helperless); !together) return Unexpected{together.error()};
  if (validate(draft)) return draft;

  std::vector<Group> groups = contactGroups(draft, helperless);
  if (groups.empty()) return Unexpected{QuorvaneError(kNoAttachment)};
  rankGroups(groups, draft, frames, anchorDevice);

  std::vector<bool> inGroup(draft.size(), false);
  for (const Group& group : groups) {
    for (int i : group) inGroup[i] = true;
  }
  Group unplaced;
  for (int i = 0; i < static_cast<int>(draft.size()); ++i) {
    if (!inGroup[i]) unplaced.push_back(i);
  }

  const Group anchorGroup = groups.front();
  groups.erase(groups.begin());
  SnapSearch search(std::move(unplaced));
  if (auto found = search.run(groups, anchorGroup, draft)) return std::move(*found);
  return Unexpected{QuorvaneError(kNoAttachment)};
}

}  // namespace tw::ApplyLayout
