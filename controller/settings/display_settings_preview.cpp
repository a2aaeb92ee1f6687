// The timed preview of a settings change on every Mac at once: the changes
// per Mac, one preview step each (kept on disk before anything is sent), the
// judging of the answers, the checks of what the displays then run, and the
// confirmation, or the cancel of every step when anything failed.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>

#include "base/scope_exit.hpp"
#include "contracts/shared_displays.hpp"
#include "contracts/text_size_planner.hpp"
#include "controller/settings/display_settings_model.hpp"
#include "desk/desk_reconciliation.hpp"
#include "diagnostics/debug_flight_recorder.hpp"
#include "diagnostics/operation_timing.hpp"
#include "platform/runtime/crypto/random.hpp"

namespace tw {

namespace {

using Inventories = DisplaySettingsModel::Inventories;

constexpr const char* kNoSharedSize = "함께 사용할 수 있는 크기가 없습니다.";
constexpr const char* kCheckDisplays = "디스플레이 정보를 다시 확인해 주세요.";
constexpr const char* kTokenMismatch = "설정 작업 번호가 일치하지 않습니다.";
constexpr const char* kNoPreviewAnswer = "디스플레이 변경 확인 정보를 받지 못했습니다.";
constexpr const char* kRereadFailed = "화면 크기를 확인하지 못해 이전 설정으로 되돌렸습니다.";
constexpr const char* kLateAnswer = "연결 응답이 늦어 변경을 되돌렸습니다. 다시 시도해 주세요.";
constexpr const char* kStateUnknown = "적용된 디스플레이 상태를 확인하지 못했습니다.";
constexpr const char* kModeNotApplied = "요청한 해상도가 적용되지 않아 되돌렸습니다.";
constexpr const char* kOtherDisplayChanged = "적용 중 다른 화면의 설정이 변경되어 이전 설정으로 되돌렸습니다.";
constexpr const char* kRetryingRecovery = " 복원 확인을 다시 시도하고 있습니다.";

// The helper reverts by itself at its expiry; the confirmation must be in
// before that, so the deadline keeps a margin, and a run left with too
// little of it gives up rather than race the helper.
constexpr double kDeadlineMarginSeconds = 2;
constexpr double kLeastTimeLeftSeconds = 3;
// Rates this close apart are one rate (60 and 59.94 Hz).
constexpr double kRateTolerance = 0.2;

const DisplaySettingsInventory* byScreenID(const Inventories& list, const std::string& screenID) {
  const auto found = std::find_if(list.begin(), list.end(),
                                  [&](const DisplaySettingsInventory& d) { return d.screenID == screenID; });
  return found == list.end() ? nullptr : &*found;
}

std::optional<std::string> stableKeyOfCurrent(const DisplaySettingsInventory& display) {
  const auto mode = display.currentMode();
  return mode ? std::optional(mode->stableKey()) : std::nullopt;
}

std::set<std::string> screenIDs(const Inventories& list) {
  std::set<std::string> ids;
  for (const auto& display : list) ids.insert(display.screenID);
  return ids;
}

bool setsModeFor(const std::vector<DisplaySettingsChange>* changes, const std::string& displayUUID) {
  return changes && std::any_of(changes->begin(), changes->end(), [&](const DisplaySettingsChange& change) {
           return change.modeID && change.displayUUID == displayUUID;
         });
}

}  // namespace

Date DisplaySettingsModel::wallNow() const {
  const DisplaySettingsOwner* owner = binding();
  const auto now = owner ? owner->clock().wallNow() : platform::Clock::system().wallNow();
  return Date::fromUnixSeconds(std::chrono::duration<double>(now).count());
}

void DisplaySettingsModel::deskStage(const char* name) const {
  const DisplaySettingsOwner* owner = binding();
  if (!owner) return;
  if (const auto timing = owner->activeDeskTiming()) timing->stage(name);
}

QCoro::Task<> DisplaySettingsModel::preview(bool includeSizeChanges, bool automaticConfirmation,
                                            ControlContext context) {
  DisplaySettingsOwner* owner = binding();
  if (!owner || !canChange(context)) co_return;
  using Recorder = DebugFlightRecorder;
  owner->recorder().record(Recorder::Stage::settings, Recorder::Action::begin, std::nullopt,
                           restoringConnection ? Recorder::Reason::connected : Recorder::Reason::manual, {},
                           {{"automaticConfirmation", automaticConfirmation}});
  const auto runStart = owner->clock().uptime();
  const QPointer<DisplaySettingsModel> self(this);
  // The closing event, on every way out of the run.
  const ScopeExit closing([self, runStart] {
    if (!self) return;
    const DisplaySettingsOwner* still = self->binding();
    if (!still) return;
    const double duration = std::chrono::duration<double, std::milli>(still->clock().uptime() - runStart).count();
    still->recorder().record(Recorder::Stage::settings,
                             self->error_ ? Recorder::Action::fail : Recorder::Action::complete, std::nullopt,
                             Recorder::Reason::nativeReadback,
                             {{"recoverySteps", static_cast<int64_t>(self->previewSteps.size())}},
                             {{"recovering", self->isRecovering_}, {"preview", self->previewActive()}},
                             {{"duration", duration}});
  });
  co_await runPreview(includeSizeChanges, automaticConfirmation, std::move(context));
}

QCoro::Task<> DisplaySettingsModel::runPreview(bool includeSizeChanges, bool automaticConfirmation,
                                               ControlContext context) {
  const QPointer<DisplaySettingsModel> self(this);
  if (includeSizeChanges && sharedInventoryComplete && preferences_.targetMMPerPoint) {
    auto constrained = preferences_;
    constrained.targetMMPerPoint =
        DisplayTextSizePlanner::constrainedTarget(*preferences_.targetMMPerPoint, inventories_, preferences_);
    setPreferences(std::move(constrained));
  }
  const auto changes = changesByAddress(includeSizeChanges);
  deskStage("planning-complete");
  setError(std::nullopt);
  setNotice(std::nullopt);

  const auto sharesSize = [this](const DisplaySettingsInventory& display, const Inventories& keysAmong,
                                 const Inventories& mirrorsAmong) {
    return !preferences_.individualDisplayIDs.contains(DisplayTextSizePlanner::preferenceKey(display, keysAmong)) &&
           !DisplayTextSizePlanner::isMirrored(display, mirrorsAmong);
  };
  const auto anyModeChange = std::any_of(changes.begin(), changes.end(), [](const auto& entry) {
    return std::any_of(entry.second.begin(), entry.second.end(),
                       [](const DisplaySettingsChange& change) { return change.modeID.has_value(); });
  });
  if (includeSizeChanges) {
    const bool anyShared = std::any_of(inventories_.begin(), inventories_.end(), [&](const auto& display) {
      return sharesSize(display, inventories_, inventories_);
    });
    if (anyShared) {
      const bool noSteps = !sharedInventoryComplete || planning_.steps(inventories_, preferences_).empty();
      if (noSteps && !anyModeChange) {
        setError(sharedInventoryComplete ? kNoSharedSize : kCheckDisplays);
        co_return;
      }
    }
  }

  if (changes.empty()) {
    if (auto stored = persist(context); !stored) {
      setError(replyError(stored.error()));
    } else {
      setRoleDrafts({});
    }
    co_return;
  }

  const auto routeOf = [this](const std::string& screenID) -> std::optional<std::string> {
    const auto route = routes.find(screenID);
    return route == routes.end() ? std::nullopt : std::optional(route->second);
  };
  bool sharedModeChange = false;
  for (const auto& [address, list] : changes) {
    for (const auto& change : list) {
      if (!change.modeID) continue;
      sharedModeChange |= std::any_of(inventories_.begin(), inventories_.end(), [&](const auto& display) {
        return display.displayUUID == change.displayUUID && routeOf(display.screenID) == address &&
               sharesSize(display, inventories_, inventories_);
      });
    }
  }

  DisplaySettingsOwner* owner = binding();
  ++refreshGeneration;
  isRefreshing = false;
  setBusy(true);
  owner->takeBusyForPreview();
  ownsBusy = true;

  std::optional<Date> deadline;  // none: the distant future
  previewSteps.clear();
  for (const auto& [address, list] : changes) previewSteps.push_back(AppliedStep{address, platform::crypto::newUuid()});
  if (auto saved = saveRecovery(); !saved) {
    co_await failPreview(saved.error().message, context);
    co_return;
  }
  deskStage("native-apply-start");

  const Inventories before = inventories_;
  std::vector<std::pair<std::string, RPCRequest>> list;
  for (const auto& step : previewSteps) {
    RPCRequest request;
    request.operation = "previewDisplaySettings";
    request.token = step.token;
    request.settingsChanges = changes.at(step.address);
    request.settingsCommitImmediately = automaticConfirmation;
    if (executingSharedID) {
      Inventories routed;
      for (const auto& display : observedInventories_) {
        if (routeOf(display.screenID) == step.address) routed.push_back(display);
      }
      std::map<std::string, std::string> expected;
      for (const auto& [screenID, observation] : DeskReconciliation::observations(routed)) {
        expected.emplace(screenID, observation);
      }
      request.expectedSettings = std::move(expected);
    }
    list.emplace_back(step.address, std::move(request));
  }
  const auto replies = co_await requests(std::move(list), context);
  if (!self || !binding()) co_return;
  deskStage("native-apply-complete");

  Inventories working = before;
  // Puts `settings` in place of the displays of the Mac at `address`.
  const auto replaceMac = [&](const Inventories& settings, const std::string& address) {
    std::erase_if(working, [&](const DisplaySettingsInventory& d) { return routeOf(d.screenID) == address; });
    for (auto& display : normalized(settings, address)) {
      if (!display.isVirtual.value_or(false)) working.push_back(std::move(display));
    }
  };
  bool allReported = true;
  std::vector<std::string> errors;
  for (const auto& reply : replies) {
    const auto* response = reply.response ? &*reply.response : nullptr;
    if (!response || !response->token || !response->previewExpiresAt) {
      errors.push_back(reply.error.value_or(kNoPreviewAnswer));
      continue;
    }
    const bool known = std::any_of(previewSteps.begin(), previewSteps.end(), [&](const AppliedStep& step) {
      return step.address == reply.address && step.token == *response->token;
    });
    if (!known) {
      errors.push_back(kTokenMismatch);
      continue;
    }
    if (response->settingsCommitted.value_or(false)) preconfirmedTokens.insert(*response->token);
    const Date expiry{response->previewExpiresAt->secondsSinceReference - kDeadlineMarginSeconds};
    if (!deadline || expiry < *deadline) deadline = expiry;
    if (response->settings && !response->settings->empty()) {
      replaceMac(*response->settings, reply.address);
    } else {
      allReported = false;
    }
  }
  if (!errors.empty()) {
    co_await failPreview(errors.front(), context);
    co_return;
  }

  if (sharedModeChange) {
    std::set<std::string> others;
    for (const auto& display : before) {
      const auto route = routeOf(display.screenID);
      if (route && !changes.contains(*route) && sharesSize(display, inventories_, inventories_)) others.insert(*route);
    }
    if (!others.empty()) {
      std::vector<std::pair<std::string, RPCRequest>> rereads;
      for (const auto& address : others) rereads.emplace_back(address, RPCRequest{.operation = "displaySettings"});
      const auto reread = co_await requests(std::move(rereads), context);
      if (!self || !binding()) co_return;
      for (const auto& reply : reread) {
        if (!reply.response || !reply.response->settings || reply.response->settings->empty()) {
          co_await failPreview(kRereadFailed, context);
          co_return;
        }
        replaceMac(*reply.response->settings, reply.address);
      }
    }
  }

  if (!deadline || deadline->secondsSinceReference - wallNow().secondsSinceReference <= kLeastTimeLeftSeconds) {
    co_await failPreview(kLateAnswer, context);
    co_return;
  }

  std::stable_sort(working.begin(), working.end(),
                   [](const DisplaySettingsInventory& a, const DisplaySettingsInventory& b) {
                     return a.screenID < b.screenID;
                   });
  setInventories(working);
  setObservedInventories(std::move(working));
  setPreviewDeadline(deadline);
  setBusy(false);

  // What the displays run now must be what was asked, and nothing else.
  const Inventories& after = inventories_;
  const char* failed = nullptr;
  if (!allReported || screenIDs(after) != screenIDs(before)) failed = kStateUnknown;
  for (const auto& reply : replies) {
    if (failed) break;
    const auto requested = changes.find(reply.address);
    if (requested == changes.end()) continue;
    for (const auto& change : requested->second) {
      if (!change.modeID) continue;
      const auto target = std::find_if(before.begin(), before.end(), [&](const DisplaySettingsInventory& d) {
        return d.displayUUID == change.displayUUID && routeOf(d.screenID) == reply.address;
      });
      const DisplayModeOption* wanted = nullptr;
      std::optional<DisplayModeOption> running;
      if (target != before.end()) {
        const auto mode = std::find_if(target->modes.begin(), target->modes.end(),
                                       [&](const DisplayModeOption& m) { return m.id == *change.modeID; });
        if (mode != target->modes.end()) wanted = &*mode;
        if (const auto* result = byScreenID(after, target->screenID)) running = result->currentMode();
      }
      const bool applied = wanted && running && wanted->stableKey() == running->stableKey() &&
                           !(wanted->refreshRate != 0 && running->refreshRate != 0 &&
                             std::abs(wanted->refreshRate - running->refreshRate) >= kRateTolerance);
      if (!applied) {
        failed = kModeNotApplied;
        break;
      }
    }
  }
  if (!failed && sharedModeChange) {
    for (const auto& display : before) {
      if (!sharesSize(display, after, before)) continue;
      const auto route = routeOf(display.screenID);
      const auto list = route ? changes.find(*route) : changes.end();
      if (setsModeFor(list == changes.end() ? nullptr : &list->second, display.displayUUID)) continue;
      const auto* result = byScreenID(after, display.screenID);
      if (!result || stableKeyOfCurrent(*result) != stableKeyOfCurrent(display) ||
          result->mirrorsDisplayUUID != display.mirrorsDisplayUUID) {
        failed = kOtherDisplayChanged;
        break;
      }
    }
  }
  if (failed) {
    co_await failPreview(failed, context);
    co_return;
  }
  co_await confirm(std::move(context));
}

QCoro::Task<> DisplaySettingsModel::failPreview(std::string message, ControlContext context) {
  const QPointer<DisplaySettingsModel> self(this);
  co_await cancelSteps(false, context);
  if (!self) co_return;
  if (!previewSteps.empty()) {
    waitForRecovery(false, context);
    setError(message + kRetryingRecovery);
    co_return;
  }
  setPreviewDeadline(std::nullopt);
  preconfirmedTokens.clear();
  unlock();
  setPreferences(committed);
  setRoleDrafts({});
  co_await refresh(true);
  if (!self) co_return;
  setError(std::move(message));
}

}  // namespace tw
