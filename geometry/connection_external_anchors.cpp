#include "geometry/connection_external_anchors.hpp"

#include <cmath>
#include <string_view>

#include "base/text_order.hpp"
#include "geometry/display_priority.hpp"

namespace tw {
namespace {

constexpr char kBrokenRecord[] = "연결 중 외장 위치 기록을 확인할 수 없습니다.";
constexpr char kTooMany[] = "연결 중 외장 위치 기록이 너무 많습니다.";
constexpr char kNoReference[] = "외장 위치의 기준을 확인할 수 없어 자동 복원을 보류했습니다.";
constexpr double kAgreement = 1.0;

bool usable(const Frame& f) {
  return std::isfinite(f.x) && std::isfinite(f.y) && std::isfinite(f.width) &&
         std::isfinite(f.height) && std::isfinite(f.maxX()) && std::isfinite(f.maxY()) &&
         f.width > 0 && f.height > 0;
}

// The physical identifiers of a starting topology: each entry is
// physicalID "|" screen id, and its first non-empty piece is the identifier.
std::set<std::string> physicalIDs(const std::set<std::string>& topology) {
  std::set<std::string> ids;
  for (const std::string& entry : topology) {
    std::string_view rest = entry;
    std::string_view piece;
    while (piece.empty() && !rest.empty()) {
      const size_t bar = rest.find('|');
      piece = rest.substr(0, bar);
      rest = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
    }
    ids.emplace(piece);
  }
  return ids;
}

std::map<std::string, int> countByPhysicalID(const std::vector<Screen>& screens, bool connectedOnly) {
  std::map<std::string, int> counts;
  for (const Screen& s : screens) {
    if (!connectedOnly || s.isConnected()) ++counts[s.physicalID];
  }
  return counts;
}

// A connected external monitor whose identity and helper can be trusted, and
// the only one in `counts` with its physical identifier.
bool trustedExternal(const Screen& s, const std::map<std::string, int>& counts) {
  return s.isConnected() && s.helperAvailable && s.verifiedIdentity && !DisplayPriority::builtIn(s) &&
         counts.at(s.physicalID) == 1;
}

}  // namespace

Expected<std::map<std::string, Frame>, QuorvaneError> ConnectionExternalAnchors::positions() const {
  if (version != 1 || entries.size() > kMaxEntries) return Unexpected{QuorvaneError(kBrokenRecord)};
  std::map<std::string, Frame> byID;
  for (const Entry& e : entries) {
    if (e.physicalID.empty() || !usable(e.frame) || !byID.emplace(e.physicalID, e.frame).second) {
      return Unexpected{QuorvaneError(kBrokenRecord)};
    }
  }
  return byID;
}

Expected<void, QuorvaneError> ConnectionExternalAnchors::remember(
    const std::vector<Screen>& screens, const std::set<std::string>& original) {
  auto existing = positions();
  if (!existing) return Unexpected{existing.error()};
  const std::set<std::string> originalIDs = physicalIDs(original);
  const auto counts = countByPhysicalID(screens, true);

  // A screen without a physical identifier is skipped: its entry would break
  // the record for every later reader.
  std::vector<const Screen*> added;
  for (const Screen& s : screens) {
    if (trustedExternal(s, counts) && !s.physicalID.empty() && !originalIDs.count(s.physicalID) &&
        !existing->count(s.physicalID) && usable(s.frame)) {
      added.push_back(&s);
    }
  }
  if (entries.size() + added.size() > kMaxEntries) return Unexpected{QuorvaneError(kTooMany)};

  stableSortByText(added, [](const Screen* s) { return s->physicalID; });
  for (const Screen* s : added) entries.push_back({s->physicalID, s->frame});
  return {};
}

Expected<std::vector<Screen>, QuorvaneError> ConnectionExternalAnchors::inSavedSpace(
    std::vector<Screen> screens, const std::set<std::string>& original,
    const std::map<std::string, Frame>& saved, const std::optional<std::string>& sourceDevice) {
  const std::set<std::string> originalIDs = physicalIDs(original);
  const auto counts = countByPhysicalID(screens, false);

  std::vector<const Screen*> anchors;
  for (const Screen& s : screens) {
    const auto savedFrame = saved.find(s.physicalID);
    if (trustedExternal(s, counts) && originalIDs.count(s.physicalID) && savedFrame != saved.end() &&
        usable(savedFrame->second)) {
      anchors.push_back(&s);
    }
  }
  if (anchors.empty()) return Unexpected{QuorvaneError(kNoReference)};
  stableSortByText(anchors, [](const Screen* s) { return s->physicalID; });

  const Screen* preferred = nullptr;
  for (const Screen* a : anchors) {
    if (sourceDevice && a->device == *sourceDevice && a->primary) {
      preferred = a;
      break;
    }
  }
  const Screen* reference = preferred ? preferred : anchors.front();
  const Frame& target = saved.at(reference->physicalID);
  const double dx = target.x - reference->frame.x;
  const double dy = target.y - reference->frame.y;
  // A reference whose own frame is not finite would move every screen to
  // nowhere; no shift is better than that.
  if (!std::isfinite(dx) || !std::isfinite(dy)) return Unexpected{QuorvaneError(kNoReference)};
  if (!preferred) {
    for (const Screen* a : anchors) {
      const Frame& s = saved.at(a->physicalID);
      if (!(std::abs(s.x - a->frame.x - dx) <= kAgreement) ||
          !(std::abs(s.y - a->frame.y - dy) <= kAgreement)) {
        return Unexpected{QuorvaneError(kNoReference)};
      }
    }
  }

  for (Screen& s : screens) s.frame = s.frame.offset(dx, dy);
  return screens;
}

ConnectionExternalAnchors::Entry ConnectionExternalAnchors::Entry::fromJson(const json::Json& j) {
  return {json::required<std::string>(j, "physicalID"), json::required<Frame>(j, "frame")};
}

json::Json ConnectionExternalAnchors::Entry::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "physicalID", physicalID);
  json::put(j, "frame", frame);
  return j;
}

ConnectionExternalAnchors ConnectionExternalAnchors::fromJson(const json::Json& j) {
  return {json::required<int64_t>(j, "version"), json::required<std::vector<Entry>>(j, "entries")};
}

json::Json ConnectionExternalAnchors::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "version", version);
  json::put(j, "entries", entries);
  return j;
}

}  // namespace tw
