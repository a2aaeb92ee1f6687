// The shared desk one Mac offers the others, assembled from the store's files.

#include <map>
#include <vector>

#include "base/canonical_text.hpp"
#include "desk/desk_reconciliation.hpp"
#include "desk/desk_storage.hpp"
#include "desk/shared_names_edit.hpp"

namespace tw {
namespace {

// The feature labels a desk store of this build supports, in their fixed order.
std::vector<std::string> deskCapabilities() {
  return {"automatic-restore-v1",
          "identity-pairing-v1",
          "offline-identity-pairing-v1",
          "helperless-identity-pairing-v1",
          "physical-layout-v1",
          "deferred-display-edits-v1",
          std::string(DeskReconciliation::capability),
          std::string(SharedNamesEdit::capability)};
}

// The screens of the last save, or none when its record cannot be used: it is
// a hint, and a damaged one must not keep the desk from being offered.
std::vector<Screen> lastSavedScreens(const std::filesystem::path& folder) {
  const auto bytes = plainData(folder / "last-save.json");
  if (!bytes || !*bytes) return {};
  const auto parsed = json::parse(**bytes);
  if (!parsed || !parsed->is_object()) return {};
  try {
    return json::required<std::vector<Screen>>(*parsed, "after");
  } catch (const json::DecodeError&) {
    return {};
  }
}

template <class T>
DeskResult<std::optional<T>> storedRecord(const std::filesystem::path& file) {
  const auto bytes = plainData(file);
  if (!bytes) return Unexpected{bytes.error()};
  if (!*bytes) return std::optional<T>();
  auto decoded = json::decode<T>(**bytes);
  if (!decoded) return Unexpected{DeskStoreError::json(decoded.error())};
  return std::optional<T>(std::move(*decoded));
}

// One record per physical identifier, a later screen replacing an earlier
// one, except that an unidentified screen of another display never replaces
// a record whose monitor a verified screen vouched for.
CanonicalTextMap<Screen> heldRecords(const std::vector<Screen>& screens, const DisplayMetadataCatalog& metadata,
                                     const DisplayIdentityCatalog& identities) {
  CanonicalTextMap<Screen> held;
  CanonicalTextSet vouched;
  for (const Screen& screen : screens) {
    Screen record = identities.identifying(metadata.enriching(screen));
    const std::string key = record.physicalID;
    const auto existing = held.find(key);
    if (!screen.verifiedIdentity && vouched.contains(key) && existing != held.end() &&
        existing->second.id() != record.id()) {
      continue;
    }
    if (existing != held.end()) held.erase(existing);
    held.emplace(key, std::move(record));
    if (screen.verifiedIdentity) vouched.insert(key);
  }
  return held;
}

}  // namespace

DeskResult<SharedDesk> DeskStorage::shared(std::string_view deviceID, const LayoutRestoreProbe& layoutRestore) const {
  const auto bytes = profileData();
  if (!bytes) return Unexpected{bytes.error()};
  auto decoded = decodeProfile(*bytes);
  if (!decoded) return Unexpected{decoded.error()};
  std::optional<Profile> profile = std::move(*decoded);

  std::vector<Screen> screens;
  if (profile && profile->screenRecords) {
    for (const auto& [key, screen] : *profile->screenRecords) screens.push_back(screen);
  }
  for (Screen& screen : lastSavedScreens(base_)) screens.push_back(std::move(screen));
  const auto known = storedRecord<std::vector<Screen>>(base_ / "known-screens.json");
  if (!known) return Unexpected{known.error()};
  if (*known) screens.insert(screens.end(), (*known)->begin(), (*known)->end());

  auto stored = storedRecord<DisplayIdentityCatalog>(base_ / "display-identities.json");
  if (!stored) return Unexpected{stored.error()};
  DisplayIdentityCatalog identities = stored->value_or(DisplayIdentityCatalog{});
  if (profile && profile->identityBindings) {
    for (const auto& [screenKey, physicalID] : *profile->identityBindings) {
      identities.physicalIDsByDisplay[screenKey].insert(physicalID);
    }
  }
  identities.remember(screens);
  DisplayMetadataCatalog metadata = DisplayMetadataCatalog::load(base_.string());
  metadata.remember(screens);

  const CanonicalTextMap<Screen> held = heldRecords(screens, metadata, identities);
  std::vector<Screen> records;
  for (const auto& [physicalID, record] : held) records.push_back(record);

  if (profile && !profile->screenRecords) {
    std::map<std::string, Screen> byPhysicalID;
    for (const auto& [physicalID, record] : held) byPhysicalID.emplace(physicalID, record);
    profile->screenRecords = std::move(byPhysicalID);
  }

  SharedDesk desk;
  desk.deviceID = std::string(deviceID);
  desk.revision = revisionOf(*bytes);
  desk.profile = std::move(profile);
  desk.records = std::move(records);
  desk.metadata = std::move(metadata);
  desk.identities = std::move(identities);
  desk.capabilities = deskCapabilities();
  if (layoutRestore) desk.layoutRestoreID = layoutRestore(base_);
  return desk;
}

}  // namespace tw
