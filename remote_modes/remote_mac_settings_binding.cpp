// The projection binding and the names and layout results built under it.

#include <cmath>

#include "controller/model/quorvane_model.hpp"
#include "desk/desk_reconciliation.hpp"
#include "desk/desk_storage.hpp"
#include "model/display_metadata_catalog.hpp"
#include "remote/native/remote_profile_guard.hpp"
#include "remote/protocol/remote_canonical_json.hpp"
#include "remote_modes/remote_mac_settings.hpp"
#include "remote_modes/remote_settings_failure.hpp"

namespace tw {
namespace {

bool isSizeAction(std::string_view action) {
  return action == "textSize" || action == "setTextSize" || action == "setIndividualSize";
}

RemoteJSON::Value frameObject(const Frame& frame) {
  return RemoteJSON::Value::object(
      {{"x", frame.x}, {"y", frame.y}, {"width", frame.width}, {"height", frame.height}});
}

bool finiteFrame(const Frame& frame) {
  return std::isfinite(frame.x) && std::isfinite(frame.y) && std::isfinite(frame.width) &&
         std::isfinite(frame.height);
}

}  // namespace

Expected<RemoteMacSettings::ProjectionBinding, RemoteError> RemoteMacSettings::observe(QuorvaneModel& owner,
                                                                                      std::string_view action) {
  const DeskStorage store(owner.storage);
  auto target = store.observeProfileTarget(owner.profileName.get());
  if (!target) return Unexpected{RemoteSettingsFailure::from(target.error())};
  auto profile = store.observedProfile(*target);
  if (!profile) return Unexpected{RemoteSettingsFailure::from(profile.error())};
  std::optional<Profile> preferences;
  if (!*profile) {
    auto stored = store.observedPreferences(*target);
    if (!stored) return Unexpected{RemoteSettingsFailure::from(stored.error())};
    preferences = std::move(*stored);
  }

  ProjectionBinding binding;
  binding.usesLegacy = isSizeAction(action) && !(*profile && (*profile)->textSizePreferences);
  if (binding.usesLegacy) {
    auto legacy = RemoteProfileGuard::storedData((owner.storage / textSizeFile).string());
    if (!legacy) return Unexpected{RemoteError(RemoteFailure::storage)};
    binding.legacy = std::move(*legacy);
  }
  // The profile file must still be the one captured, now that all is read.
  if (auto same = store.requireObservedProfileTarget(*target); !same) {
    return Unexpected{RemoteSettingsFailure::from(same.error())};
  }
  if (*profile) {
    binding.aliases = (*profile)->aliases;
  } else if (preferences) {
    binding.aliases = preferences->aliases;
  }
  binding.target = std::move(*target);
  binding.profile = std::move(*profile);
  return binding;
}

std::string RemoteMacSettings::named(const Screen& screen, const std::map<std::string, std::string>& aliases) {
  return DisplayMetadataCatalog::displayName(screen, aliases);
}

RemoteMacSettings::Result RemoteMacSettings::nameResult(QuorvaneModel& owner, const ProjectionBinding& binding) {
  auto screens = RemoteJSON::Value::array();
  for (const Screen& screen : localDisplays(owner, owner.screens.get())) {
    screens.push_back(
        {{"screenID", screen.id()}, {"displayUUID", screen.uuid}, {"name", named(screen, binding.aliases)}});
  }
  return Result{{"screens", std::move(screens)}};
}

Expected<RemoteMacSettings::Result, RemoteError> RemoteMacSettings::layoutResult(QuorvaneModel& owner) {
  const auto displays = localDisplays(owner, owner.observedScreens);
  const auto indeterminate = Unexpected{RemoteError(RemoteFailure::indeterminate)};
  if (displays.size() > maximumDisplays) return indeterminate;
  std::set<std::string> seen;
  auto screens = RemoteJSON::Value::array();
  for (const Screen& screen : displays) {
    if (!seen.insert(screen.id()).second) return indeterminate;
    if (!finiteFrame(screen.frame)) return indeterminate;
    screens.push_back({{"screenID", screen.id()}, {"displayUUID", screen.uuid}, {"frame", frameObject(screen.frame)}});
  }
  auto expected = revision(RemoteJSON::Value::object({{"screens", screens}}));
  if (!expected) return indeterminate;
  return Result{{"expected", std::move(*expected)}, {"screens", std::move(screens)}};
}

std::set<std::string> RemoteMacSettings::resultIDs(const Result& result, std::string_view field) {
  std::set<std::string> ids;
  const auto found = result.find(std::string(field));
  if (found == result.end() || !found->second.is_array()) return ids;
  for (const auto& entry : found->second) {
    if (!entry.is_object()) continue;
    const auto id = entry.find("screenID");
    if (id != entry.end() && id->is_string()) ids.insert(id->get<std::string>());
  }
  return ids;
}

Expected<std::string, RemoteError> RemoteMacSettings::revision(const RemoteJSON::Value& value) {
  auto text = RemoteCanonicalJSON::encode(value, RemoteCanonicalJSON::Solidus::escaped);
  if (!text) return Unexpected{text.error()};
  return DeskReconciliation::digest(*text);
}

}  // namespace tw
