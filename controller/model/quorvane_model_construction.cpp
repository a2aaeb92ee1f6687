#include <map>
#include <string>
#include <vector>

#include "base/blank_text.hpp"
#include "base/date.hpp"
#include "base/json_coding.hpp"
#include "controller/settings/applied_step.hpp"
#include "controller/model/pending_desk_edit.hpp"
#include "controller/model/quorvane_model.hpp"
#include "controller/model/save_receipt.hpp"
#include "desk/display_identity_catalog.hpp"
#include "model/display_metadata_catalog.hpp"
#include "model/profile.hpp"
#include "platform/runtime/files/file_contents.hpp"

namespace tw {
namespace {

// A file of the storage folder read whole and decoded; nothing when it is
// missing, unreadable or does not decode. Construction reports none of these:
// a damaged file only means that its step changes nothing.
template <class T>
std::optional<T> storedModelRecord(const std::filesystem::path& file) {
  auto bytes = platform::readFileContents(file.string());
  if (!bytes) return std::nullopt;
  auto decoded = json::decode<T>(*bytes);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

// The same for records that hold dates, which files keep as seconds since 2001.
template <class T>
std::optional<T> storedDatedModelRecord(const std::filesystem::path& file) {
  auto bytes = platform::readFileContents(file.string());
  if (!bytes) return std::nullopt;
  auto decoded = json::decode<T>(*bytes, DateForm::referenceSeconds);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

// Display names as the user meant them: a name of blanks names nothing.
std::map<std::string, std::string> trimmedAliases(const std::map<std::string, std::string>& aliases) {
  std::map<std::string, std::string> kept;
  for (const auto& [key, name] : aliases) {
    auto trimmed = trimmedText(name);
    if (!trimmed.empty()) kept.emplace(key, std::move(trimmed));
  }
  return kept;
}

std::vector<Screen> recordedScreens(const std::optional<Profile>& profile) {
  std::vector<Screen> screens;
  if (!profile || !profile->screenRecords) return screens;
  for (const auto& [key, screen] : *profile->screenRecords) screens.push_back(screen);
  return screens;
}

}  // namespace

void QuorvaneModel::load(const std::optional<std::string>& coordinatorArgument) {
  coordinatorAddress = coordinatorArgument;
  if (!coordinatorArgument) {
    if (auto link = storedModelRecord<std::map<std::string, std::string>>(storage / "desk-link.json")) {
      if (auto address = link->find("address"); address != link->end()) coordinatorAddress = address->second;
    }
  }
  // A settings client always follows: the empty address names this Mac's
  // own controller, so every test for a coordinator holds.
  if (isSettingsClient && !coordinatorAddress) coordinatorAddress = "";

  if (auto catalog = storedModelRecord<DisplayIdentityCatalog>(storage / "display-identities.json")) {
    identities = std::move(*catalog);
  }
  metadata = DisplayMetadataCatalog::load(storage.string());

  if (auto preferences = storedDatedModelRecord<Profile>(storage / "preferences.json")) {
    peers = preferences->peers;
    aliases = trimmedAliases(preferences->aliases);
    profileName = preferences->name;
  }
  baselineAliases = aliases;

  // Screens from files that may disagree; where a later one may replace an
  // earlier one, the known screens win over the profile, and it over the
  // last save.
  if (auto receipt = storedDatedModelRecord<SaveReceipt>(storage / "last-save.json")) rememberScreens(receipt->after);
  rememberScreens(recordedScreens(committedProfile()));
  if (auto known = storedModelRecord<std::vector<Screen>>(storage / "known-screens.json")) rememberScreens(*known);

  if (!isSettingsClient) {
    if (auto steps = storedModelRecord<std::vector<AppliedStep>>(storage / "transaction-cleanup.json")) {
      pendingTransactionCleanup = std::move(*steps);
    }
  }

  const auto profile = committedProfile();
  routingPending = profile && profile->nativeProjection && profile->nativeProjection->state == "routingPending";

  // A desk edit this process sent before it last ended is followed again, and
  // the model starts locked on it until the follow-up settles.
  auto pending = storedDatedModelRecord<PendingDeskEdit>(pendingDeskEditFile());
  if (!pending) return;
  pendingDeskEdit = *pending;
  coordinatorAddress = pending->address;
  const auto& edited = pending->edit.screens;
  showsRememberedDisplays =
      std::any_of(edited.begin(), edited.end(), [](const Screen& screen) { return !screen.isConnected(); });
  screens = edited;
  aliases = std::map<std::string, std::string>(pending->edit.aliases.begin(), pending->edit.aliases.end());
  baseline = pending->baseline;
  baselineAliases = pending->baselineAliases;
  retainDeferredEdits(pending->edit.deferredEdits.value_or(std::vector<Screen>()),
                      pending->deferredBaseline.value_or(std::vector<Screen>()));
  selection = edited.empty() ? std::nullopt : std::optional(edited.front().id());
  updateDirty();
  fit();
  busy = true;
  status = followingStatus;
  pendingNotice = std::string(followingStatus);
}

}  // namespace tw
