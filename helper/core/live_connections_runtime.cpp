#include <algorithm>
#include <cmath>

#include "helper/core/live_connections.hpp"

namespace tw {

namespace {

// The first of this Mac's screens with the display UUID `display`.
const Screen* ownScreenShowing(const std::string& own, const std::vector<Screen>& locals, const std::string& display) {
  const auto found = std::find_if(locals.begin(), locals.end(),
                                  [&](const Screen& s) { return s.device == own && s.uuid == display; });
  return found == locals.end() ? nullptr : &*found;
}

// A region's rectangle when it is one: four finite numbers, width and height
// above 0.
std::optional<Frame> regionRectangle(const LiveEdgeRegion& region) {
  if (region.rect.size() != 4) return std::nullopt;
  if (!std::all_of(region.rect.begin(), region.rect.end(), [](double v) { return std::isfinite(v); })) {
    return std::nullopt;
  }
  const Frame rect{region.rect[0], region.rect[1], region.rect[2], region.rect[3]};
  if (!(rect.width > 0 && rect.height > 0)) return std::nullopt;
  return rect;
}

// Whether the anchor point of `end` on `screen` lies on the region: within
// its rectangle widened by 2 points on every side, bounds included.
bool anchorLiesOnRegion(const Endpoint& end, const Screen& screen, const std::vector<double>& rect) {
  const auto point = end.anchor.point(screen.localFrame);
  if (!point || rect.size() != 4) return false;
  constexpr double kSlack = 2;
  return rect[0] - kSlack <= point->x && point->x <= rect[0] + rect[2] + kSlack && rect[1] - kSlack <= point->y &&
         point->y <= rect[1] + rect[3] + kSlack;
}

// The first endpoint of a link on this Mac.
const Endpoint* ownLinkEnd(const std::string& own, const std::vector<Endpoint>& link) {
  const auto found = std::find_if(link.begin(), link.end(), [&](const Endpoint& e) { return e.device == own; });
  return found == link.end() ? nullptr : &*found;
}

// Every link has exactly one end on this Mac, on one of its displays.
bool linksAreThisMacs(const std::string& own, const std::vector<Screen>& locals, const RuntimeLinks& links) {
  return std::all_of(links.begin(), links.end(), [&](const std::vector<Endpoint>& link) {
    const auto ends = std::count_if(link.begin(), link.end(), [&](const Endpoint& e) { return e.device == own; });
    return ends == 1 && ownScreenShowing(own, locals, ownLinkEnd(own, link)->display) != nullptr;
  });
}

bool linkIsConfirmed(const std::string& own, const std::vector<Screen>& locals, const std::vector<Endpoint>& link,
                     const std::vector<LiveEdgeRegion>& regions) {
  const Endpoint* end = ownLinkEnd(own, link);
  if (end == nullptr) return false;
  const auto screen = std::find_if(locals.begin(), locals.end(), [&](const Screen& s) { return s.uuid == end->display; });
  if (screen == locals.end()) return false;
  return std::any_of(regions.begin(), regions.end(), [&](const LiveEdgeRegion& region) {
    return region.id.device == own && region.id.display == end->display && region.edge == end->anchor.edge &&
           anchorLiesOnRegion(*end, *screen, region.rect);
  });
}

}  // namespace

std::optional<std::vector<std::string>> LiveConnections::devices(const std::string& own,
                                                                 const std::vector<Screen>& locals,
                                                                 const RuntimeLinks& links,
                                                                 const std::vector<LiveEdgeRegion>& regions) {
  std::set<std::string> result{own};
  for (const auto& region : regions) {
    const Screen* display = ownScreenShowing(own, locals, region.id.display);
    if (region.id.device != own || !regionRectangle(region) || display == nullptr) return std::nullopt;
    std::set<std::string> matches;
    for (const auto& link : links) {
      const Endpoint* end = ownLinkEnd(own, link);
      if (end == nullptr || end->display != region.id.display || end->anchor.edge != region.edge ||
          !anchorLiesOnRegion(*end, *display, region.rect)) {
        continue;
      }
      for (const auto& other : link) {
        if (other.device != own) matches.insert(other.device);
      }
    }
    if (matches.size() != 1) return std::nullopt;
    result.insert(*matches.begin());
  }
  return std::vector<std::string>(result.begin(), result.end());
}

RuntimeConnectionObservation LiveConnections::runtime(const std::string& own, const std::vector<Screen>& locals,
                                                      const std::set<std::string>& knownDevices,
                                                      const std::vector<LiveEdgeRegion>& regions,
                                                      const std::optional<std::string>& line,
                                                      const std::optional<RuntimeConnectionCache>& cached,
                                                      bool logAvailable) {
  RuntimeConnectionObservation unknown;
  if (!logAvailable) return unknown;
  // With no new line the geometry may stand in, whatever else goes wrong.
  unknown.geometryFallbackAllowed = !line;

  const bool usable = cached && cached->owner == own;
  if (!line && !usable) return unknown;
  const std::string& text = line ? *line : cached->line;

  std::set<std::string> known = knownDevices;
  known.insert(own);
  if (usable) known.insert(cached->devices.begin(), cached->devices.end());

  auto links = parseRuntimeLinks(text, known);
  if (!links || !linksAreThisMacs(own, locals, *links)) return unknown;

  RuntimeConnectionObservation unconfirmed = unknown;
  unconfirmed.candidateLinks = *links;
  auto devices = LiveConnections::devices(own, locals, *links, regions);
  if (!devices) return unconfirmed;
  std::set<std::string> linked{own};
  for (const auto& link : *links) {
    for (const auto& end : link) linked.insert(end.device);
  }
  if (std::set<std::string>(devices->begin(), devices->end()) != linked) return unconfirmed;
  for (const auto& link : *links) {
    if (!linkIsConfirmed(own, locals, link, regions)) return unconfirmed;
  }

  RuntimeConnectionObservation confirmed;
  confirmed.links = std::move(*links);
  confirmed.devices = std::move(*devices);
  confirmed.cache = RuntimeConnectionCache{own, text, std::vector<std::string>(known.begin(), known.end()),
                                           std::nullopt, std::nullopt};
  return confirmed;
}

}  // namespace tw
