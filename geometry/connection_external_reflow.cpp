#include "geometry/connection_external_reflow.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "geometry/arrangement_validation.hpp"
#include "geometry/connection_group_return.hpp"
#include "geometry/display_priority.hpp"
#include "geometry/edge_attachment.hpp"
#include "geometry/external_layout.hpp"
#include "geometry/planner.hpp"

namespace tw::ConnectionExternalReflow {
namespace {

constexpr double kLargestCoordinate = 536870911.75;  // (2^31 − 1) / 4

bool sound(const Frame& f) {
  for (double v : {f.x, f.y, f.width, f.height, f.maxX(), f.maxY()}) {
    if (!std::isfinite(v) || std::abs(v) > kLargestCoordinate) return false;
  }
  return f.width > 0 && f.height > 0;
}

std::string topologyKey(const Screen& s) { return s.physicalID + "|" + s.id(); }

// The side of `a` that `b` touches, or none.
std::optional<std::string> contactSide(const Frame& a, const Frame& b) {
  const auto contact = Planner::contact(a, b);
  if (!contact) return std::nullopt;
  return contact->first.edge;
}

bool within1(double a, double b) { return std::abs(a - b) <= 1; }

bool externalByName(const Screen& s) { return !ConnectionGroupReturn::builtIn(s); }

template <class Map>
auto lookup(const Map& map, const std::string& key) -> const typename Map::mapped_type* {
  const auto found = map.find(key);
  return found == map.end() ? nullptr : &found->second;
}

class Evaluation {
 public:
  Evaluation(const std::vector<Screen>& observed, const std::vector<Screen>& target,
             const std::set<std::string>& original, const std::map<std::string, Frame>& savedPositions,
             const std::map<std::string, Screen>& savedScreens, const std::map<std::string, Frame>& episodeAnchors)
      : observed_(observed),
        target_(target),
        original_(original),
        savedPositions_(savedPositions),
        savedScreens_(savedScreens),
        episodeAnchors_(episodeAnchors) {}

  Decision run(bool restoreKnownGroup) {
    if (!preconditionsHold()) return Unrelated{};
    originalIdentities_ = ExternalLayout::identities(original_);
    for (const auto& o : observed_) observedIdentities_.insert(o.physicalID);
    for (const auto& o : observed_) {
      if (arriving(o)) arriving_.push_back(&o);
    }
    if (arriving_.empty()) return Unrelated{};
    for (const auto& [key, s] : savedScreens_) {
      if (displaced(s)) displaced_.push_back(&s);
    }
    if (displaced_.empty()) return Unrelated{};
    if (restoreKnownGroup) {
      if (auto decided = knownGroupPass()) return *decided;
    }
    return reflowPass();
  }

 private:
  bool preconditionsHold() const {
    if (observed_.size() > ApplyLayout::kMaxArrangementScreens || target_.size() != observed_.size()) return false;
    for (const auto& o : observed_) {
      if (!o.isConnected() || !sound(o.frame) || !sound(o.localFrame)) return false;
    }
    for (const auto& t : target_) {
      if (!sound(t.frame)) return false;
    }
    std::set<std::string> ids;
    std::set<std::string> identities;
    for (const auto& o : observed_) {
      if (!ids.insert(o.id()).second || !identities.insert(o.physicalID).second) return false;
    }
    std::set<std::string> targetIDs;
    for (const auto& t : target_) targetIDs.insert(t.id());
    if (targetIDs != ids) return false;
    return std::all_of(target_.begin(), target_.end(), [&](const Screen& t) {
      const Screen& o = *firstObserved(observed_, t.id());
      Screen moved = t;
      moved.frame = o.frame;
      return moved == o;
    });
  }

  static const Screen* firstObserved(const std::vector<Screen>& list, const std::string& id) {
    const auto found = std::find_if(list.begin(), list.end(), [&](const Screen& s) { return s.id() == id; });
    return found == list.end() ? nullptr : &*found;
  }

  std::vector<const Screen*> groupOf(const Screen& s) const {
    std::vector<const Screen*> group;
    for (const auto& o : observed_) {
      if (o.device == s.device) group.push_back(&o);
    }
    return group;
  }

  bool inOriginal(const Screen& s) const { return original_.count(topologyKey(s)) != 0; }

  // A monitor newly on a helperless laptop whose panel was there before.
  bool arriving(const Screen& o) const {
    if (o.helperAvailable || !externalByName(o)) return false;
    if (o.verifiedIdentity ? originalIdentities_.count(o.physicalID) == 0
                           : o.physicalID != "unregistered:" + o.device + ":" + o.uuid) {
      return false;
    }
    if (inOriginal(o)) return false;
    const auto group = groupOf(o);
    if (group.size() < 2 || group.size() > 3) return false;
    if (std::any_of(group.begin(), group.end(), [](const Screen* s) { return s->helperAvailable; })) return false;
    const Screen* laptop = nullptr;
    for (const Screen* s : group) {
      if (!ConnectionGroupReturn::builtIn(*s)) continue;
      if (laptop != nullptr) return false;
      laptop = s;
    }
    if (laptop == nullptr || !inOriginal(*laptop)) return false;
    const Screen* savedLaptop = lookup(savedScreens_, laptop->physicalID);
    if (savedLaptop == nullptr || savedLaptop->id() != laptop->id() || savedLaptop->helperAvailable ||
        !ConnectionGroupReturn::builtIn(*savedLaptop)) {
      return false;
    }
    if (group.size() == 3 && !thirdScreenHolds(o, *laptop, group)) return false;
    return std::all_of(group.begin(), group.end(), [&](const Screen* s) {
      return std::find(target_.begin(), target_.end(), *s) != target_.end();
    });
  }

  // In a group of three, the monitor was saved served and verified, and the
  // third screen sits on the same side of it as saved.
  bool thirdScreenHolds(const Screen& o, const Screen& laptop, const std::vector<const Screen*>& group) const {
    if (!o.verifiedIdentity) return false;
    const Screen* saved = lookup(savedScreens_, o.physicalID);
    if (saved == nullptr || !saved->helperAvailable || !saved->verifiedIdentity || !externalByName(*saved) ||
        !inOriginal(*saved)) {
      return false;
    }
    const auto third = std::find_if(group.begin(), group.end(), [&](const Screen* s) { return s != &o && s != &laptop; });
    const Screen& x = **third;
    if (!inOriginal(x)) return false;
    const Screen* savedX = lookup(savedScreens_, x.physicalID);
    if (savedX == nullptr || savedX->id() != x.id() || savedX->helperAvailable || !externalByName(*savedX) ||
        !externalByName(x)) {
      return false;
    }
    const Frame* p = lookup(savedPositions_, x.physicalID);
    const Frame* q = lookup(savedPositions_, o.physicalID);
    if (p == nullptr || q == nullptr || !sound(*p) || !sound(*q)) return false;
    if (p->width != x.frame.width || p->height != x.frame.height || !Planner::contact(*p, *q)) return false;
    const auto now = contactSide(x.frame, o.frame);
    return now && now == contactSide(*p, *q);
  }

  bool displaced(const Screen& s) const {
    if (!s.helperAvailable || !s.verifiedIdentity || DisplayPriority::builtIn(s) || !inOriginal(s)) return false;
    const Frame* saved = lookup(savedPositions_, s.physicalID);
    if (saved == nullptr || !sound(*saved)) return false;
    if (observedIdentities_.count(s.physicalID) == 0) return true;
    return std::any_of(arriving_.begin(), arriving_.end(), [&](const Screen* r) {
      return r->verifiedIdentity && r->physicalID == s.physicalID && r->id() != s.id();
    });
  }

  bool isDisplaced(const std::string& physicalID) const {
    return std::any_of(displaced_.begin(), displaced_.end(), [&](const Screen* m) { return m->physicalID == physicalID; });
  }

  // Moves a verified arriving monitor's whole Mac to where its saved
  // attachment to an unmoved helper monitor puts it. None: nothing decided.
  std::optional<Decision> knownGroupPass() {
    if (!ApplyLayout::validate(observed_)) return Blocked{};
    std::vector<Screen> observed = observed_;
    std::vector<Screen> target = target_;
    bool moved = false;
    for (const Screen* r : arriving_) {
      if (!r->verifiedIdentity || !isDisplaced(r->physicalID)) continue;
      const Frame* pm = lookup(savedPositions_, r->physicalID);
      if (pm == nullptr) continue;

      std::vector<Frame> spots;
      for (const auto& x : target_) {
        if (!x.helperAvailable || !x.verifiedIdentity || !externalByName(x) || !inOriginal(x)) continue;
        const Frame* px = lookup(savedPositions_, x.physicalID);
        if (px == nullptr || !sound(*px) || !(x.frame == *px)) continue;
        const auto attachment = EdgeAttachment::between(*px, *pm);
        if (!attachment) continue;
        const Frame spot = attachment->placing(r->frame, x.frame);
        if (!sound(spot)) return Blocked{};
        spots.push_back(spot);
      }
      if (spots.empty()) continue;
      for (const auto& s : spots) {
        if (!within1(s.x, spots.front().x) || !within1(s.y, spots.front().y)) return Blocked{};
      }
      const double dx = spots.front().x - r->frame.x;
      const double dy = spots.front().y - r->frame.y;

      const auto group = groupOf(*r);
      if (group.size() == 3) {
        const auto other = std::find_if(group.begin(), group.end(),
                                        [&](const Screen* s) { return s != r && externalByName(*s); });
        if (other != group.end()) {
          const Frame* po = lookup(savedPositions_, (*other)->physicalID);
          const Frame shifted = (*other)->frame.offset(dx, dy);
          const bool sameSize = within1(r->frame.width, pm->width) && within1(r->frame.height, pm->height);
          if (po != nullptr && (!within1(shifted.x, po->x) || !within1(shifted.y, po->y)) && sameSize) {
            return Blocked{};
          }
        }
      }
      if (dx == 0 && dy == 0) continue;

      // Each moved screen's target is the target screen with its id, so that
      // a target listed in another order still gets every screen its own frame.
      for (auto& o : observed) {
        if (o.device != r->device) continue;
        o.frame = o.frame.offset(dx, dy);
        if (!sound(o.frame)) return Blocked{};
        const std::string id = o.id();
        auto t = std::find_if(target.begin(), target.end(), [&](const Screen& s) { return s.id() == id; });
        t->frame = o.frame;
      }
      moved = true;
    }
    if (!moved) return std::nullopt;
    const Decision again =
        Evaluation(observed, target, original_, savedPositions_, savedScreens_, episodeAnchors_).run(false);
    if (std::holds_alternative<Unrelated>(again)) return Reflow{std::move(target)};
    return again;
  }

  // The reference frame of a helper monitor: its episode anchor, else its saved place.
  const Frame* referenceOf(const Screen& s) const {
    if (const Frame* anchor = lookup(episodeAnchors_, s.physicalID)) return anchor;
    return lookup(savedPositions_, s.physicalID);
  }

  static bool grownAboutFarEdge(const std::string& side, const Frame& pm, const Frame& r) {
    if (side == "right") return std::abs(pm.width - r.width) > 1 && within1(pm.maxX(), r.maxX());
    if (side == "left") return std::abs(pm.width - r.width) > 1 && within1(pm.x, r.x);
    if (side == "bottom") return std::abs(pm.height - r.height) > 1 && within1(pm.maxY(), r.maxY());
    if (side == "top") return std::abs(pm.height - r.height) > 1 && within1(pm.y, r.y);
    return false;
  }

  // Moves each helper monitor so that an arriving monitor that grew or shrank
  // about its far edge is attached to it again as saved.
  Decision reflowPass() const {
    std::vector<Screen> target = target_;
    bool changed = false;
    for (auto& t : target) {
      if (!t.helperAvailable || !t.verifiedIdentity || DisplayPriority::builtIn(t)) continue;
      const Screen* o = firstObserved(observed_, t.id());
      if (o == nullptr) continue;
      const Frame* anchor = lookup(episodeAnchors_, t.physicalID);
      if (anchor == nullptr && originalIdentities_.count(t.physicalID) != 0) {
        anchor = lookup(savedPositions_, t.physicalID);
      }
      if (anchor == nullptr || !sound(*anchor) || anchor->width != t.frame.width || anchor->height != t.frame.height) {
        continue;
      }

      std::vector<Frame> placements;
      for (const Screen* r : arriving_) {
        for (const Screen* m : displaced_) {
          const bool matches = r->verifiedIdentity ? m->physicalID == r->physicalID
                                                   : observedIdentities_.count(m->physicalID) == 0;
          if (!matches) continue;
          const Frame* pm = lookup(savedPositions_, m->physicalID);
          if (pm == nullptr) continue;
          const auto savedSide = contactSide(*anchor, *pm);
          if (!savedSide) continue;
          if (!r->verifiedIdentity && contactSide(o->frame, r->frame) != savedSide) continue;
          const auto attachment = EdgeAttachment::between(*pm, *anchor);
          if (!attachment) continue;
          if (!grownAboutFarEdge(*savedSide, *pm, r->frame)) continue;
          const Frame placed = attachment->placing(t.frame, r->frame);
          if (!sound(placed) || placed == t.frame || contactSide(placed, r->frame) != savedSide) continue;
          placements.push_back(placed);
        }
      }
      if (placements.size() > 1) return Blocked{};
      if (placements.size() == 1) {
        t.frame = placements.front();
        changed = true;
      }
    }
    if (!changed) return Unrelated{};
    return pairCheck(target) ? Decision{Reflow{std::move(target)}} : Decision{Blocked{}};
  }

  // Every two helper monitors attached in their references are still attached
  // the same way, within a point.
  bool pairCheck(const std::vector<Screen>& target) const {
    std::vector<const Screen*> monitors;
    for (const auto& t : target) {
      if (t.helperAvailable && t.verifiedIdentity && !DisplayPriority::builtIn(t)) monitors.push_back(&t);
    }
    for (size_t i = 0; i < monitors.size(); ++i) {
      for (size_t j = i + 1; j < monitors.size(); ++j) {
        const Frame* a = referenceOf(*monitors[i]);
        const Frame* b = referenceOf(*monitors[j]);
        if (a == nullptr || b == nullptr || !sound(*a) || !sound(*b)) continue;
        const auto attachment = EdgeAttachment::between(*a, *b);
        if (!attachment) continue;
        const Frame placed = attachment->placing(monitors[j]->frame, monitors[i]->frame);
        if (!within1(placed.x, monitors[j]->frame.x) || !within1(placed.y, monitors[j]->frame.y)) return false;
      }
    }
    return true;
  }

  const std::vector<Screen>& observed_;
  const std::vector<Screen>& target_;
  const std::set<std::string>& original_;
  const std::map<std::string, Frame>& savedPositions_;
  const std::map<std::string, Screen>& savedScreens_;
  const std::map<std::string, Frame>& episodeAnchors_;
  std::set<std::string> originalIdentities_;
  std::set<std::string> observedIdentities_;
  std::vector<const Screen*> arriving_;
  std::vector<const Screen*> displaced_;
};

}  // namespace

Decision evaluate(const std::vector<Screen>& observed, const std::vector<Screen>& target,
                  const std::set<std::string>& original, const std::map<std::string, Frame>& savedPositions,
                  const std::map<std::string, Screen>& savedScreens, const std::map<std::string, Frame>& episodeAnchors,
                  bool restoreKnownGroup) {
  // The known-group pass evaluates once more without itself: depth two at most.
  return Evaluation(observed, target, original, savedPositions, savedScreens, episodeAnchors).run(restoreKnownGroup);
}

}  // namespace tw::ConnectionExternalReflow
