#include "controller/settings/display_settings_model.hpp"

#include <chrono>

#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/files/file_contents.hpp"

namespace tw {

namespace {

// The record in `path`, when the file can be read and decodes strictly.
template <class T>
std::optional<T> readRecord(const std::filesystem::path& path) {
  const auto bytes = platform::readFileContents(path.string());
  if (!bytes) return std::nullopt;
  auto decoded = json::decode<T>(*bytes);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

}  // namespace

DisplaySettingsModel::DisplaySettingsModel(QObject* owner, DisplaySettingsOwner* binding)
    : owner_(owner), binding_(binding) {
  load();
}

// The recovery wait's and the follow-up's sleeps let go of the owner's clock
// at once.
DisplaySettingsModel::~DisplaySettingsModel() {
  if (rollbackTask) rollbackTask->cancel();
  if (followUpCancellation) followUpCancellation->cancel();
}

void DisplaySettingsModel::load() {
  DisplaySettingsOwner* owner = binding();
  if (!owner) return;
  // Steps left by an earlier run make the preview active; the first refresh
  // finds `isRecovering` and reverts them. Only a controller keeps them.
  if (!owner->isSettingsClient()) {
    if (auto steps = readRecord<std::vector<AppliedStep>>(*recoveryFile())) {
      previewSteps = std::move(*steps);
      isRecovering_ = !previewSteps.empty();
      previewDeadline_ = Date::fromUnixSeconds(std::chrono::duration<double>(owner->clock().wallNow()).count());
    }
  }
  pendingShared = readRecord<PendingShared>(*pendingFile());
}

// ---- Files ----

std::optional<std::filesystem::path> DisplaySettingsModel::file() const {
  if (!binding()) return std::nullopt;
  return binding()->storage() / "text-size-preferences.json";
}

std::optional<std::filesystem::path> DisplaySettingsModel::recoveryFile() const {
  if (!binding()) return std::nullopt;
  return binding()->storage() / "settings-recovery.json";
}

std::optional<std::filesystem::path> DisplaySettingsModel::pendingFile() const {
  if (!binding()) return std::nullopt;
  return binding()->storage() /
         (binding()->isSettingsClient() ? "window-pending-settings-edit.json" : "pending-settings-edit.json");
}

// ---- Published state ----

template <class T>
void DisplaySettingsModel::publish(T& field, T value, void (DisplaySettingsModel::*changed)()) {
  Q_EMIT willChange();
  field = std::move(value);
  Q_EMIT(this->*changed)();
}

void DisplaySettingsModel::setObservedInventories(Inventories inventories) {
  publish(observedInventories_, std::move(inventories), &DisplaySettingsModel::observedInventoriesChanged);
}

void DisplaySettingsModel::setInventories(Inventories inventories) {
  publish(inventories_, std::move(inventories), &DisplaySettingsModel::inventoriesChanged);
}

void DisplaySettingsModel::setPreferences(DisplayTextSizePreferences preferences) {
  publish(preferences_, std::move(preferences), &DisplaySettingsModel::preferencesChanged);
}

void DisplaySettingsModel::setRoleDrafts(RoleDrafts drafts) {
  publish(roleDrafts_, std::move(drafts), &DisplaySettingsModel::roleDraftsChanged);
}

void DisplaySettingsModel::setBusy(bool busy) { publish(isBusy_, busy, &DisplaySettingsModel::isBusyChanged); }

void DisplaySettingsModel::setError(OptionalText error) {
  publish(error_, std::move(error), &DisplaySettingsModel::errorChanged);
}

void DisplaySettingsModel::setNotice(OptionalText notice) {
  publish(notice_, std::move(notice), &DisplaySettingsModel::noticeChanged);
}

void DisplaySettingsModel::setPreviewDeadline(OptionalDate deadline) {
  publish(previewDeadline_, deadline, &DisplaySettingsModel::previewDeadlineChanged);
}

void DisplaySettingsModel::setRecovering(bool recovering) {
  publish(isRecovering_, recovering, &DisplaySettingsModel::isRecoveringChanged);
}

}  // namespace tw

#include "moc_display_settings_model.cpp"
