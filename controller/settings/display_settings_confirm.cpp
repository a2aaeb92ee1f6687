// The end of a preview: its confirmation and finalization on every Mac, the
// cancel of its open steps, the recovery wait that retries a cancel every
// 5 s while some Mac cannot be reached, and the recovery file that carries
// the open steps across a restart.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "controller/settings/display_settings_model.hpp"
#include "diagnostics/operation_timing.hpp"
#include "platform/runtime/files/atomic_write.hpp"
#include "platform/runtime/tasks/clock_sleep.hpp"

namespace tw {

namespace {

constexpr const char* kKept = "디스플레이 설정을 유지했습니다.";
constexpr const char* kNotKept = "설정을 유지하지 못했습니다. 현재 상태를 확인해 주세요. ";
constexpr const char* kNotFinalized = "일부 Mac의 설정 유지 확인이 끝나지 않았습니다. 현재 상태를 확인해 주세요. ";
constexpr const char* kCancelUnconfirmed = "복원을 확인하지 못했습니다. 해당 Mac의 자동 복원을 기다려 주세요. ";
constexpr auto kRecoveryRetry = std::chrono::nanoseconds(5'000'000'000);
// The recovery file names Macs and tokens that can undo this Mac's displays.
constexpr mode_t kRecoveryFileMode = 0600;

std::vector<std::pair<std::string, RPCRequest>> stepRequests(const std::vector<AppliedStep>& steps,
                                                            const char* operation) {
  std::vector<std::pair<std::string, RPCRequest>> list;
  for (const auto& step : steps) {
    RPCRequest request;
    request.operation = operation;
    request.token = step.token;
    list.emplace_back(step.address, std::move(request));
  }
  return list;
}

const std::string* firstError(const std::vector<DisplaySettingsReply>& replies) {
  for (const auto& reply : replies) {
    if (reply.error) return &*reply.error;
  }
  return nullptr;
}

std::vector<std::string> tokensOf(const std::vector<AppliedStep>& steps) {
  std::vector<std::string> tokens;
  for (const auto& step : steps) tokens.push_back(step.token);
  return tokens;
}

}  // namespace

QCoro::Task<> DisplaySettingsModel::confirm(ControlContext context) {
  DisplaySettingsOwner* owner = binding();
  if (!owner || !previewActive() || isBusy_ || isRecovering_) co_return;
  const QPointer<DisplaySettingsModel> self(this);
  // No confirmation leaves after the deadline: the helpers may be reverting.
  if (!previewDeadline_ || *previewDeadline_ <= wallNow()) {
    co_await revert(false);
    co_return;
  }
  setBusy(true);
  if (rollbackTask) rollbackTask->cancel();
  rollbackTask.reset();

  std::vector<AppliedStep> unconfirmed;
  std::copy_if(previewSteps.begin(), previewSteps.end(), std::back_inserter(unconfirmed),
               [&](const AppliedStep& step) { return !preconfirmedTokens.contains(step.token); });
  if (!unconfirmed.empty()) {
    auto confirms = stepRequests(unconfirmed, "confirmDisplaySettings");
    const auto confirmed = co_await requests(std::move(confirms), context);
    if (!self || !binding()) co_return;
    if (const auto* failed = firstError(confirmed)) {
      co_await failConfirm(*failed, false, context);
      co_return;
    }
  }
  if (auto stored = persist(context); !stored) {
    co_await failConfirm(replyError(stored.error()), false, context);
    co_return;
  }

  // The helper's preview does not last longer for the confirmation: the
  // finalize follows at once, and a Mac whose first one failed gets one more.
  auto finalizes = stepRequests(previewSteps, "finalizeDisplaySettings");
  const auto finalized = co_await requests(std::move(finalizes), context);
  if (!self || !binding()) co_return;
  std::vector<AppliedStep> again;
  for (const auto& step : previewSteps) {
    const bool failed = std::any_of(finalized.begin(), finalized.end(), [&](const DisplaySettingsReply& reply) {
      return reply.error && reply.address == step.address;
    });
    if (failed) again.push_back(step);
  }
  if (!again.empty()) {
    auto retries = stepRequests(again, "finalizeDisplaySettings");
    const auto retried = co_await requests(std::move(retries), context);
    if (!self || !binding()) co_return;
    if (const auto* failed = firstError(retried)) {
      co_await failConfirm(*failed, true, context);
      co_return;
    }
  }

  sharedFinalized = true;
  if (auto stored = persist(context); !stored) {
    co_await failConfirm(replyError(stored.error()), true, context);
    co_return;
  }
  deskStage("finalized");
  previewSteps.clear();
  if (auto saved = saveRecovery(); !saved) {
    co_await failConfirm(saved.error().message, true, context);
    co_return;
  }

  setPreviewDeadline(std::nullopt);
  preconfirmedTokens.clear();
  noteAppliedObservation();
  setRoleDrafts({});
  unlock();
  co_await refresh(true);
  if (!self) co_return;
  setNotice(kKept);
  owner = binding();
  if (!owner) co_return;
  co_await owner->localDisplaySettingsChanged(context);
  if (!self) co_return;
  deskStage("local-refresh-complete");
}

QCoro::Task<> DisplaySettingsModel::failConfirm(std::string text, bool afterConfirmation, ControlContext context) {
  const QPointer<DisplaySettingsModel> self(this);
  const std::string message = (afterConfirmation ? kNotFinalized : kNotKept) + text;
  co_await cancelSteps(false, context);
  if (!self) co_return;
  if (!previewSteps.empty()) {
    waitForRecovery(false, context);
    setError(message);
    co_return;
  }
  setPreviewDeadline(std::nullopt);
  preconfirmedTokens.clear();
  unlock();
  // A Mac may already keep a confirmed change: the draft stays for another try.
  if (!afterConfirmation) {
    setPreferences(committed);
    setRoleDrafts({});
  }
  co_await refresh(true);
  if (!self) co_return;
  setError(message);
}

QCoro::Task<> DisplaySettingsModel::cancelSteps(bool localOnly, ControlContext context) {
  if (!binding()) co_return;
  const QPointer<DisplaySettingsModel> self(this);
  const std::vector<AppliedStep> steps = previewSteps;
  std::vector<AppliedStep> kept;
  for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
    if (localOnly && !step->address.empty()) {
      kept.push_back(*step);
      continue;
    }
    const std::vector<AppliedStep> one{*step};
    auto cancel = stepRequests(one, "cancelDisplaySettings");
    const auto replies = co_await requests(std::move(cancel), context);
    if (!self) co_return;
    if (replies.empty()) {
      kept.push_back(*step);  // nobody left to ask
    } else if (replies.front().error) {
      kept.push_back(*step);
      setError(std::string(kCancelUnconfirmed) + *replies.front().error);
    }
  }
  std::reverse(kept.begin(), kept.end());
  previewSteps = std::move(kept);
  if (auto saved = saveRecovery(); !saved) setError(saved.error().message);
}

void DisplaySettingsModel::waitForRecovery(bool cleanupOnly, const ControlContext& context) {
  DisplaySettingsOwner* owner = binding();
  setBusy(false);
  setRecovering(true);
  if (owner) owner->setBusy(true);
  ownsBusy = true;
  setPreviewDeadline(Date{wallNow().secondsSinceReference + std::chrono::duration<double>(kRecoveryRetry).count()});
  if (rollbackTask) rollbackTask->cancel();
  rollbackTask.reset();
  if (!owner) return;

  const bool localOnly = cleanupOnly || RemoteControlTaskScope::localOnly(context);
  const platform::CancellationToken cancellation;
  rollbackTask = cancellation;
  // A task of its own: it holds the model weakly and the steps by value, and
  // its revert runs outside any control work (no context).
  [](QPointer<DisplaySettingsModel> self, const platform::Clock* clock, platform::CancellationToken cancellation,
     std::vector<std::string> tokens, bool localOnly) -> QCoro::Task<> {
    const bool slept = co_await platform::ClockSleep::forDuration(*clock, kRecoveryRetry, cancellation);
    if (!slept) co_return;
    if (!self || tokensOf(self->previewSteps) != tokens) co_return;
    co_await self->revert(localOnly);
  }(QPointer<DisplaySettingsModel>(this), &owner->clock(), cancellation, tokensOf(previewSteps), localOnly);
}

Expected<void, QuorvaneError> DisplaySettingsModel::saveRecovery() {
  const DisplaySettingsOwner* owner = binding();
  if (!owner || owner->isSettingsClient()) return {};
  const auto path = *recoveryFile();
  if (!previewSteps.empty()) {
    auto written = platform::writeFileAtomically(path.string(), json::encode(previewSteps), kRecoveryFileMode);
    if (!written) return Unexpected{QuorvaneError(written.error())};
    return {};
  }
  std::error_code failure;
  std::filesystem::remove(path, failure);
  if (failure) return Unexpected{QuorvaneError(failure.message())};
  return {};
}

}  // namespace tw
