#include "platform/sim/displays/sim_display_configuration.hpp"

#include <algorithm>
#include <chrono>

#include "platform/sim/state/display_table.hpp"
#include "platform/sim/state/faults.hpp"
#include "platform/sim/state/state_file.hpp"
#include "platform/sim/state/transaction.hpp"

namespace tw::platform::sim {

namespace {

using ConfigurationStep = SimDisplayConfiguration::Step;

const SimDisplay* onlineConfigurationDisplay(const std::vector<SimDisplay>& displays, uint32_t number) {
  for (const auto& display : displays) {
    if (display.number == number && display.online) return &display;
  }
  return nullptr;
}

// Whether `step` can be staged against the displays as they are now.
bool stepFitsDisplays(const ConfigurationStep& step, const std::vector<SimDisplay>& displays) {
  const SimDisplay* display = onlineConfigurationDisplay(displays, step.number);
  if (display == nullptr) return false;
  switch (step.kind) {
    case ConfigurationStep::Kind::origin:
      return true;
    case ConfigurationStep::Kind::mode:
      return std::any_of(display->modes.begin(), display->modes.end(),
                         [&](const DisplayMode& mode) { return mode.id == step.modeID; });
    case ConfigurationStep::Kind::mirror: {
      if (!step.source) return true;
      const SimDisplay* source = onlineConfigurationDisplay(displays, *step.source);
      return source != nullptr && source != display && source->uuid.has_value();
    }
  }
  return false;
}

// Applies one staged step to the document; false when its display (or its
// mirror source) is gone since it was staged.
bool applyConfigurationStep(json::Json& document, const ConfigurationStep& step) {
  const auto index = findDisplay(document, std::to_string(step.number));
  if (!index) return false;
  json::Json& entry = document["displays"][*index];
  switch (step.kind) {
    case ConfigurationStep::Kind::origin:
      entry["origin"] = json::Json::array({step.x, step.y});
      return true;
    case ConfigurationStep::Kind::mode:
      entry["currentMode"] = step.modeID;
      return true;
    case ConfigurationStep::Kind::mirror: {
      if (!step.source) {
        entry["mirrorOf"] = nullptr;
        return true;
      }
      const auto source = findDisplay(document, std::to_string(*step.source));
      if (!source) return false;
      const json::Json& uuid = document["displays"][*source].value("uuid", json::Json());
      if (!uuid.is_string()) return false;
      entry["mirrorOf"] = uuid;
      return true;
    }
  }
  return false;
}

// Mirroring first, then modes, then origins, each kind in the order staged:
// an origin then lands on the display as it will finally be.
std::vector<ConfigurationStep> inApplyOrder(std::vector<ConfigurationStep> steps) {
  const auto rank = [](const ConfigurationStep& step) {
    switch (step.kind) {
      case ConfigurationStep::Kind::mirror:
        return 0;
      case ConfigurationStep::Kind::mode:
        return 1;
      case ConfigurationStep::Kind::origin:
        return 2;
    }
    return 3;
  };
  std::stable_sort(steps.begin(), steps.end(), [&](const auto& a, const auto& b) { return rank(a) < rank(b); });
  return steps;
}

// The "shift" of a completion fault: given as its own effect, or inside "value".
std::optional<json::Json> completionShift(const json::Json& effect) {
  if (!effect.is_object()) return std::nullopt;
  if (const auto shift = effect.find("shift"); shift != effect.end() && shift->is_object()) return *shift;
  if (const auto value = effect.find("value"); value != effect.end() && value->is_object()) {
    if (const auto shift = value->find("shift"); shift != value->end() && shift->is_object()) return *shift;
  }
  return std::nullopt;
}

int64_t shiftDistance(const json::Json& shift, const char* key) {
  const auto it = shift.find(key);
  return it != shift.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

// The system places display `shift.uuid` elsewhere than asked, then settles
// whatever that disturbed.
Expected<void> applyCompletionShift(json::Json& document, const json::Json& shift) {
  const auto uuid = shift.find("uuid");
  if (uuid == shift.end() || !uuid->is_string()) return {};
  const auto index = findDisplay(document, uuid->get<std::string>());
  if (!index) return {};
  json::Json& entry = document["displays"][*index];
  const SimDisplay display = SimDisplay::fromJson(entry);
  entry["origin"] = json::Json::array({display.x + shiftDistance(shift, "dx"), display.y + shiftDistance(shift, "dy")});
  return settleArrangement(document, display.number);
}

// What a permanent completion stores: every connected display as it now stands.
void storePermanentState(json::Json& document, double wallSeconds) {
  for (auto& entry : document["displays"]) {
    entry["permanent"] = {{"origin", entry.value("origin", json::Json())},
                          {"mode", entry.value("currentMode", json::Json())},
                          {"mirrorOf", entry.value("mirrorOf", json::Json())},
                          {"rotation", entry.value("rotation", json::Json(0))}};
  }
  document["lastCompletion"] = {{"option", static_cast<int32_t>(ConfigureOption::permanently)}, {"at", wallSeconds}};
}

}  // namespace

Expected<DisplayConfigurationHandle, int32_t> SimDisplayConfiguration::begin() {
  if (!home_) return Unexpected{failure};
  if (const auto fault = consultApiFault(*home_, "api:displays.begin", {}); fault.failedStatus) {
    return Unexpected{*fault.failedStatus};
  }
  std::lock_guard lock(mutex_);
  const uint64_t id = ++lastID_;
  staged_[id] = {};
  return DisplayConfigurationHandle{id};
}

int32_t SimDisplayConfiguration::stage(DisplayConfigurationHandle configuration, const char* call, Step step) {
  if (!home_) return failure;
  {
    std::lock_guard lock(mutex_);
    if (!staged_.contains(configuration.id)) return illegalArgument;
  }
  std::optional<std::vector<SimDisplay>> displays;
  if (auto document = readDisplaySystem(*home_)) {
    if (auto decoded = decodeDisplays(*document)) displays = std::move(*decoded);
  }
  FaultSubject subject;
  subject.fields["number"] = std::to_string(step.number);
  if (displays) {
    if (const SimDisplay* display = onlineConfigurationDisplay(*displays, step.number); display && display->uuid) {
      subject.fields["uuid"] = *display->uuid;
    }
  }
  if (const auto fault = consultApiFault(*home_, std::string("api:displays.") + call, subject); fault.failedStatus) {
    return *fault.failedStatus;
  }
  if (!displays) return failure;
  if (!stepFitsDisplays(step, *displays)) return illegalArgument;
  std::lock_guard lock(mutex_);
  const auto it = staged_.find(configuration.id);
  if (it == staged_.end()) return illegalArgument;
  it->second.push_back(step);
  return success;
}

int32_t SimDisplayConfiguration::configureOrigin(DisplayConfigurationHandle configuration, uint32_t number, int32_t x,
                                                 int32_t y) {
  return stage(configuration, "configureOrigin", Step{Step::Kind::origin, number, x, y, 0, std::nullopt});
}

int32_t SimDisplayConfiguration::configureMode(DisplayConfigurationHandle configuration, uint32_t number,
                                               const DisplayMode& mode) {
  return stage(configuration, "configureMode", Step{Step::Kind::mode, number, 0, 0, mode.id, std::nullopt});
}

int32_t SimDisplayConfiguration::configureMirror(DisplayConfigurationHandle configuration, uint32_t number,
                                                 std::optional<uint32_t> source) {
  return stage(configuration, "configureMirror", Step{Step::Kind::mirror, number, 0, 0, 0, source});
}

void SimDisplayConfiguration::cancel(DisplayConfigurationHandle configuration) {
  {
    std::lock_guard lock(mutex_);
    staged_.erase(configuration.id);
  }
  // Only a delay of a staged fault matters here: a cancellation cannot fail.
  if (home_) (void)consultApiFault(*home_, "api:displays.cancel", {});
}

int32_t SimDisplayConfiguration::complete(DisplayConfigurationHandle configuration, ConfigureOption option) {
  std::vector<Step> steps;
  {
    std::lock_guard lock(mutex_);
    const auto it = staged_.find(configuration.id);
    if (it == staged_.end()) return illegalArgument;
    steps = std::move(it->second);
    staged_.erase(it);
  }
  if (!home_) return failure;
  const ApiFault fault = consultApiFault(*home_, "api:displays.complete", {});
  if (fault.failedStatus) return *fault.failedStatus;

  auto transaction = Transaction::begin(*home_);
  if (!transaction) return failure;
  auto document = transaction->edit("displays");
  if (!document) return failure;
  try {
    for (const auto& step : inApplyOrder(std::move(steps))) {
      if (!applyConfigurationStep(**document, step)) return illegalArgument;
    }
    if (!settleArrangement(**document)) return cannotComplete;
    if (const auto shift = completionShift(fault.effect.value_or(json::Json()))) {
      if (!applyCompletionShift(**document, *shift)) return cannotComplete;
    }
  } catch (const json::DecodeError&) {
    return cannotComplete;
  }
  if (option == ConfigureOption::permanently) {
    storePermanentState(**document, std::chrono::duration<double>(clock_.wallNow()).count());
  }
  return transaction->commit() ? success : cannotComplete;
}

}  // namespace tw::platform::sim

namespace tw::platform {

DisplayConfiguration& DisplayConfiguration::system() {
  // Without a usable HOME there is no Mac: every configuration fails to begin.
  static sim::SimDisplayConfiguration configuration(sim::SimHome::ofThisProcess(), Clock::system());
  return configuration;
}

}  // namespace tw::platform
