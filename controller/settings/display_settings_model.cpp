#include "controller/settings/display_settings_model.hpp"

namespace tw {

DisplaySettingsModel::DisplaySettingsModel(QObject* owner) : owner_(owner) {}

DisplaySettingsModel::~DisplaySettingsModel() = default;

bool DisplaySettingsModel::blocksLayout() const { return false; }

bool DisplaySettingsModel::hasPendingOperation() const { return false; }

bool DisplaySettingsModel::previewActive() const { return false; }

QCoro::Task<> DisplaySettingsModel::revert(bool cleanupOnly) {
  (void)cleanupOnly;
  co_return;
}

void DisplaySettingsModel::resetDraft() {}

bool DisplaySettingsModel::isRecovering() const { return false; }

bool DisplaySettingsModel::needsObservationRefresh() const { return false; }

QCoro::Task<> DisplaySettingsModel::refresh(bool force) {
  (void)force;
  co_return;
}

void DisplaySettingsModel::receiveShared(const DisplayTextSizePreferences& shared) { preferences_ = shared; }

QCoro::Task<bool> DisplaySettingsModel::executeShared(DeskEdit edit) {
  (void)edit;
  error_ = "공유 디스플레이 설정은 아직 이 Mac에서 적용할 수 없습니다.";
  co_return false;
}

void DisplaySettingsModel::setPreferences(DisplayTextSizePreferences preferences) {
  preferences_ = std::move(preferences);
  Q_EMIT preferencesChanged();
}

void DisplaySettingsModel::setInventories(std::vector<DisplaySettingsInventory> inventories) {
  inventories_ = std::move(inventories);
  Q_EMIT inventoriesChanged();
}

void DisplaySettingsModel::setBusy(bool busy) {
  isBusy_ = busy;
  Q_EMIT isBusyChanged();
}

QCoro::Task<bool> DisplaySettingsModel::restoreAfterReconnect() {
  co_return co_await restoreAfterReconnectOutcome() != ReconnectOutcome::failed;
}

QCoro::Task<DisplaySettingsModel::ReconnectOutcome> DisplaySettingsModel::restoreAfterReconnectOutcome() {
  co_return ReconnectOutcome::unchanged;
}

}  // namespace tw
