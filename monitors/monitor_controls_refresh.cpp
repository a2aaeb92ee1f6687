// Refresh and native brightness observation of the monitor controls.

#include <QPointer>
#include <algorithm>
#include <cmath>
#include <set>

#include "monitors/monitor_controls.hpp"

namespace tw {

namespace {

// The row id of a brightness or volume key.
std::string rowIdOfKey(const std::string& key) {
  static constexpr std::string_view volumeSuffix = "/volume";
  static constexpr std::string_view brightnessSuffix = "/brightness";
  if (key.ends_with(volumeSuffix)) return key.substr(0, key.size() - volumeSuffix.size());
  return key.substr(0, key.size() >= brightnessSuffix.size() ? key.size() - brightnessSuffix.size() : 0);
}

bool isObservedLevel(double level) { return std::isfinite(level) && level >= 0 && level <= 1; }

bool passedRow(const std::vector<MonitorControlState>& passed, const MonitorBrightnessObservation& observation) {
  return std::ranges::any_of(passed, [&](const MonitorControlState& row) {
    return row.id == observation.id && row.displayID == observation.displayID;
  });
}

}  // namespace

QCoro::Task<> MonitorControls::refresh() {
  if (!accepting) co_return;
  ++observationRevision;
  ++relativeObservationEpoch;
  if (refreshing) {
    refreshAgain = true;
    ++refreshGeneration;
    co_return;
  }
  QPointer<MonitorControls> self(this);
  refreshing = true;
  do {
    refreshAgain = false;
    const int64_t startGeneration = generation;
    const int64_t number = ++refreshGeneration;
    auto readRows = read;
    auto rows = co_await readRows();
    if (!self) co_return;
    if (!accepting) break;
    const bool current = number == refreshGeneration;
    if (rows) {
      if (current && generation != startGeneration) {
        refreshAgain = true;
      } else if (current) {
        publishRead(std::move(rows).value());
        setError("refresh", std::nullopt);
      }
    } else if (current && generation == startGeneration) {
      auto event = eventFor("refresh", startGeneration, "refresh", "failed");
      addFailureDetails(event, rows.error());
      appendEvent(std::move(event));
      if (editing.empty()) setError("refresh", rows.error().description());
    } else {
      refreshAgain = true;
    }
  } while (refreshAgain && accepting);
  refreshing = false;
}

void MonitorControls::publishRead(std::vector<MonitorControlState> read) {
  const auto previous = monitors.get();
  for (auto& row : read) {
    const auto pending = [&](const std::string& key) -> const Intent* {
      const auto found = intents.find(key);
      if (found == intents.end()) return nullptr;
      const Intent& intent = found->second;
      return intent.displayID == row.displayID && intent.method == row.method ? &intent : nullptr;
    };
    if (const Intent* intent = pending(brightnessKey(row.id))) row.brightness = intent->value;
    if (const Intent* intent = pending(volumeKey(row.id))) row.volume = intent->value;
  }
  monitors = read;
  ++relativeObservationEpoch;

  std::set<std::string> present;
  std::set<std::string> changed;
  for (const auto& row : read) {
    present.insert(row.id);
    const bool replaced = std::ranges::any_of(previous, [&](const MonitorControlState& before) {
      return before.id == row.id && (before.displayID != row.displayID || before.method != row.method);
    });
    if (replaced) changed.insert(row.id);
  }
  std::vector<std::string> keys;
  for (const auto& [key, latest] : latestGeneration) keys.push_back(key);
  for (const auto& key : keys) {
    const auto id = rowIdOfKey(key);
    if (!present.contains(id) || changed.contains(id)) retire(key);
  }
  for (const auto& row : read) {
    updateHUD(row, false);
    updateHUD(row, true);
  }
}

// Everything still running for the key learns that it has no live intent:
// its worker at its next boundary, its read-back at once.
void MonitorControls::retire(const std::string& key) {
  latestGeneration.erase(key);
  intents.erase(key);
  editing.erase(key);
  if (const auto recovery = recoveryReads.find(key); recovery != recoveryReads.end()) {
    recovery->second.cancel();
    recoveryReads.erase(recovery);
  }
  if (const auto pause = settlementWaits.find(key); pause != settlementWaits.end()) pause->second.cancel();
  signal(key);
  setError(key, std::nullopt);
}

QCoro::Task<bool> MonitorControls::observeNative(platform::CancellationToken cancellation) {
  const int64_t revision = ++observationRevision;
  const auto quiet = [this] { return workers.empty() && recoveryReads.empty() && editing.empty(); };
  if (!accepting || refreshing || observationRunning || !quiet() || clock() - lastInputTime < observationQuietTime) {
    co_return true;
  }
  std::vector<MonitorControlState> native;
  std::vector<MonitorControlState> software;
  const bool recoveryDue = clock() - lastNativeRecovery >= nativeRecoverySpacing;
  for (const auto& row : monitors.get()) {
    if (row.method == MonitorBrightnessMethod::native) native.push_back(row);
    if (row.method == MonitorBrightnessMethod::software && recoveryDue) software.push_back(row);
  }
  if (native.empty() && software.empty()) co_return true;

  QPointer<MonitorControls> self(this);
  observationRunning = true;
  const int64_t startGeneration = generation;
  const int64_t startRefresh = refreshGeneration;
  ++nativeObservationReads;
  std::vector<MonitorBrightnessObservation> observations;
  std::vector<MonitorBrightnessObservation> recoveries;
  if (!native.empty()) {
    auto readLevels = readNative;
    observations = co_await readLevels(native);
    if (!self) co_return true;
  }
  if (!software.empty()) {
    lastNativeRecovery = clock();
    auto recover = recoverNative;
    recoveries = co_await recover(software);
    if (!self) co_return true;
  }
  if (!accepting || cancellation.isCancelled() || refreshing || refreshGeneration != startRefresh ||
      observationRevision != revision || generation != startGeneration || !quiet()) {
    observationRunning = false;
    co_return true;
  }

  // True only when this pass changed a row, so that polling backs off while
  // the levels stay as they are.
  bool changedRow = false;
  const auto apply = [&](const std::vector<MonitorBrightnessObservation>& found,
                         const std::vector<MonitorControlState>& passed, MonitorBrightnessMethod method) {
    for (const auto& observation : found) {
      if (!passedRow(passed, observation) || !isObservedLevel(observation.brightness)) continue;
      const auto& rows = monitors.get();
      const auto row = std::ranges::find_if(rows, [&](const MonitorControlState& candidate) {
        return candidate.id == observation.id && candidate.displayID == observation.displayID &&
               candidate.method == method;
      });
      if (row == rows.end()) continue;
      if (method == MonitorBrightnessMethod::native && row->brightness == observation.brightness) continue;
      const auto index = size_t(row - rows.begin());
      monitors.modify([&](std::vector<MonitorControlState>& stored) {
        stored[index].brightness = observation.brightness;
        stored[index].method = MonitorBrightnessMethod::native;
      });
      ++nativeObservationChanges;
      changedRow = true;
      const auto updated = monitors.get()[index];
      updateHUD(updated, false);
    }
  };
  apply(observations, native, MonitorBrightnessMethod::native);
  apply(recoveries, software, MonitorBrightnessMethod::software);
  observationRunning = false;
  co_return changedRow;
}

}  // namespace tw
