// Control intents and the per-key worker of the monitor controls.

#include <QPointer>
#include <algorithm>
#include <cmath>

#include "monitors/monitor_controls.hpp"

namespace tw {

namespace {

// The first row with the id, or none.
std::optional<size_t> firstRowWithId(const std::vector<MonitorControlState>& rows, const std::string& id) {
  const auto row = std::ranges::find_if(rows, [&](const MonitorControlState& each) { return each.id == id; });
  if (row == rows.end()) return std::nullopt;
  return size_t(row - rows.begin());
}

}  // namespace

std::optional<size_t> MonitorControls::intentRow(const std::string& id, const Intent& intent) const {
  const auto& rows = monitors.get();
  const auto row = std::ranges::find_if(rows, [&](const MonitorControlState& each) {
    return each.id == id && each.displayID == intent.displayID && each.method == intent.method;
  });
  if (row == rows.end()) return std::nullopt;
  return size_t(row - rows.begin());
}

void MonitorControls::setLevel(size_t index, bool volume, double level) {
  monitors.modify([&](std::vector<MonitorControlState>& rows) {
    if (volume) {
      rows[index].volume = level;
    } else {
      rows[index].brightness = level;
    }
  });
}

void MonitorControls::brightness(const std::string& id, double value) {
  enqueue(id, value, false, std::nullopt, false);
}

void MonitorControls::enqueue(const std::string& id, double value, bool volume,
                              std::optional<MonitorAdjustment> adjustment, bool feedback) {
  if (!accepting || !std::isfinite(value)) return;
  const auto index = firstRowWithId(monitors.get(), id);
  if (!index) return;
  const MonitorControlState row = monitors.get()[*index];
  if (volume ? !row.volume : row.method == MonitorBrightnessMethod::unavailable) return;

  const int64_t accepted = ++generation;
  lastInputTime = clock();
  const auto key = volume ? volumeKey(id) : brightnessKey(id);

  // Coalescing: only the newest intent of a key is written next.
  std::optional<std::vector<MonitorAdjustment>> adjustments;
  if (adjustment) adjustments = std::vector{*adjustment};
  if (const auto previous = intents.find(key); previous != intents.end()) {
    const Intent& pending = previous->second;
    const auto flying = inFlight.find(key);
    const bool handedOver = flying != inFlight.end() && flying->second == pending.generation;
    if (!handedOver && adjustment) {
      if (pending.adjustments) {
        adjustments = *pending.adjustments;
        adjustments->push_back(*adjustment);
      } else {
        adjustments.reset();  // an unstarted absolute write: write the key's level instead
      }
    }
  }

  std::optional<MonitorBrightnessInput> input;
  if (!volume && row.method == MonitorBrightnessMethod::ddc) {
    input = MonitorBrightnessInput{.ticket = brightnessInputQueued(id), .startedAt = clock()};
  }
  const double level = std::clamp(value, 0.0, 1.0);
  intents[key] = Intent{.value = level,
                        .generation = accepted,
                        .adjustments = adjustments,
                        .transitionInput = input,
                        .method = row.method,
                        .feedback = feedback,
                        .displayID = row.displayID,
                        .observationEpoch = relativeObservationEpoch};
  latestGeneration[key] = accepted;
  if (const auto recovery = recoveryReads.find(key); recovery != recoveryReads.end()) {
    recovery->second.cancel();
    recoveryReads.erase(recovery);
  }
  if (const auto pause = settlementWaits.find(key); pause != settlementWaits.end()) pause->second.cancel();
  signal(key);

  // A relative brightness change that `adjust` carries shows through its reporter.
  const bool carried = !volume && adjustments && adjust;
  if (!carried) {
    setLevel(*index, volume, level);
    const MonitorControlState shown = monitors.get()[*index];
    updateHUD(shown, volume);
    if (feedback) {
      feedbackGeneration[key] = accepted;
      showHUD(shown, volume);
    }
  }
  if (!workers.contains(key)) {
    const ModelTask task;
    workers[key] = task;
    runWorker(QPointer<MonitorControls>(this), id, key, volume, task);
  }
}

QCoro::Task<> MonitorControls::runWorker(QPointer<MonitorControls> self, std::string id, std::string key, bool volume,
                                     ModelTask task) {
  co_await laterTurn();
  if (!self) co_return;
  // Retry bookkeeping: the generation last finished and whether it was retried.
  int64_t remembered = 0;
  int retries = 0;
  std::optional<int64_t> finished;
  while (true) {
    if (finished) {
      if (*finished != remembered) retries = 0;
      remembered = *finished;
      finished.reset();
    }
    // Pick.
    if (!self->accepting || task.isCancelled()) break;
    const auto pending = self->intents.find(key);
    if (pending == self->intents.end()) break;
    const Intent intent = pending->second;
    const int64_t flying = intent.generation;
    self->inFlight[key] = flying;
    auto box = std::make_shared<MonitorRelativeSampleBox>();
    const auto isLatest = [&] {
      const auto latest = self->latestGeneration.find(key);
      return latest != self->latestGeneration.end() && latest->second == flying;
    };

    // Apply.
    std::optional<Expected<double, MonitorError>> applied;
    if (intent.adjustments && self->adjust) {
      auto adjustLevels = self->adjust;
      RelativeReporter reporter;
      if (!volume) reporter = self->relativeReporter(id, key, intent, box);
      applied = co_await adjustLevels(id, *intent.adjustments, volume, intent.transitionInput, std::move(reporter));
    } else {
      auto writeLevel = self->write;
      applied = co_await writeLevel(id, intent.value, volume);
    }
    if (!self) co_return;

    std::optional<MonitorError> failure;
    std::string failedStep = "write";
    if (*applied) {
      if (!self->accepting || task.isCancelled()) break;
      self->publishApplied(id, key, volume, intent, applied->value(), *box);
      finished = flying;
      if (self->intents.contains(key)) continue;  // a newer request is waiting

      // Settle.
      const auto first = firstRowWithId(self->monitors.get(), id);
      const bool readBack = self->confirm && (volume || (first && self->monitors.get()[*first].method ==
                                                                       MonitorBrightnessMethod::ddc));
      const bool passed = co_await self->boundary(key, flying, readBack);
      if (!self) co_return;
      if (!passed) continue;
      if (!readBack) {
        if (isLatest()) {
          self->setError(key, std::nullopt);
          self->appendEvent(self->eventFor(key, flying, "write", "settled"));
        }
        continue;
      }
      auto confirmLevel = self->confirm;
      auto confirmed = co_await confirmLevel(id, volume);
      if (!self) co_return;
      if (confirmed) {
        if (!self->accepting || task.isCancelled()) break;
        if (isLatest()) {
          if (const auto row = self->intentRow(id, intent)) {
            self->setLevel(*row, volume, confirmed.value());
            const MonitorControlState shown = self->monitors.get()[*row];
            self->updateHUD(shown, volume);
          }
          self->setError(key, std::nullopt);
          self->appendEvent(self->eventFor(key, flying, "confirm", "settled"));
        }
        continue;
      }
      failure = confirmed.error();
      failedStep = "confirm";
    } else {
      failure = applied->error();
    }

    // Failure.
    if (!self->accepting || task.isCancelled()) break;
    finished = flying;
    const MonitorControlFailure* step = failure->failure();
    const std::string phase = step ? step->phase : failedStep;
    auto failed = self->eventFor(key, flying, phase, "failed");
    addFailureDetails(failed, *failure);
    self->appendEvent(std::move(failed));
    if (!isLatest()) continue;
    const bool passed = co_await self->boundary(key, flying, phase == "write");
    if (!self) co_return;
    if (!passed) continue;

    // Retry once, or reconcile.
    const auto first = firstRowWithId(self->monitors.get(), id);
    const bool retry = phase == "write" && step && step->retryableWrite && !intent.adjustments &&
                       (flying != remembered || retries == 0) && first &&
                       self->monitors.get()[*first].method == intent.method;
    if (retry) {
      auto retried = self->eventFor(key, flying, "write", "retry");
      addFailureDetails(retried, *failure);
      self->appendEvent(std::move(retried));
      retries = 1;
      remembered = flying;
      finished.reset();
      continue;
    }
    self->intents.erase(key);
    self->reconcileFailure(id, key, volume, intent, phase, *failure);
  }

  // End.
  if (!self) co_return;
  if (const auto filed = self->workers.find(key); filed != self->workers.end() && filed->second == task) {
    self->workers.erase(filed);
  }
  self->inFlight.erase(key);
}

void MonitorControls::publishApplied(const std::string& id, const std::string& key, bool volume, const Intent& intent,
                                     double level, const MonitorRelativeSampleBox& box) {
  const auto pending = intents.find(key);
  if (pending == intents.end() || pending->second.generation != intent.generation) return;
  intents.erase(pending);
  const auto index = intentRow(id, intent);
  if (!index) return;
  setLevel(*index, volume, level);
  const MonitorControlState row = monitors.get()[*index];
  if (volume) {
    updateHUD(row, true);
    return;
  }
  const auto shown = feedbackGeneration.find(key);
  const bool feedbackDue = intent.feedback && (shown == feedbackGeneration.end() || shown->second != intent.generation) &&
                           relativeObservationEpoch == intent.observationEpoch;
  if (!feedbackDue) {
    updateHUD(row, false);
    return;
  }
  const auto sample = box.value();
  if (sample && showRelativeHUD) {
    showRelativeHUD(row, sample->baseline, sample->rebase);
  } else {
    showHUD(row, false);
  }
}

}  // namespace tw
