#include "desk/layout_memory.hpp"

#include "desk/layout_memory_detail.hpp"

namespace tw::LayoutMemory {

using detail::eraseKey;
using detail::findKey;
using detail::has;
using detail::lookup;
using detail::store;

namespace detail {

std::vector<Screen> recordValues(const Profile& profile) {
  std::vector<Screen> screens;
  if (!profile.screenRecords) return screens;
  for (const auto& [key, screen] : *profile.screenRecords) screens.push_back(screen);
  return screens;
}

void invalidateProjection(const CanonicalTextSet& keys, Profile& profile) {
  if (!profile.nativeProjection) return;
  NativeProjection& projection = *profile.nativeProjection;
  for (const std::string& key : keys) eraseKey(projection.screens, key);
  if (projection.anchorPhysicalID && keys.contains(*projection.anchorPhysicalID)) {
    projection.anchorPhysicalID.reset();
  }
}

}  // namespace detail

Positions positions(const Profile& profile) {
  Positions moved = profile.positions;
  // Walk the custom names in text order of their identifiers, so that when two
  // displays share a name the same one receives the legacy frame every time.
  const CanonicalTextMap<std::string> aliases(profile.aliases.begin(), profile.aliases.end());
  for (const auto& [physicalID, name] : aliases) {
    const auto legacy = findKey(moved, "assigned:" + name);
    if (legacy == moved.end()) continue;
    const Frame frame = legacy->second;
    moved.erase(legacy);
    if (!has(moved, physicalID)) store(moved, physicalID, frame);
  }
  return moved;
}

std::optional<std::string> key(const Screen& screen, const Positions& positions) {
  for (const std::string& candidate : {screen.physicalID, temporaryKey(screen)}) {
    const auto it = findKey(positions, candidate);
    if (it != positions.end()) return it->first;
  }
  return std::nullopt;
}

std::optional<std::string> key(const Screen& screen, const Profile& profile) {
  const Positions saved = positions(profile);
  if (auto found = key(screen, saved)) return found;
  if (screen.verifiedIdentity || !isTemporaryKey(screen.physicalID)) return std::nullopt;

  // The monitor last identified on this screen key, when exactly one was.
  CanonicalTextSet identified;
  std::optional<std::string> only;
  for (const Screen& record : detail::recordValues(profile)) {
    if (!record.verifiedIdentity || !canonicallyEqual(record.id(), screen.id())) continue;
    const auto it = findKey(saved, record.physicalID);
    if (it == saved.end()) continue;
    if (identified.insert(record.physicalID).second) only = it->first;
  }
  if (identified.size() != 1) return std::nullopt;
  return only;
}

namespace {

const char* const kDuplicateSaveMessage = "물리 모니터 식별자가 중복되어 위치를 저장할 수 없습니다.";

// The key of a display saved while identified that now returns unidentified
// on the same screen key: its old record and key are kept.
std::optional<std::string> keyOfReturningRecord(const Screen& screen, const Profile& previous,
                                                const detail::Records& records) {
  if (screen.verifiedIdentity || !isTemporaryKey(screen.physicalID)) return std::nullopt;
  auto found = key(screen, previous);
  if (!found || canonicallyEqual(*found, screen.physicalID)) return std::nullopt;
  const Screen* record = lookup(records, *found);
  if (record == nullptr || !record->verifiedIdentity || !canonicallyEqual(record->id(), screen.id())) {
    return std::nullopt;
  }
  return found;
}

}  // namespace

Expected<Profile, QuorvaneError> remembering(const std::vector<Screen>& screens, const std::optional<Profile>& previous,
                                             const std::string& name, const decltype(Profile::aliases)& aliases,
                                             const std::vector<Peer>& peers, Date now) {
  Positions saved = previous ? positions(*previous) : Positions{};
  detail::Records records = previous ? previous->screenRecords.value_or(detail::Records{}) : detail::Records{};

  CanonicalTextSet identifiersSeen;
  CanonicalTextSet keysWritten;
  for (const Screen& screen : screens) {
    if (!identifiersSeen.insert(screen.physicalID).second) return Unexpected{QuorvaneError(kDuplicateSaveMessage)};

    if (previous) {
      if (auto oldKey = keyOfReturningRecord(screen, *previous, records)) {
        if (!keysWritten.insert(*oldKey).second) return Unexpected{QuorvaneError(kDuplicateSaveMessage)};
        store(saved, *oldKey, screen.frame);
        Screen record = *lookup(records, *oldKey);
        record.frame = screen.frame;
        record.connected = screen.connected;
        store(records, *oldKey, std::move(record));
        continue;
      }
    }

    if (!keysWritten.insert(screen.physicalID).second) return Unexpected{QuorvaneError(kDuplicateSaveMessage)};
    // A display saved under its temporary key that is now identified moves.
    if (auto earlier = key(screen, saved); earlier && !canonicallyEqual(*earlier, screen.physicalID)) {
      const std::string stale = *earlier;
      eraseKey(saved, stale);
      eraseKey(records, stale);
    }
    store(saved, screen.physicalID, screen.frame);
    store(records, screen.physicalID, screen);
  }

  Profile profile{
      .name = name,
      .positions = std::move(saved),
      .aliases = aliases,
      .peers = peers,
      .updatedAt = now,
      .coordinateSpace = std::string(kDesktopAbsolute),
      .screenRecords = std::move(records),
      .appliedDeskEditID = std::nullopt,
      .identityBindings = previous ? previous->identityBindings : std::nullopt,
      .nativeProjection = previous ? previous->nativeProjection : std::nullopt,
      .appliedDeskOutcome = previous ? previous->appliedDeskOutcome : std::nullopt,
      .textSizePreferences = previous ? previous->textSizePreferences : std::nullopt,
      .attachmentReference = previous ? previous->attachmentReference : std::nullopt,
  };

  DisplayIdentityCatalog identities;
  if (previous) identities.remember(detail::recordValues(*previous));
  identities.remember(screens);
  return reconciled(profile, identities);
}

}  // namespace tw::LayoutMemory
