// The revert of an open preview: its steps cancelled on every Mac that holds
// one, back to the committed settings, or, when a Mac cannot be reached, the
// recovery wait that tries again every 5 s.

#include "controller/settings/display_settings_model.hpp"

namespace tw {

QCoro::Task<> DisplaySettingsModel::revert(bool cleanupOnly) {
  if (isBusy_) co_return;
  if (!previewActive()) {
    if (!cleanupOnly) resetDraft();
    co_return;
  }
  const QPointer<DisplaySettingsModel> self(this);
  if (rollbackTask) rollbackTask->cancel();
  rollbackTask.reset();
  setBusy(true);
  const ControlContext context;
  co_await cancelSteps(cleanupOnly, context);
  if (!self) co_return;
  if (!previewSteps.empty()) {
    waitForRecovery(cleanupOnly);
    co_return;
  }
  setPreviewDeadline(std::nullopt);
  preconfirmedTokens.clear();
  setRecovering(false);
  setPreferences(committed);
  setRoleDrafts({});
  unlock();
  if (cleanupOnly) co_return;
  setNotice("현재 디스플레이 설정을 확인했습니다.");
  co_await refresh(true);
  if (!self) co_return;
  if (DisplaySettingsOwner* owner = binding()) co_await owner->localDisplaySettingsChanged(context);
}

}  // namespace tw
