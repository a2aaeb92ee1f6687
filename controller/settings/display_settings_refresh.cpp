// The refresh of the display settings model: every desk Mac's inventory,
// merged into one list, and everything that depends on it brought up to date:
// the editable displays and their routes, whether the desk's inventory is
// complete, the shared text-size target, drafts of displays that went away,
// the error text, the seeding of the shared desk's preferences, the
// follow-up of a pending shared edit and the adoption of modes changed
// outside this system.

#include <algorithm>
#include <chrono>
#include <set>

#include "base/scope_exit.hpp"
#include "contracts/shared_displays.hpp"
#include "contracts/text_size_planner.hpp"
#include "controller/settings/display_settings_model.hpp"
#include "desk/desk_reconciliation.hpp"
#include "desk/desk_storage.hpp"
#include "diagnostics/debug_flight_recorder.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/files/file_contents.hpp"

namespace tw {

namespace {

constexpr const char* vanishedDraftNotice = "연결이 바뀌어 사라진 화면의 사용 방식 변경을 취소했습니다.";
constexpr const char* outdatedHelper = "이 Mac의 도우미를 업데이트해 주세요.";
// A refresh that took this long is reported even with an unchanged signature.
constexpr double reportedDurationMilliseconds = 750;

double milliseconds(platform::Clock::Nanoseconds duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

double seconds(platform::Clock::Nanoseconds duration) { return std::chrono::duration<double>(duration).count(); }

// The observations' screen IDs and their observations run together, by screen ID.
std::string fingerprint(const CanonicalTextMap<std::string>& observations) {
  std::string text;
  for (const auto& [screenID, observation] : observations) text += screenID + observation;
  return text;
}

CanonicalTextSet topology(const CanonicalTextMap<std::string>& observations) {
  CanonicalTextSet ids;
  for (const auto& [screenID, observation] : observations) ids.insert(screenID);
  return ids;
}

// The stable key of each display's current mode, a later display winning.
std::map<std::string, std::string> currentModes(const std::vector<DisplaySettingsInventory>& inventories) {
  std::map<std::string, std::string> modes;
  for (const auto& display : inventories) {
    if (const auto mode = display.currentMode()) modes[display.screenID] = mode->stableKey();
  }
  return modes;
}

}  // namespace

void DisplaySettingsModel::loadStoredPreferences() {
  DisplaySettingsOwner* owner = binding();
  if (!owner) return;
  std::optional<DisplayTextSizePreferences> stored;
  if (const auto profile = owner->committedProfile(); profile && profile->textSizePreferences) {
    stored = profile->textSizePreferences;
  } else if (const auto bytes = platform::readFileContents(file()->string())) {
    if (auto decoded = json::decode<DisplayTextSizePreferences>(*bytes)) stored = std::move(*decoded);
  }
  if (stored) {
    setPreferences(*stored);
    committed = std::move(*stored);
  }
  loaded = true;
}

QCoro::Task<> DisplaySettingsModel::refresh(bool force) {
  DisplaySettingsOwner* owner = binding();
  if (!owner) co_return;
  if (force) refreshRequested = true;
  if (!refreshRequested && isRefreshing) co_return;
  refreshRequested = false;
  const int64_t generation = ++refreshGeneration;
  const auto started = owner->clock().uptime();
  isRefreshing = true;
  needsObservationRefresh_ = true;
  QPointer<DisplaySettingsModel> self(this);
  const ScopeExit end([self, generation, started] {
    if (self) self->finishRefresh(generation, started);
  });

  if (!loaded) loadStoredPreferences();

  std::set<std::string> addresses{""};
  for (const auto& [device, address] : owner->addresses()) addresses.insert(address);
  for (const auto& peer : owner->peers()) addresses.insert(peer.address);
  std::vector<std::pair<std::string, RPCRequest>> list;
  for (const auto& address : addresses) list.emplace_back(address, RPCRequest{.operation = "displaySettings"});
  const ControlContext context;
  const auto replies = co_await requests(std::move(list), context);
  if (!self || generation != refreshGeneration) co_return;
  owner = binding();
  if (!owner) co_return;

  Inventories merged;
  std::map<std::string, std::string> newRoutes;
  std::vector<std::string> errorLines;
  for (const auto& reply : replies) {
    if (reply.response && reply.response->settings) {
      for (auto& display : normalized(*reply.response->settings, reply.address)) {
        newRoutes[display.screenID] = reply.address;
        merged.push_back(std::move(display));
      }
      continue;
    }
    errorLines.push_back((reply.address.empty() ? std::string("이 Mac") : reply.address) + ": " +
                         reply.error.value_or(outdatedHelper));
  }
  std::stable_sort(merged.begin(), merged.end(), [](const DisplaySettingsInventory& a, const DisplaySettingsInventory& b) {
    return a.screenID < b.screenID;
  });
  if (!(merged == observedInventories_)) setObservedInventories(merged);

  // While a settings operation or a preview is under way only the observed
  // displays follow the Macs.
  if (isRecovering_ && !isBusy_) {
    co_await revert(false);
    co_return;
  }
  if (isBusy_ || previewActive()) co_return;

  Inventories editable;
  for (const auto& display : merged) {
    if (!display.isVirtual.value_or(false)) editable.push_back(display);
  }
  if (!(editable == inventories_)) setInventories(std::move(editable));
  routes = std::move(newRoutes);

  std::set<std::string> observedIDs;
  for (const auto& display : merged) observedIDs.insert(display.screenID);
  sharedInventoryComplete =
      errorLines.empty() && std::all_of(owner->screens().begin(), owner->screens().end(), [&](const Screen& screen) {
        const bool askable = screen.isConnected() && (screen.helperAvailable || owner->addresses().contains(screen.device));
        return !askable || observedIDs.contains(screen.id());
      });

  if (!preferences_.targetMMPerPoint) {
    Inventories shared;
    for (const auto& display : inventories_) {
      if (!preferences_.individualDisplayIDs.contains(DisplayTextSizePlanner::preferenceKey(display, inventories_))) {
        shared.push_back(display);
      }
    }
    if (const auto target = DisplayTextSizePlanner::defaultTarget(shared)) {
      auto seeded = preferences_;
      seeded.targetMMPerPoint = target;
      setPreferences(std::move(seeded));
      // In memory only: the committed file or profile is not written here.
      committed.targetMMPerPoint = target;
    }
  }

  if (std::any_of(roleDrafts_.begin(), roleDrafts_.end(),
                  [&](const auto& draft) { return !observedIDs.contains(draft.first); })) {
    RoleDrafts kept;
    for (const auto& [screenID, draft] : roleDrafts_) {
      if (observedIDs.contains(screenID)) kept.emplace(screenID, draft);
    }
    setRoleDrafts(std::move(kept));
    setNotice(vanishedDraftNotice);
  }

  OptionalText errorText;
  for (const auto& line : errorLines) errorText = errorText ? *errorText + "\n" + line : line;
  if (errorText != error_) setError(std::move(errorText));

  if (owner->sharedCapabilities().contains(std::string(DeskReconciliation::capability)) && !executingSharedID) {
    if (auto seeded = initializeSharedPreferences(); !seeded) setError(seeded.error().message);
  }

  if (pendingShared && !submittingShared && !executingSharedID) {
    co_await recoverSharedRequest();
    if (!self) co_return;
    owner = binding();
    if (!owner) co_return;
  }

  if (!executingSharedID && !submittingShared && !owner->processingDeskRequest() && !owner->busy() &&
      sharedInventoryComplete) {
    observeAndAdopt(*owner);
  }
}

void DisplaySettingsModel::observeAndAdopt(DisplaySettingsOwner& owner) {
  const auto observations = DeskReconciliation::observations(inventories_);
  const auto ids = topology(observations);
  if (observationMonitor.topology && *observationMonitor.topology != ids) owner.noteNativeTopologyTransition();
  const auto decision =
      observationMonitor.observe(ids, fingerprint(observations), true, seconds(owner.clock().uptime()));

  if (acceptedObservations.empty()) {
    acceptedObservations = observations;
    acceptedModes = currentModes(inventories_);
    // A display that does not run the mode its plan wants stays out of the
    // baseline, so that the next adoption counts it as changed.
    for (const auto& match : matches()) {
      const auto display = std::find_if(inventories_.begin(), inventories_.end(),
                                        [&](const DisplaySettingsInventory& d) { return d.screenID == match.screenID; });
      std::optional<std::string> current;
      if (display != inventories_.end()) {
        if (const auto mode = display->currentMode()) current = mode->stableKey();
      }
      const auto planned = match.mode ? std::optional(match.mode->stableKey()) : std::nullopt;
      if (planned != current) {
        acceptedObservations.erase(match.screenID);
        acceptedModes.erase(match.screenID);
      }
    }
  }

  if (decision == DeskObservationMonitor::Decision::adopt && !owner.coordinatorAddress()) {
    if (owner.layoutPreservesTarget()) {
      observationMonitor.retryAdoption();
    } else {
      CanonicalTextSet changed;
      for (const auto& display : inventories_) {
        const auto mode = display.currentMode();
        const auto accepted = acceptedModes.find(display.screenID);
        const std::optional<std::string> current = mode ? std::optional(mode->stableKey()) : std::nullopt;
        const std::optional<std::string> before =
            accepted == acceptedModes.end() ? std::nullopt : std::optional(accepted->second);
        if (current != before) changed.insert(display.screenID);
      }
      auto adopted = DeskReconciliation::adopting(inventories_, changed, committed);
      const DeskStorage store(owner.storage(), DeskStorage::defaultNotifier(), owner.clock());
      if (auto stored = store.commitSettings(adopted, std::nullopt, std::nullopt); !stored) {
        observationMonitor.retryAdoption();
        setError(stored.error().message);
      } else {
        receiveShared(adopted);
        acceptedObservations = observations;
        acceptedModes = currentModes(inventories_);
      }
    }
  }
  setNeedsObservationRefresh(observationMonitor.needsConfirmation() && !owner.layoutPreservesTarget());
}

Expected<void, DeskStoreError> DisplaySettingsModel::initializeSharedPreferences() {
  DisplaySettingsOwner* owner = binding();
  if (!owner || owner->coordinatorAddress()) return {};
  if (const auto profile = owner->committedProfile(); profile && profile->textSizePreferences) return {};
  if (!sharedInventoryComplete || inventories_.empty()) return {};
  DisplayTextSizePreferences seeded = preferences_;
  if (!DisplayTextSizePlanner::currentSharedSizeMatches(inventories_, preferences_)) {
    CanonicalTextSet every;
    for (const auto& display : inventories_) every.insert(display.screenID);
    seeded = DeskReconciliation::adopting(inventories_, every, preferences_);
  }
  const DeskStorage store(owner->storage(), DeskStorage::defaultNotifier(), owner->clock());
  if (auto stored = store.commitSettings(seeded, std::nullopt, std::nullopt); !stored) {
    return Unexpected{std::move(stored.error())};
  }
  receiveShared(seeded);
  return {};
}

void DisplaySettingsModel::noteAppliedObservation() {
  acceptedModes = currentModes(inventories_);
  acceptedObservations = DeskReconciliation::observations(inventories_);
  observationMonitor.reset(topology(acceptedObservations), fingerprint(acceptedObservations));
}

void DisplaySettingsModel::finishRefresh(int64_t generation, platform::Clock::Nanoseconds started) {
  const bool current = generation == refreshGeneration;
  if (current) isRefreshing = false;
  DisplaySettingsOwner* owner = binding();
  if (!owner) return;
  const double duration = milliseconds(owner->clock().uptime() - started);
  const bool pending = hasPendingOperation();
  const std::vector<int64_t> signature{static_cast<int64_t>(observedInventories_.size()),
                                       static_cast<int64_t>(inventories_.size()), sharedInventoryComplete ? 1 : 0,
                                       isBusy_ ? 1 : 0, pending ? 1 : 0};
  if (diagnosticRefreshSignature == signature && duration < reportedDurationMilliseconds && current) return;
  using Recorder = DebugFlightRecorder;
  owner->recorder().record(Recorder::Stage::settings, current ? Recorder::Action::complete : Recorder::Action::skip,
                           generation, current ? Recorder::Reason::refresh : Recorder::Reason::stale,
                           {{"observed", signature[0]}, {"editable", signature[1]}},
                           {{"complete", sharedInventoryComplete},
                            {"busy", isBusy_},
                            {"pending", pending},
                            {"preview", previewActive()}},
                           {{"duration", duration}});
  diagnosticRefreshSignature = signature;
}

}  // namespace tw
