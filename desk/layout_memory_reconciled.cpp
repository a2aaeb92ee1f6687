#include <algorithm>

#include "desk/layout_memory.hpp"
#include "desk/layout_memory_detail.hpp"

namespace tw::LayoutMemory {

using detail::eraseKey;
using detail::has;
using detail::invalidateProjection;
using detail::lookup;
using detail::store;

namespace {

template <class Map>
void insertKeys(const Map& map, CanonicalTextSet& keys) {
  for (const auto& entry : map) keys.insert(entry.first);
}

// A projection entry under a temporary key must be the display of that key,
// and that display's screen key must not have shown several monitors.
void dropInconsistentProjectionEntries(Profile& profile, const DisplayIdentityCatalog& known) {
  if (!profile.nativeProjection) return;
  CanonicalTextSet stale;
  for (const auto& [key, screen] : profile.nativeProjection->screens) {
    if (!isTemporaryKey(key)) continue;
    const auto seen = known.physicalIDsByDisplay.find(screen.id());
    const bool ambiguous = seen != known.physicalIDsByDisplay.end() && seen->second.size() > 1;
    if (!canonicallyEqual(key, temporaryKey(screen)) || ambiguous) stale.insert(key);
  }
  invalidateProjection(stale, profile);
}

bool sameProjectedDisplay(const Screen& a, const Screen& b) {
  return canonicallyEqual(a.id(), b.id()) && a.frame == b.frame && a.localFrame == b.localFrame &&
         a.primary == b.primary && a.isConnected() == b.isConnected();
}

// Moves the projection entries of a display's temporary keys to its
// identifier when they all describe the same display; otherwise the
// projection forgets that display altogether.
void mergeProjection(Profile& profile, const DisplayIdentityCatalog& known, const std::string& physicalID,
                     const CanonicalTextSet& temporaryKeys) {
  NativeProjection& projection = *profile.nativeProjection;
  CanonicalTextSet allKeys = temporaryKeys;
  allKeys.insert(physicalID);

  std::vector<Screen> collected;
  bool consistent = true;
  if (const Screen* own = lookup(projection.screens, physicalID)) {
    consistent = canonicallyEqual(own->physicalID, physicalID);
    collected.push_back(*own);
  }
  for (auto key = temporaryKeys.begin(); consistent && key != temporaryKeys.end(); ++key) {
    const Screen* screen = lookup(projection.screens, *key);
    if (screen == nullptr) continue;
    const auto recognised = known.physicalIDForTemporaryKey(*key);
    consistent = canonicallyEqual(*key, temporaryKey(*screen)) && canonicallyEqual(screen->physicalID, *key) &&
                 recognised && canonicallyEqual(*recognised, physicalID);
    if (!consistent) break;
    Screen identified = *screen;
    identified.physicalID = physicalID;
    identified.verifiedIdentity = true;
    collected.push_back(std::move(identified));
  }
  consistent = consistent && std::all_of(collected.begin(), collected.end(), [&](const Screen& screen) {
                 return sameProjectedDisplay(screen, collected.front());
               });
  if (!consistent) {
    invalidateProjection(allKeys, profile);
    return;
  }

  if (!collected.empty()) store(projection.screens, physicalID, collected.front());
  for (const std::string& key : temporaryKeys) eraseKey(projection.screens, key);
  if (projection.anchorPhysicalID && allKeys.contains(*projection.anchorPhysicalID)) {
    projection.anchorPhysicalID =
        has(projection.screens, physicalID) ? std::optional<std::string>(physicalID) : std::nullopt;
  }
}

// Folds the temporary keys that the catalog maps to one identifier into it.
void fold(Profile& profile, const DisplayIdentityCatalog& known, const std::string& physicalID,
          const CanonicalTextSet& temporaryKeys) {
  std::vector<Frame> frames;
  for (const std::string& key : temporaryKeys) {
    if (const Frame* frame = lookup(profile.positions, key)) frames.push_back(*frame);
  }
  const bool positioned = has(profile.positions, physicalID);
  const bool disagree = std::any_of(frames.begin(), frames.end(), [&](const Frame& f) { return f != frames[0]; });
  if (!positioned && disagree) {
    // Two remembered places for one monitor: neither is trusted over the other.
    CanonicalTextSet allKeys = temporaryKeys;
    allKeys.insert(physicalID);
    invalidateProjection(allKeys, profile);
    return;
  }

  if (profile.nativeProjection) mergeProjection(profile, known, physicalID, temporaryKeys);

  if (!positioned && !frames.empty()) store(profile.positions, physicalID, frames.front());

  if (profile.screenRecords && !has(*profile.screenRecords, physicalID)) {
    for (const std::string& key : temporaryKeys) {
      const Screen* record = lookup(*profile.screenRecords, key);
      if (record == nullptr) continue;
      Screen identified = known.identifying(*record);
      if (const Frame* frame = lookup(profile.positions, physicalID)) identified.frame = *frame;
      store(*profile.screenRecords, physicalID, std::move(identified));
      break;
    }
  }

  if (!has(profile.aliases, physicalID)) {
    std::vector<std::string> names;
    for (const std::string& key : temporaryKeys) {
      if (const std::string* name = lookup(profile.aliases, key)) names.push_back(*name);
    }
    const bool oneName = !names.empty() && std::all_of(names.begin(), names.end(), [&](const std::string& name) {
      return canonicallyEqual(name, names.front());
    });
    if (oneName) store(profile.aliases, physicalID, names.front());
  }

  const bool aliasKept = has(profile.aliases, physicalID);
  for (const std::string& key : temporaryKeys) {
    eraseKey(profile.positions, key);
    if (profile.screenRecords) eraseKey(*profile.screenRecords, key);
    if (aliasKept) eraseKey(profile.aliases, key);
  }
}

}  // namespace

Profile reconciled(const Profile& profile, const DisplayIdentityCatalog& identities) {
  DisplayIdentityCatalog known = identities;
  known.remember(detail::recordValues(profile));

  Profile result = profile;
  result.positions = positions(profile);

  CanonicalTextSet allKeys;
  insertKeys(result.positions, allKeys);
  insertKeys(result.aliases, allKeys);
  if (profile.screenRecords) insertKeys(*profile.screenRecords, allKeys);
  if (profile.nativeProjection) insertKeys(profile.nativeProjection->screens, allKeys);

  dropInconsistentProjectionEntries(result, known);

  CanonicalTextMap<CanonicalTextSet> groups;
  for (const std::string& key : allKeys) {
    if (!isTemporaryKey(key)) continue;
    const auto physicalID = known.physicalIDForTemporaryKey(key);
    if (physicalID && !canonicallyEqual(*physicalID, key)) groups[*physicalID].insert(key);
  }
  for (const auto& [physicalID, temporaryKeys] : groups) fold(result, known, physicalID, temporaryKeys);
  return result;
}

}  // namespace tw::LayoutMemory
