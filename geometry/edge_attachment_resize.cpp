#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "geometry/arrangement_validation.hpp"
#include "geometry/attachment_reference.hpp"
#include "geometry/connection_group_return.hpp"
#include "geometry/display_priority.hpp"
#include "geometry/edge_attachment.hpp"

namespace tw {
namespace {

using ScreenIndex = std::map<std::string, const Screen*>;

// Screens by id; none when an id repeats.
std::optional<ScreenIndex> indexByID(const std::vector<Screen>& screens) {
  ScreenIndex index;
  for (const auto& s : screens) {
    if (!index.emplace(s.id(), &s).second) return std::nullopt;
  }
  return index;
}

bool sameSize(const Frame& a, const Frame& b) { return a.width == b.width && a.height == b.height; }

bool allConnected(const std::vector<Screen>& screens) {
  return std::all_of(screens.begin(), screens.end(), [](const Screen& s) { return s.isConnected(); });
}

bool anySizeChanged(const std::vector<Screen>& screens, const ScreenIndex& reference) {
  return std::any_of(screens.begin(), screens.end(),
                     [&](const Screen& s) { return !sameSize(s.frame, reference.at(s.id())->frame); });
}

// Whether, for every pair i < j whose reference frames are attached (i the
// parent), placing j against i's new frame lands within a point of j's new
// origin. `skip` leaves pairs out.
template <class Skip>
bool attachmentsHold(const std::vector<Screen>& result, const ScreenIndex& reference, Skip skip) {
  for (size_t i = 0; i < result.size(); ++i) {
    for (size_t j = i + 1; j < result.size(); ++j) {
      if (skip(result[i], result[j])) continue;
      const auto a = EdgeAttachment::between(reference.at(result[i].id())->frame, reference.at(result[j].id())->frame);
      if (!a) continue;
      const Frame placed = a->placing(result[j].frame, result[i].frame);
      if (std::abs(placed.x - result[j].frame.x) > 1 || std::abs(placed.y - result[j].frame.y) > 1) return false;
    }
  }
  return true;
}

// A helperless laptop of exactly two screens whose built-in panel changed
// size while its external monitor did not, with its shared frames laid out
// as its own local arrangement: the pair (built-in, external).
std::optional<std::pair<const Screen*, const Screen*>> rebasableLaptop(const std::vector<const Screen*>& group,
                                                                       const ScreenIndex& reference) {
  if (group.size() != 2) return std::nullopt;
  if (group[0]->helperAvailable || group[1]->helperAvailable) return std::nullopt;
  auto builtInBoth = [&](const Screen* s) {
    return ConnectionGroupReturn::builtIn(*s) && ConnectionGroupReturn::builtIn(*reference.at(s->id()));
  };
  auto externalBoth = [&](const Screen* s) {
    return !ConnectionGroupReturn::builtIn(*s) && !ConnectionGroupReturn::builtIn(*reference.at(s->id()));
  };
  const Screen* b = builtInBoth(group[0]) ? group[0] : group[1];
  const Screen* e = b == group[0] ? group[1] : group[0];
  if (!builtInBoth(b) || !externalBoth(e)) return std::nullopt;
  if (sameSize(b->frame, reference.at(b->id())->frame) || !sameSize(e->frame, reference.at(e->id())->frame)) {
    return std::nullopt;
  }
  for (const Screen* g : {b, e}) {
    const Frame& l = g->localFrame;
    if (!std::isfinite(l.x) || !std::isfinite(l.y) || !std::isfinite(l.width) || !std::isfinite(l.height)) {
      return std::nullopt;
    }
    if (!sameSize(l, g->frame)) return std::nullopt;
    // Laid out in the shared space as in the laptop's own coordinates.
    const double driftX = (g->frame.x - e->frame.x) - (l.x - e->localFrame.x);
    const double driftY = (g->frame.y - e->frame.y) - (l.y - e->localFrame.y);
    if (std::abs(driftX) > 1 || std::abs(driftY) > 1) return std::nullopt;
  }
  if (!ApplyLayout::validate({*b, *e})) return std::nullopt;
  return std::make_pair(b, e);
}

}  // namespace

std::optional<std::vector<Screen>> EdgeAttachment::resizedExact(const std::vector<Screen>& screens,
                                                                const std::vector<Screen>& reference,
                                                                const std::optional<std::string>& anchorDevice,
                                                                bool allowSameSize) {
  if (screens.empty() || !allConnected(screens) || !allConnected(reference)) return std::nullopt;
  const auto live = indexByID(screens);
  const auto byID = indexByID(reference);
  if (!live || !byID || live->size() != byID->size()) return std::nullopt;
  std::set<std::string> physicalIDs;
  for (const auto& s : screens) {
    const auto r = byID->find(s.id());
    if (r == byID->end() || !physicalIDs.insert(s.physicalID).second) return std::nullopt;
    if (r->second->physicalID != s.physicalID || r->second->primary != s.primary) return std::nullopt;
  }
  if (!allowSameSize && !anySizeChanged(screens, *byID)) return std::nullopt;
  if (!ApplyLayout::validate(reference)) return std::nullopt;

  // Externals first, then the anchor Mac's main display, then the one ranking.
  std::vector<size_t> order(screens.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  auto anchored = [&](const Screen& s) { return anchorDevice && s.device == *anchorDevice && s.primary; };
  std::stable_sort(order.begin(), order.end(), [&](size_t ia, size_t ib) {
    const Screen& a = screens[ia];
    const Screen& b = screens[ib];
    const bool builtInA = DisplayPriority::builtIn(a);
    if (builtInA != DisplayPriority::builtIn(b)) return !builtInA;
    if (anchored(a) != anchored(b)) return anchored(a);
    return DisplayPriority::precedes(a, b);
  });

  std::vector<Screen> result = screens;
  std::vector<bool> placed(screens.size(), false);
  const size_t root = order.front();
  const Frame& rootReference = byID->at(screens[root].id())->frame;
  result[root].frame.x = rootReference.x;
  result[root].frame.y = rootReference.y;
  placed[root] = true;
  size_t remaining = screens.size() - 1;
  while (remaining > 0) {
    bool placedAny = false;
    for (size_t child : order) {
      if (placed[child]) continue;
      const Frame& childReference = byID->at(screens[child].id())->frame;
      for (size_t parent : order) {
        if (!placed[parent]) continue;
        const auto a = between(byID->at(screens[parent].id())->frame, childReference);
        if (!a) continue;
        const Frame candidate = a->placing(screens[child].frame, result[parent].frame);
        bool clear = true;
        for (size_t k = 0; k < result.size() && clear; ++k) {
          if (placed[k] && candidate.intersects(result[k].frame)) clear = false;
        }
        if (!clear) continue;
        result[child].frame = candidate;
        placed[child] = true;
        --remaining;
        placedAny = true;
        break;
      }
    }
    if (!placedAny) return std::nullopt;
  }

  if (!attachmentsHold(result, *byID, [](const Screen&, const Screen&) { return false; })) return std::nullopt;
  if (!ApplyLayout::validate(result)) return std::nullopt;
  return result;
}

std::optional<std::vector<Screen>> EdgeAttachment::resized(const std::vector<Screen>& screens,
                                                           const std::vector<Screen>& reference,
                                                           const std::optional<std::string>& anchorDevice,
                                                           bool allowSameSize) {
  if (auto exact = resizedExact(screens, reference, anchorDevice, allowSameSize)) return exact;

  if (!allConnected(reference) || screens.empty() || screens.size() != reference.size()) return std::nullopt;
  if (std::none_of(screens.begin(), screens.end(), [](const Screen& s) { return s.helperAvailable; })) {
    return std::nullopt;
  }
  const auto built = AttachmentReference::init(reference);
  if (!built || !AttachmentReference::matchesTopology(*built, screens)) return std::nullopt;
  const auto byID = indexByID(reference);
  if (!byID || (!allowSameSize && !anySizeChanged(screens, *byID))) return std::nullopt;

  std::map<std::string, std::vector<const Screen*>> byDevice;
  for (const auto& s : screens) byDevice[s.device].push_back(&s);
  std::vector<Screen> rebased = reference;  // the caller's reference stays as it is
  std::set<std::string> rebasedDevices;
  for (const auto& [device, group] : byDevice) {
    const auto laptop = rebasableLaptop(group, *byID);
    if (!laptop) continue;
    const auto [b, e] = *laptop;
    const Frame& referenceE = byID->at(e->id())->frame;
    for (const Screen* g : {b, e}) {
      auto r = std::find_if(rebased.begin(), rebased.end(), [&](const Screen& s) { return s.id() == g->id(); });
      r->localFrame = g->localFrame;
      r->frame = {referenceE.x + g->localFrame.x - e->localFrame.x, referenceE.y + g->localFrame.y - e->localFrame.y,
                  g->frame.width, g->frame.height};
    }
    rebasedDevices.insert(e->device);
  }
  if (rebasedDevices.empty()) return std::nullopt;

  auto result = resizedExact(screens, rebased, anchorDevice, true);
  if (!result) return std::nullopt;
  // Attachments to and between other Macs' screens must still hold as the
  // reference passed in has them.
  const bool hold = attachmentsHold(*result, *byID, [&](const Screen& a, const Screen& b) {
    return a.device == b.device && rebasedDevices.count(a.device) != 0;
  });
  if (!hold) return std::nullopt;
  return result;
}

}  // namespace tw
