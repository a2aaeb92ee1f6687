// Settling a desk edit this Mac sent to its coordinator: forgetting it, and
// laying a rejected draft back on the canvas so that nothing the user drew is
// lost.

#include <QPointer>
#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "controller/model/quorvane_model.hpp"
#include "desk/layout_memory.hpp"

namespace tw {
namespace {

bool settledPairingIntent(const std::optional<std::string>& intent) {
  return intent == "pairIdentity" || intent == "pairOfflineIdentity";
}

std::vector<Screen> settlementJoined(std::vector<Screen> first, const std::optional<std::vector<Screen>>& rest) {
  if (rest) first.insert(first.end(), rest->begin(), rest->end());
  return first;
}

}  // namespace

Expected<void, ModelError> QuorvaneModel::clearPendingDeskEdit() {
  if (environment_.services.clearPendingDeskEdit) return environment_.services.clearPendingDeskEdit(*this);
  // A file already gone is no failure: the edit is forgotten all the same.
  std::error_code failure;
  std::filesystem::remove(pendingDeskEditFile(), failure);
  if (failure) return Unexpected{QuorvaneError(failure.message())};
  pendingDeskEdit.reset();
  return {};
}

QCoro::Task<> QuorvaneModel::preserveRejectedDeskDraft(PendingDeskEdit pending, ControlContext context) {
  if (environment_.services.preserveRejectedDeskDraft) {
    co_await environment_.services.preserveRejectedDeskDraft(*this, std::move(pending), std::move(context));
    co_return;
  }
  const QPointer<QuorvaneModel> self(this);
  const DeskEdit& edit = pending.edit;
  // Names live in the shared desk only: reading it brings the current ones,
  // and the names editor keeps the rejected draft itself.
  if (edit.intent == "names") {
    (void)co_await synchronizeDesk(context);
    if (!self) co_return;
    updateDirty();
    co_return;
  }

  dirty = false;
  deferredDisplayEdits.clear();
  if (std::any_of(edit.screens.begin(), edit.screens.end(), [](const Screen& screen) { return !screen.isConnected(); })) {
    showsRememberedDisplays = true;
  }
  bool refreshed = false;
  auto synchronized = co_await synchronizeDesk(context);
  if (!self) co_return;
  if (synchronized) {
    auto observation = co_await readState(true, context);
    if (!self) co_return;
    if (observation) {
      accept(*observation, true, wallDate());
      refreshed = true;
    }
  }
  // Without the coordinator the draft goes back over the state it was made
  // against, which the pending edit kept.
  if (!refreshed) {
    baseline = pending.baseline;
    baselineAliases = pending.baselineAliases;
  }

  if (settledPairingIntent(edit.intent)) {
    // A refused pairing has nothing to redraw: the current state stands.
    screens = baseline;
    aliases = baselineAliases;
  } else {
    std::vector<Screen> target;
    if (showsRememberedDisplays) {
      target = baseline;
    } else {
      std::vector<Screen> live;
      std::copy_if(baseline.begin(), baseline.end(), std::back_inserter(live),
                   [](const Screen& screen) { return screen.isConnected(); });
      std::vector<Screen> remembered;
      for (const auto& [physicalID, screen] : knownScreens) remembered.push_back(screen);
      target = LayoutMemory::canvas(live, remembered, committedProfile(), identities);
    }
    rebaseEditor(settlementJoined(edit.screens, edit.deferredEdits),
                 settlementJoined(pending.baseline, pending.deferredBaseline), target);
    aliases = std::map<std::string, std::string>(edit.aliases.begin(), edit.aliases.end());
  }
  updateDirty();
  fit();
}

}  // namespace tw
