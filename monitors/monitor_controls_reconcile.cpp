// Failure reconciliation: after a failed write, adjustment or read-back of the
// newest intent, find out what the display really shows.

#include <QPointer>
#include <algorithm>
#include <cmath>

#include "base/number_text.hpp"
#include "monitors/monitor_controls.hpp"

namespace tw {

void MonitorControls::reconcileFailure(const std::string& id, const std::string& key, bool volume,
                                       const Intent& intent, const std::string& phase, const MonitorError& issue) {
  if (const auto replaced = recoveryReads.find(key); replaced != recoveryReads.end()) replaced->second.cancel();
  const ModelTask task;
  recoveryReads[key] = task;
  readBack(QPointer<MonitorControls>(this), id, key, volume, intent, phase, issue, task);
}

QCoro::Task<> MonitorControls::readBack(QPointer<MonitorControls> self, std::string id, std::string key, bool volume,
                                        Intent intent, std::string phase, MonitorError issue, ModelTask task) {
  co_await laterTurn();
  if (!self) co_return;
  const MonitorControlFailure* failure = issue.failure();
  std::optional<double> expected;
  if (failure && failure->expected) {
    expected = failure->expected;
  } else if (!intent.adjustments) {
    expected = intent.value;
  }
  const auto live = [&] {
    const auto latest = self->latestGeneration.find(key);
    return self->accepting && latest != self->latestGeneration.end() && latest->second == intent.generation;
  };
  const auto revision = [&]() -> std::optional<int64_t> {
    const auto found = self->editingRevision.find(key);
    if (found == self->editingRevision.end()) return std::nullopt;
    return found->second;
  };
  const auto publish = [&] {
    self->setError(key, issue.description());
    auto event = self->eventFor(key, intent.generation, phase, "published");
    addFailureDetails(event, issue);
    self->appendEvent(std::move(event));
  };

  while (live() && !task.isCancelled()) {
    while (live() && self->editing.contains(key)) {
      co_await self->waitForChange(key);
      if (!self) co_return;
    }
    if (!live() || task.isCancelled()) break;
    const auto noted = revision();
    auto readRows = self->read;
    const auto rows = co_await readRows();
    if (!self) co_return;
    // Nothing may have touched the key while the read ran.
    const auto unchanged = [&] {
      return live() && !task.isCancelled() && !self->editing.contains(key) && revision() == noted;
    };

    if (!rows) {
      auto event = self->eventFor(key, intent.generation, "readback", "failed");
      addFailureDetails(event, rows.error());
      self->appendEvent(std::move(event));
      if (!unchanged()) continue;
      publish();
      break;
    }
    const auto& read = rows.value();
    const auto readRow = std::ranges::find_if(read, [&](const MonitorControlState& row) { return row.id == id; });
    std::optional<double> level;
    if (readRow != read.end()) level = volume ? readRow->volume : std::optional(readRow->brightness);
    auto observed = self->eventFor(key, intent.generation, "readback", "observed");
    if (failure && failure->expected) observed["expected"] = numberText(*failure->expected);
    if (level) observed["observed"] = numberText(*level);
    self->appendEvent(std::move(observed));
    if (!unchanged()) continue;

    const auto& rowsNow = self->monitors.get();
    const auto shown = std::ranges::find_if(rowsNow, [&](const MonitorControlState& row) { return row.id == id; });
    if (level && shown != rowsNow.end()) {
      const auto index = size_t(shown - rowsNow.begin());
      const auto method = readRow->method;
      self->monitors.modify([&](std::vector<MonitorControlState>& stored) {
        if (volume) {
          stored[index].volume = *level;
        } else {
          stored[index].brightness = *level;
          stored[index].method = method;
        }
      });
      const MonitorControlState updated = self->monitors.get()[index];
      self->updateHUD(updated, volume);
      const bool sameMethod = volume || method == intent.method;
      if (expected && sameMethod && std::abs(*level - *expected) <= recoveryTolerance) {
        self->setError(key, std::nullopt);
        self->appendEvent(self->eventFor(key, intent.generation, "readback", "recovered"));
        break;
      }
    }
    publish();
    break;
  }

  if (!self) co_return;
  const auto latest = self->latestGeneration.find(key);
  const auto filed = self->recoveryReads.find(key);
  if (latest != self->latestGeneration.end() && latest->second == intent.generation &&
      filed != self->recoveryReads.end() && filed->second == task) {
    self->recoveryReads.erase(filed);
  }
}

}  // namespace tw
