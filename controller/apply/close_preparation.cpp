// Whether the settings window may close or the application quit now: an
// unconfirmed display-settings preview is reverted on the way, and the
// drafts are discarded once nothing is pending.

#include "controller/settings/display_settings_model.hpp"
#include "controller/model/quorvane_model.hpp"

namespace tw {

QCoro::Task<bool> QuorvaneModel::prepareForClose(ControlContext context) {
  if (environment_.services.prepareForClose) {
    co_return co_await environment_.services.prepareForClose(*this, std::move(context));
  }
  auto& settings = displaySettings();
  if (settings.previewActive()) co_await settings.revert(false);
  if (settings.previewActive() || settings.isBusy() || settings.hasPendingOperation()) co_return false;
  if (closeInProgress) co_return false;
  if (!editingLocked(context) && !pendingDeskEdit) {
    resetDraft(context);
    settings.resetDraft();
    co_return true;
  }
  error = std::string("적용 결과를 확인한 뒤 닫아 주세요.");
  co_return false;
}

}  // namespace tw
