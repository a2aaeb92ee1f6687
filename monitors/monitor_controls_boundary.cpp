// Slider drags, write boundaries and relative reports of the monitor controls.

#include <QPointer>
#include <algorithm>

#include "base/number_text.hpp"
#include "monitors/monitor_controls.hpp"
#include "platform/runtime/tasks/main_thread.hpp"

namespace tw {

void MonitorControls::brightnessEditing(const std::string& id, bool editing) {
  if (!accepting) return;
  const auto key = brightnessKey(id);
  if (editing == this->editing.contains(key)) return;
  ++editingRevision[key];
  if (editing) {
    this->editing.insert(key);
  } else {
    this->editing.erase(key);
  }
  if (const auto pause = settlementWaits.find(key); pause != settlementWaits.end()) pause->second.cancel();
  signal(key);
}

void MonitorControls::endBrightnessEditing() {
  const auto dragged = editing;
  for (const auto& key : dragged) {
    editing.erase(key);
    ++editingRevision[key];
    if (const auto pause = settlementWaits.find(key); pause != settlementWaits.end()) pause->second.cancel();
    signal(key);
  }
}

QCoro::Task<bool> MonitorControls::boundary(std::string key, int64_t generation, bool quiet) {
  QPointer<MonitorControls> self(this);
  const auto current = [&] {
    const auto latest = latestGeneration.find(key);
    return accepting && latest != latestGeneration.end() && latest->second == generation;
  };
  while (true) {
    if (!current()) co_return false;
    if (editing.contains(key)) {
      co_await waitForChange(key);
      if (!self) co_return false;
      continue;
    }
    if (!quiet) co_return true;
    const ModelTask pause;
    settlementWaits[key] = pause;
    auto settle = waitForSettlement;
    // Its failure, cancellation included, only makes the boundary look again.
    (void)co_await settle(pause.cancellation);
    if (!self) co_return false;
    if (const auto filed = settlementWaits.find(key); filed != settlementWaits.end() && filed->second == pause) {
      settlementWaits.erase(filed);
    }
    if (pause.isCancelled()) continue;
    co_return current() && !editing.contains(key);
  }
}

MonitorControls::RelativeReporter MonitorControls::relativeReporter(const std::string& id, const std::string& key,
                                                                    const Intent& intent,
                                                                    std::shared_ptr<MonitorRelativeSampleBox> box) {
  QPointer<MonitorControls> self(this);
  return [self, id, key, intent, box](const MonitorRelativeSample& sample) {
    box->record(sample);
    // The pointer is only read on the main thread, where the model lives.
    platform::postToMainThread([self, id, key, intent, sample] {
      if (self) self->receiveRelativeSample(id, key, intent, sample);
    });
  };
}

void MonitorControls::receiveRelativeSample(const std::string& id, const std::string& key, const Intent& intent,
                                            const MonitorRelativeSample& sample) {
  const auto latest = latestGeneration.find(key);
  const auto pending = intents.find(key);
  if (!accepting || latest == latestGeneration.end() || latest->second != intent.generation ||
      relativeObservationEpoch != intent.observationEpoch || pending == intents.end() ||
      pending->second.generation != intent.generation) {
    return;
  }
  const auto& rows = monitors.get();
  const auto row = std::ranges::find_if(rows, [&](const MonitorControlState& candidate) {
    return candidate.id == id && candidate.displayID == intent.displayID && candidate.method == intent.method;
  });
  if (row == rows.end()) return;
  const auto index = size_t(row - rows.begin());
  monitors.modify([&](std::vector<MonitorControlState>& stored) { stored[index].brightness = sample.target; });
  auto event = eventFor(key, intent.generation, "baseline", "fresh");
  event["expected"] = numberText(sample.target);
  event["observed"] = numberText(sample.baseline);
  appendEvent(std::move(event));
  const auto shown = monitors.get()[index];
  if (!intent.feedback) {
    updateHUD(shown, false);
    return;
  }
  feedbackGeneration[key] = intent.generation;
  if (showRelativeHUD) {
    showRelativeHUD(shown, sample.baseline, sample.rebase);
  } else {
    showHUD(shown, false);
  }
}

}  // namespace tw
