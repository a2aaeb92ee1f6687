#include "app/displays/views/display_settings_presentation.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "base/date.hpp"
#include "bundle/app_text.hpp"
#include "contracts/shared_displays.hpp"
#include "controller/model/quorvane_model.hpp"
#include "controller/settings/display_settings_model.hpp"

namespace tw {

std::string DisplaySettingsPresentation::noDisplayTitle() { return AppText::string("Select a display"); }
std::string DisplaySettingsPresentation::extendedTitle() { return AppText::string("Extended display"); }
std::string DisplaySettingsPresentation::currentSizeLabel() { return AppText::string("Current size"); }

namespace {

constexpr char kRoleMirrorPrefix[] = "mirror:";
constexpr double kSampleNominalSize = 13;

// The long title of a display: the central model's for a screen it shows,
// else the localized system name the inventory reports.
class PresentationTitles {
 public:
  explicit PresentationTitles(QuorvaneModel* model) : model_(model) {}

  std::string of(const Screen& screen) const {
    return model_ ? model_->displayTitle(screen, false) : AppText::displayName(screen.name, false);
  }
  std::string of(const DisplaySettingsInventory& display) const {
    if (const Screen* screen = find(display.screenID)) return of(*screen);
    return AppText::displayName(display.name, false);
  }
  const Screen* find(const std::string& id) const {
    if (!model_) return nullptr;
    const auto& screens = model_->screens.get();
    const auto found =
        std::find_if(screens.begin(), screens.end(), [&](const Screen& screen) { return screen.id() == id; });
    return found == screens.end() ? nullptr : &*found;
  }

 private:
  QuorvaneModel* model_;
};

std::optional<int64_t> secondsToConfirm(const std::optional<Date>& deadline, const platform::Clock& clock) {
  if (!deadline) return std::nullopt;
  const Date now = Date::fromUnixSeconds(std::chrono::duration<double>(clock.wallNow()).count());
  const double left = deadline->secondsSinceReference - now.secondsSinceReference;
  if (!(left > 0)) return 0;
  return static_cast<int64_t>(std::ceil(left));
}

// The role the display has now: its draft's, else the one it runs in.
std::string currentRoleKey(const DisplaySettingsModel& settings, const DisplaySettingsInventory& display) {
  const auto& drafts = settings.roleDrafts();
  if (const auto draft = drafts.find(display.screenID); draft != drafts.end() && draft->second.role) {
    if (*draft->second.role == "mirror") return kRoleMirrorPrefix + draft->second.mirrorSourceUUID.value_or("");
    return *draft->second.role;
  }
  if (display.mirrorsDisplayUUID) return kRoleMirrorPrefix + *display.mirrorsDisplayUUID;
  return display.isMain ? "main" : "extended";
}

// A display that mirrors, or is drafted to mirror, cannot be a mirror source.
bool canBeMirrorSource(const DisplaySettingsModel& settings, const DisplaySettingsInventory& display) {
  if (display.mirrorsDisplayUUID) return false;
  const auto& drafts = settings.roleDrafts();
  const auto draft = drafts.find(display.screenID);
  return draft == drafts.end() || draft->second.role != "mirror";
}

std::vector<DisplaySettingsPresentation::Role> roleChoices(const DisplaySettingsModel& settings,
                                                     const DisplaySettingsInventory& selected, const std::string& key,
                                                     const PresentationTitles& titles) {
  std::vector<DisplaySettingsPresentation::Role> list{
      {"main", AppText::string("Main display"), key == "main", true},
      {"extend", AppText::string("Extended display"), key == "extended" || key == "extend", true},
  };
  for (const auto& other : settings.inventories()) {
    if (other.screenID == selected.screenID || !settings.sameHost(selected, other)) continue;
    std::string id = kRoleMirrorPrefix + other.displayUUID;
    const bool isSelected = key == id;
    list.push_back({std::move(id), AppText::format("Mirror %@", {titles.of(other)}), isSelected,
                    canBeMirrorSource(settings, other)});
  }
  return list;
}

// The height the sample's size is measured against: the default mode's, else
// the current mode's; whether it is a default reference.
struct SizeReference {
  double height = 0;
  bool isDefault = false;
};

std::optional<SizeReference> sizeReference(const DisplaySettingsInventory& display) {
  const auto& modes = display.modes;
  const auto marked =
      std::find_if(modes.begin(), modes.end(), [](const DisplayModeOption& mode) { return mode.isDefault; });
  if (marked != modes.end()) return SizeReference{double(marked->height), true};
  if (const auto current = display.currentMode()) return SizeReference{double(current->height), current->isDefault};
  return std::nullopt;
}

void presentTextSize(DisplaySettingsPresentation& shown, const DisplaySettingsInventory& display,
                 const DisplayModeOption& mode) {
  const auto reference = sizeReference(display);
  if (!reference || mode.height < 1) return;
  const double ratio = reference->height / double(mode.height);
  shown.sampleFontSize = kSampleNominalSize * ratio;
  shown.sizeLabel =
      AppText::format(reference->isDefault ? "%.0f%% of default" : "%.0f%% of current size", {ratio * 100});
  if (mode.isHiDPI()) shown.sizeLabel += " · HiDPI";
}

}  // namespace

DisplaySettingsPresentation presentation(const DisplaySettingsModel& settings, QuorvaneModel* model,
                                         const std::optional<std::string>& id, const platform::Clock& clock) {
  DisplaySettingsPresentation shown;
  const PresentationTitles titles(model);
  const Screen* screen = id ? titles.find(*id) : nullptr;

  shown.loading = settings.isBusy();
  shown.canChange = settings.canChange();
  shown.pendingSeconds = secondsToConfirm(settings.previewDeadline(), clock);

  if (screen) {
    shown.editableDisplayName = model->displayName(*screen);
    shown.displayName = titles.of(*screen);
    shown.hasCustomName = model->hasCustomName(*screen);
    shown.canEditName = !model->busy && !settings.isBusy() && !settings.previewActive();
    for (const Screen& candidate : model->pairingCandidates(*screen)) {
      shown.pairingChoices.push_back(
          {candidate.id(), titles.of(candidate) + " · " + AppText::macName(candidate.macName), false});
    }
    shown.canPairIdentity = !model->busy && !model->dirty && !settings.blocksLayout();
  }
  if (model && model->dirty) shown.restriction = AppText::string("Apply or revert your edits first.");
  shown.showDisplaySwitcher = !model || model->screens->empty() || settings.hasMirroring();

  const auto selected = settings.display(id);
  for (const auto& display : settings.inventories()) {
    shown.displayChoices.push_back(
        {display.screenID, titles.of(display), selected && selected->screenID == display.screenID});
  }
  if (!selected) {
    shown.roleTitle = AppText::string("Unavailable");
    return shown;
  }

  shown.available = true;
  if (!screen) shown.displayName = AppText::displayName(selected->name, false);

  const std::string key = currentRoleKey(settings, *selected);
  shown.roles = roleChoices(settings, *selected, key, titles);
  const auto chosen = std::find_if(shown.roles.begin(), shown.roles.end(),
                                   [](const DisplaySettingsPresentation::Role& role) { return role.selected; });
  if (chosen != shown.roles.end()) {
    shown.roleTitle = chosen->title;
  } else {
    shown.roleTitle = AppText::string(key.starts_with(kRoleMirrorPrefix) ? "Mirroring" : "Extended display");
  }

  const bool mirrored =
      key.starts_with(kRoleMirrorPrefix) || DisplayTextSizePlanner::isMirrored(*selected, settings.inventories());
  shown.individual = settings.isIndividual(*selected);
  shown.individualEnabled = !mirrored;
  shown.sliderValue = settings.selectedIndex(*selected);
  shown.sliderMaximum = settings.sliderMaximum(*selected);
  shown.sliderEnabled = !mirrored && settings.canAdjustSlider(*selected);

  auto mode = settings.chosenMode(*selected);
  if (!mode) mode = selected->currentMode();
  if (mode) presentTextSize(shown, *selected, *mode);
  return shown;
}

}  // namespace tw
