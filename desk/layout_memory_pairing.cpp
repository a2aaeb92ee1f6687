#include <algorithm>

#include "desk/layout_memory.hpp"
#include "desk/layout_memory_detail.hpp"
#include "model/display_metadata_catalog.hpp"

namespace tw::LayoutMemory {

using detail::eraseKey;
using detail::has;
using detail::lookup;
using detail::store;

namespace {

// The records changed since the displays to pair were offered.
QuorvaneError changedRecords() { return QuorvaneError("저장된 화면 정보가 변경되었습니다. 다시 확인해 주세요."); }

bool sameDisplay(const Screen& a, const Screen& b) {
  return canonicallyEqual(a.id(), b.id()) && canonicallyEqual(a.physicalID, b.physicalID);
}

// Pairing two remembered displays requires both to be on record as they were
// offered: current identified and disconnected, old with a saved position.
bool offlinePairFitsRecords(const Screen& old, const Screen& current, const Profile& profile,
                            const std::vector<Screen>& remembered) {
  const Screen* record = profile.screenRecords ? lookup(*profile.screenRecords, current.physicalID) : nullptr;
  if (record == nullptr) {
    const auto it = std::find_if(remembered.begin(), remembered.end(),
                                 [&](const Screen& s) { return s.verifiedIdentity && sameDisplay(s, current); });
    if (it != remembered.end()) record = &*it;
  }
  if (current.isConnected()) return false;
  if (record == nullptr || !canonicallyEqual(record->id(), current.id()) || !record->verifiedIdentity) return false;

  const Screen* oldRecord = profile.screenRecords ? lookup(*profile.screenRecords, old.physicalID) : nullptr;
  return oldRecord != nullptr && canonicallyEqual(oldRecord->id(), old.id()) && has(positions(profile), old.physicalID);
}

// A display of a Mac without helper may only be paired with an identified
// monitor that is on record as it was offered.
bool helperlessPairFitsRecords(const Screen& old, const Screen& current, const Profile& profile,
                               const std::vector<Screen>& remembered) {
  if (current.verifiedIdentity || !isTemporaryKey(current.physicalID) || !old.verifiedIdentity) return true;
  std::vector<Screen> known = detail::recordValues(profile);
  known.insert(known.end(), remembered.begin(), remembered.end());
  return std::any_of(known.begin(), known.end(),
                     [&](const Screen& s) { return s.verifiedIdentity && sameDisplay(s, old); });
}

// The keys under which the projection may still describe either display.
CanonicalTextSet projectionKeysOf(const Screen& old, const Screen& current, const std::string& oldKey,
                                  const Profile& profile) {
  CanonicalTextSet keys = {old.physicalID, oldKey, current.physicalID};
  if (!profile.nativeProjection) return keys;
  for (const auto& [key, screen] : profile.nativeProjection->screens) {
    if (canonicallyEqual(screen.id(), old.id()) || canonicallyEqual(screen.id(), current.id())) keys.insert(key);
  }
  return keys;
}

}  // namespace

Expected<std::pair<Profile, DisplayIdentityCatalog>, QuorvaneError> pairing(const Screen& old, const Screen& current,
                                                                            const Profile& profile,
                                                                            const DisplayIdentityCatalog& identities,
                                                                            bool allowOffline,
                                                                            const std::vector<Screen>& remembered) {
  DisplayIdentityCatalog working = identities;
  if (profile.identityBindings) {
    for (const auto& [screenKey, physicalID] : *profile.identityBindings) {
      working.physicalIDsByDisplay[screenKey].insert(physicalID);
    }
  }
  working.remember(detail::recordValues(profile));
  working.remember(remembered);

  if (allowOffline && !offlinePairFitsRecords(old, current, profile, remembered)) {
    return Unexpected{changedRecords()};
  }
  if (!helperlessPairFitsRecords(old, current, profile, remembered)) return Unexpected{changedRecords()};

  auto paired = working.pairing(old, current, allowOffline);
  if (!paired) return Unexpected{paired.error()};
  const DisplayIdentityCatalog& catalog = *paired;

  Screen merged = catalog.identifying(current);
  const std::string physicalID = merged.physicalID;
  if (DisplayMetadataCatalog::isDisplayPlaceholder(merged.name)) merged.name = old.name;
  if (!merged.hardware) merged.hardware = old.hardware;

  Profile result = profile;
  const std::string oldKey = key(old, profile).value_or(old.physicalID);
  result.positions = positions(profile);
  const Frame* savedFrame = lookup(result.positions, oldKey);
  const Frame frame = savedFrame != nullptr ? *savedFrame : old.frame;
  store(result.positions, physicalID, frame);

  merged.frame = frame;
  detail::Records records = profile.screenRecords.value_or(detail::Records{});
  store(records, physicalID, std::move(merged));
  result.screenRecords = std::move(records);

  if (const std::string* alias = lookup(result.aliases, oldKey)) {
    const std::string name = *alias;
    store(result.aliases, physicalID, name);
  }

  for (const std::string& stale : {old.physicalID, current.physicalID}) {
    if (canonicallyEqual(stale, physicalID)) continue;
    eraseKey(result.positions, stale);
    eraseKey(*result.screenRecords, stale);
    eraseKey(result.aliases, stale);
  }

  auto bindings = result.identityBindings.value_or(decltype(Profile::identityBindings)::value_type{});
  store(bindings, old.id(), physicalID);
  if (!canonicallyEqual(current.physicalID, physicalID)) store(bindings, current.id(), physicalID);
  result.identityBindings = std::move(bindings);

  detail::invalidateProjection(projectionKeysOf(old, current, oldKey, profile), result);
  return std::pair{reconciled(result, catalog), catalog};
}

}  // namespace tw::LayoutMemory
