#include "geometry/new_connection_repair.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <variant>

#include "geometry/apply_layout_move.hpp"
#include "geometry/arrangement_validation.hpp"
#include "geometry/connection_external_reflow.hpp"
#include "geometry/connection_group_return.hpp"
#include "geometry/contact_rules.hpp"
#include "geometry/display_priority.hpp"
#include "geometry/edge_attachment.hpp"
#include "geometry/external_layout.hpp"
#include "geometry/external_preserving_placement.hpp"
#include "geometry/nearest_free_placement.hpp"

namespace tw::ApplyLayout {
namespace {

// One call of the repair: the inputs, and what the preparation derives from
// them for the later stages.
class NewConnectionRepair {
  using Arrangement = std::vector<Screen>;
  using Repair = Expected<std::optional<Arrangement>, QuorvaneError>;
  using Targets = std::map<std::string, std::vector<Frame>>;

 public:
  NewConnectionRepair(const Arrangement& input, const std::set<std::string>& original,
                      const std::map<std::string, Frame>& savedPositions,
                      const std::map<std::string, Screen>& savedScreens,
                      const std::map<std::string, Frame>& attachmentSource,
                      const std::map<std::string, Frame>& observedExternalPositions, bool requireExternalReflow,
                      const Arrangement& connectionReference)
      : input_(input),
        original_(original),
        savedPositions_(savedPositions),
        savedScreens_(savedScreens),
        attachmentSource_(attachmentSource),
        observedExternalPositions_(observedExternalPositions),
        requireExternalReflow_(requireExternalReflow),
        connectionReference_(connectionReference) {}

  Repair run() {
    if (nothingToRepair()) return absent();
    originalIdentities_ = ExternalLayout::identities(original_);
    restoredUnassisted_ = restoredUnassistedScreens();
    auto positioned = positionedArrangement();
    if (!positioned) return Unexpected{positioned.error()};
    movable_ = movableScreens();

    if (auto proposal = ConnectionGroupReturn::proposal(input_, *positioned, original_, connectionReference_)) {
      auto solved = solve(std::move(*proposal));
      if (!solved) return failure(kReturningGroupHeld);
      return result(std::move(*solved), requireExternalReflow_);
    }

    const auto decision = ConnectionExternalReflow::evaluate(input_, *positioned, original_, savedPositions_,
                                                             savedScreens_, observedExternalPositions_,
                                                             /*restoreKnownGroup=*/true);
    if (std::holds_alternative<ConnectionExternalReflow::Blocked>(decision)) return failure(kContactsUnverifiable);
    if (const auto* reflow = std::get_if<ConnectionExternalReflow::Reflow>(&decision)) {
      auto solved = solve(reflow->screens);
      if (!solved) return failure(kReflowHeld);
      return result(std::move(*solved), false);
    }
    return withoutReturningGroup(*positioned);
  }

 private:
  static constexpr char kUnreadableObservedPosition[] = "연결 중 외장 위치 기록을 확인할 수 없습니다.";
  static constexpr char kReturningGroupHeld[] =
      "돌아온 화면의 기존 접촉 관계를 유지할 수 없어 자동 복원을 보류했습니다.";
  static constexpr char kContactsUnverifiable[] = "현재 접촉 관계를 확인할 수 없어 자동 복원을 보류했습니다.";
  static constexpr char kReflowHeld[] = "기존 접촉 관계를 유지할 수 없어 자동 복원을 보류했습니다.";
  static constexpr char kNoEdgeForNewScreen[] =
      "기존 모니터의 접촉을 유지하며 새 화면을 붙일 빈 변을 찾지 못했습니다.";
  static constexpr char kExternalWouldMove[] = "외장 모니터 위치를 유지할 수 없어 자동 복원을 보류했습니다.";

  static Repair absent() { return Repair(std::optional<Arrangement>()); }
  static Repair failure(const char* message) { return Unexpected{QuorvaneError(message)}; }

  static std::string connectionKey(const Screen& s) { return s.physicalID + "|" + s.id(); }

  static bool finiteWithPositiveSize(const Frame& f) {
    return std::isfinite(f.x) && std::isfinite(f.y) && std::isfinite(f.width) && std::isfinite(f.height) &&
           f.width > 0 && f.height > 0;
  }

  // An external monitor identified by its Mac's helper: the kind of screen
  // whose last observed place is remembered while connections change.
  static bool servedExternal(const Screen& s) {
    return s.helperAvailable && s.verifiedIdentity && !DisplayPriority::builtIn(s);
  }

  static void moveOrigin(Screen& s, const Frame& to) {
    s.frame.x = to.x;
    s.frame.y = to.y;
  }

  template <class Value>
  static const Value* entry(const std::map<std::string, Value>& map, const std::string& key) {
    const auto found = map.find(key);
    return found == map.end() ? nullptr : &found->second;
  }

  bool nothingToRepair() const {
    if (input_.empty()) return true;
    std::set<std::string> ids;
    bool anyNew = false;
    bool anyOld = false;
    for (const Screen& s : input_) {
      if (!s.isConnected() || !ids.insert(s.id()).second || !finiteWithPositiveSize(s.frame)) return true;
      if (original_.contains(connectionKey(s))) {
        anyOld = true;
      } else {
        anyNew = true;
      }
    }
    return !anyNew || !anyOld;
  }

  // The single built-in panel of a helperless Mac that returns exactly as it
  // was remembered: it may go back to its saved place and move from there.
  std::set<std::string> restoredUnassistedScreens() const {
    std::map<std::string, int> screensPerDevice;
    for (const Screen& s : input_) ++screensPerDevice[s.device];
    std::set<std::string> restored;
    for (const Screen& s : input_) {
      if (s.helperAvailable || screensPerDevice[s.device] != 1 || !original_.contains(connectionKey(s))) continue;
      const Screen* saved = entry(savedScreens_, s.physicalID);
      if (saved == nullptr || saved->helperAvailable || saved->id() != s.id() || saved->physicalID != s.physicalID) {
        continue;
      }
      if (!savedPositions_.contains(s.physicalID)) continue;
      if (ConnectionGroupReturn::builtIn(s) && ConnectionGroupReturn::builtIn(*saved)) restored.insert(s.id());
    }
    return restored;
  }

  // The input with known screens back at their saved places, and served
  // external monitors where they were last observed. Origins only.
  Expected<Arrangement, QuorvaneError> positionedArrangement() const {
    Arrangement positioned = input_;
    for (Screen& s : positioned) {
      if (servedExternal(s) && !observedExternalPositions_.empty()) {
        if (const Frame* observed = entry(observedExternalPositions_, s.physicalID)) {
          if (!finiteWithPositiveSize(*observed)) return Unexpected{QuorvaneError(kUnreadableObservedPosition)};
          moveOrigin(s, *observed);
          continue;
        }
      } else if (!s.helperAvailable && !restoredUnassisted_.contains(s.id())) {
        continue;  // a helperless Mac's screens stay where macOS shows them
      }
      const bool known = original_.contains(connectionKey(s)) ||
                         (s.verifiedIdentity && originalIdentities_.contains(s.physicalID));
      const Frame* saved = entry(savedPositions_, s.physicalID);
      if (known && saved != nullptr && std::isfinite(saved->x) && std::isfinite(saved->y)) moveOrigin(s, *saved);
    }
    return positioned;
  }

  std::set<std::string> movableScreens() const {
    std::set<std::string> movable = restoredUnassisted_;
    for (const Screen& s : input_) {
      if (s.helperAvailable && DisplayPriority::builtIn(s)) movable.insert(s.id());
    }
    return movable;
  }

  // The arrangement made valid with the external monitors kept in place,
  // the movable screens going back to edges they were attached to; none when
  // that cannot be done. Such failures only steer the repair.
  std::optional<Arrangement> solve(Arrangement screens) const {
    const Targets targets = EdgeAttachment::laptopTargets(screens, attachmentSource_, movable_);
    const bool noTargets = std::all_of(targets.begin(), targets.end(), [](const auto& t) { return t.second.empty(); });
    if (noTargets && validate(screens)) return screens;
    auto kept = keepingExternals(std::move(screens), restoredUnassisted_, targets, /*requireConnectedDesk=*/true);
    if (!kept) return std::nullopt;
    return std::move(*kept);
  }

  bool changed(const Arrangement& screens) const {
    for (size_t i = 0; i < screens.size(); ++i) {
      if (screens[i].frame != input_[i].frame) return true;
    }
    return false;
  }

  Repair result(Arrangement screens, bool evenUnchanged) const {
    if (!evenUnchanged && !changed(screens)) return absent();
    return Repair(std::optional<Arrangement>(std::move(screens)));
  }

  Repair withoutReturningGroup(const Arrangement& positioned) const {
    if (!requireExternalReflow_) {
      if (auto solved = solve(positioned)) return result(std::move(*solved), false);
    }
    if (auto placed = placingNewExternal(positioned)) return std::move(*placed);
    return fallback(positioned);
  }

  // One new external monitor beside old ones that join two Macs: it attaches
  // without breaking those contacts. None: the fallback decides.
  std::optional<Repair> placingNewExternal(const Arrangement& positioned) const {
    std::vector<int> newExternals;
    std::vector<int> oldExternals;
    for (int i = 0; i < static_cast<int>(positioned.size()); ++i) {
      const Screen& s = positioned[i];
      const Frame* observed = entry(observedExternalPositions_, s.physicalID);
      if (!servedExternal(s) || observed == nullptr) continue;
      if (!originalIdentities_.contains(s.physicalID)) {
        newExternals.push_back(i);
      } else if (s.frame == *observed) {
        oldExternals.push_back(i);
      }
    }
    if (newExternals.size() != 1) return std::nullopt;
    const int n = newExternals.front();
    const std::string& device = positioned[n].device;

    std::vector<int> anchored;
    for (int i : oldExternals) {
      if (positioned[i].device != device) continue;
      const bool joinsAnotherMac = std::any_of(oldExternals.begin(), oldExternals.end(), [&](int j) {
        return positioned[j].device != device && inContact(positioned[i].frame, positioned[j].frame);
      });
      if (joinsAnotherMac) anchored.push_back(i);
    }
    if (anchored.empty()) return std::nullopt;

    if (auto solved = solve(positioned)) return result(std::move(*solved), requireExternalReflow_);
    if (observedAsBefore(n, oldExternals, anchored, positioned)) {
      Arrangement asObserved = positioned;
      asObserved[n].frame = input_[n].frame;
      if (auto solved = solve(std::move(asObserved))) return result(std::move(*solved), requireExternalReflow_);
    }
    if (!mustPlaceAnew(n, oldExternals, anchored, positioned)) return std::nullopt;
    return placedAnew(n, anchored, positioned);
  }

  // The old monitors still stand where macOS shows them, the observation is
  // valid and the new monitor already touches an anchored one there.
  bool observedAsBefore(int n, const std::vector<int>& oldExternals, const std::vector<int>& anchored,
                        const Arrangement& positioned) const {
    for (int i : oldExternals) {
      const Frame& now = positioned[i].frame;
      const Frame& seen = input_[i].frame;
      if (!nearlyEqual(now.x, seen.x) || !nearlyEqual(now.y, seen.y) || now.width != seen.width ||
          now.height != seen.height) {
        return false;
      }
    }
    if (!validate(input_)) return false;
    return std::any_of(anchored.begin(), anchored.end(),
                       [&](int a) { return inContact(input_[n].frame, input_[a].frame); });
  }

  static bool mustPlaceAnew(int n, const std::vector<int>& oldExternals, const std::vector<int>& anchored,
                            const Arrangement& positioned) {
    const Frame& frame = positioned[n].frame;
    bool touchesOtherMac = false;
    for (int i : oldExternals) {
      if (overlapsBeyondTolerance(frame, positioned[i].frame)) return true;
      if (positioned[i].device != positioned[n].device && touches(frame, positioned[i].frame)) touchesOtherMac = true;
    }
    const bool touchesAnchored =
        std::any_of(anchored.begin(), anchored.end(), [&](int a) { return touches(frame, positioned[a].frame); });
    return touchesOtherMac && !touchesAnchored;
  }

  Repair placedAnew(int n, const std::vector<int>& anchored, const Arrangement& positioned) const {
    std::vector<int> others;
    for (int i = 0; i < static_cast<int>(positioned.size()); ++i) {
      if (i != n) others.push_back(i);
    }
    std::vector<Move> moves;
    NearestOptions options;
    options.contactIndexes = anchored;
    options.collect = [&moves](const Move& move) { moves.push_back(move); };
    nearest({n}, others, positioned, options);
    std::stable_sort(moves.begin(), moves.end(), precedes);
    for (const Move& move : moves) {
      Arrangement moved = positioned;
      translate(move, moved);
      if (auto solved = solve(std::move(moved))) return result(std::move(*solved), false);
    }
    return failure(kNoEdgeForNewScreen);
  }

  // Nothing else applies: the external monitors stay where macOS shows them
  // and only the screens that may move take their prepared places.
  Repair fallback(const Arrangement& positioned) const {
    if (requireExternalReflow_) return absent();
    for (size_t i = 0; i < input_.size(); ++i) {
      const Screen& s = input_[i];
      if (servedExternal(s) && observedExternalPositions_.contains(s.physicalID) &&
          positioned[i].frame != s.frame) {
        return failure(kExternalWouldMove);
      }
    }
    Arrangement prepared = input_;
    for (size_t i = 0; i < input_.size(); ++i) {
      if (movable_.contains(input_[i].id())) prepared[i].frame = positioned[i].frame;
    }
    if (auto solved = solve(std::move(prepared))) return result(std::move(*solved), false);
    return absent();
  }

  const Arrangement& input_;
  const std::set<std::string>& original_;
  const std::map<std::string, Frame>& savedPositions_;
  const std::map<std::string, Screen>& savedScreens_;
  const std::map<std::string, Frame>& attachmentSource_;
  const std::map<std::string, Frame>& observedExternalPositions_;
  const bool requireExternalReflow_;
  const Arrangement& connectionReference_;

  std::set<std::string> originalIdentities_;
  std::set<std::string> restoredUnassisted_;
  std::set<std::string> movable_;
};

}  // namespace

Expected<std::optional<std::vector<Screen>>, QuorvaneError> repairNewConnections(
    const std::vector<Screen>& screens, const std::set<std::string>& original,
    const std::map<std::string, Frame>& savedPositions, const std::map<std::string, Screen>& savedScreens,
    const std::optional<std::map<std::string, Frame>>& attachmentPositions,
    const std::map<std::string, Frame>& observedExternalPositions, bool requireExternalReflow,
    const std::vector<Screen>& connectionReference) {
  return NewConnectionRepair(screens, original, savedPositions, savedScreens,
                             attachmentPositions ? *attachmentPositions : savedPositions, observedExternalPositions,
                             requireExternalReflow, connectionReference)
      .run();
}

}  // namespace tw::ApplyLayout
