// The commits of shared text-size settings and display names into the
// selected profile, with the receipt that makes a replay change nothing.

#include <chrono>
#include <map>

#include "base/canonical_text.hpp"
#include "desk/desk_storage.hpp"
#include "desk/layout_memory.hpp"
#include "desk/profile_file_name.hpp"

namespace tw {
namespace {

// Nothing to write when the content is in place and the operation, if any,
// is the one the receipt already names.
bool alreadyCommitted(const Profile& profile, const std::optional<std::string>& operationID) {
  if (!operationID) return true;
  return profile.appliedDeskEditID && canonicallyEqual(*profile.appliedDeskEditID, *operationID);
}

void stamp(Profile& profile, const std::optional<std::string>& operationID, Date now) {
  profile.updatedAt = now;
  if (!operationID) return;
  profile.appliedDeskEditID = *operationID;
  profile.appliedDeskOutcome = "applied";
}

}  // namespace

Date DeskStorage::now() const {
  return Date::fromUnixSeconds(std::chrono::duration<double>(clock_->wallNow()).count());
}

DeskResult<Profile> DeskStorage::commitSource(const std::optional<DeskProfileTarget>& target,
                                              std::string_view name) const {
  std::optional<std::string> bytes;
  if (target) {
    auto fresh = validateTarget(*target);
    if (!fresh) return Unexpected{fresh.error()};
    bytes = std::move(fresh->profile);
  } else {
    auto data = profileData();
    if (!data) return Unexpected{data.error()};
    bytes = std::move(*data);
  }
  auto stored = decodeProfile(bytes);
  if (!stored) return Unexpected{stored.error()};
  if (*stored) return std::move(**stored);
  Profile fresh;
  fresh.name = target ? target->name : std::string(name);
  fresh.updatedAt = now();
  return fresh;
}

DeskResult<std::optional<DeskProfileTarget>> DeskStorage::commitSettings(const DisplayTextSizePreferences& settings,
                                                                         const std::optional<std::string>& operationID,
                                                                         const std::optional<DeskProfileTarget>& target,
                                                                         const Admission& admission) const {
  return locked([&]() -> DeskResult<std::optional<DeskProfileTarget>> {
    auto profile = commitSource(target, defaultProfileName);
    if (!profile) return Unexpected{profile.error()};
    if (profile->textSizePreferences == settings && alreadyCommitted(*profile, operationID)) return target;
    profile->textSizePreferences = settings;
    stamp(*profile, operationID, now());
    return writeCommitted(*profile, nullptr, target, admission);
  });
}

DeskResult<std::optional<DeskProfileTarget>> DeskStorage::commitNames(const SharedNamesEdit& edit,
                                                                      std::string_view profileName,
                                                                      const std::optional<std::string>& operationID,
                                                                      const std::optional<DeskProfileTarget>& target,
                                                                      const Admission& admission) const {
  return locked([&]() -> DeskResult<std::optional<DeskProfileTarget>> {
    auto profile = commitSource(target, profileName);
    if (!profile) return Unexpected{profile.error()};

    const SharedNamesEdit::Names stored(profile->aliases.begin(), profile->aliases.end());
    SharedNamesEdit::Names current = stored;
    if (!target) {
      // Names are keyed by monitor: bring the stored ones up to the monitor
      // identities known now, as the other Macs see them.
      const auto desk = shared("");
      if (!desk) return Unexpected{desk.error()};
      const Profile reconciled = LayoutMemory::reconciled(*profile, desk->identities);
      current = SharedNamesEdit::Names(reconciled.aliases.begin(), reconciled.aliases.end());
    }
    auto merged = edit.merging(current);
    if (!merged) return Unexpected{DeskStoreError(merged.error())};
    if (canonicallyEqual(*merged, stored) && alreadyCommitted(*profile, operationID)) return target;

    profile->aliases = std::map<std::string, std::string>(merged->begin(), merged->end());
    stamp(*profile, operationID, now());
    return writeCommitted(*profile, nullptr, target, admission);
  });
}

DeskResult<std::optional<CommittedDeskEdit>> DeskStorage::committedEdit() const {
  const auto bytes = profileData();
  if (!bytes) return Unexpected{bytes.error()};
  const auto profile = decodeProfile(*bytes);
  if (!profile) return Unexpected{profile.error()};
  if (!*profile) return std::optional<CommittedDeskEdit>();
  auto receipt = (*profile)->committedDeskEdit();
  if (!receipt) return Unexpected{DeskStoreError(receipt.error())};
  return std::move(*receipt);
}

}  // namespace tw
