#include "remote/tools/local_mcp_power_tools.hpp"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "remote/tools/local_mcp_answers.hpp"
#include "remote/tools/local_mcp_support.hpp"

namespace tw::LocalMCPTools {
namespace {

constexpr double kLargestExactInteger = 9'007'199'254'740'991.0;  // 2^53 - 1
constexpr int64_t kLargestRevisionInteger = 2'147'483'647;

// Absent, null, or an integer of 0 to 2^53 - 1.
Expected<void, RemoteError> optionalCount(const Object& object, std::string_view key) {
  const Value* value = member(object, key);
  if (value == nullptr || value->is_null()) return {};
  if (auto read = number(value, 0, kLargestExactInteger, true); !read) return Unexpected{read.error()};
  return {};
}

// A timer object with its two flags read.
struct PowerTimer {
  Object members;
  bool available = false;
  bool managed = false;
};

Expected<PowerTimer, RemoteError> readTimer(const Value* value) {
  auto timer = dict(value);
  if (!timer) return Unexpected{timer.error()};
  const auto available = flag(member(*timer, "available"));
  if (!available) return Unexpected{available.error()};
  const auto managed = flag(member(*timer, "managed"));
  if (!managed) return Unexpected{managed.error()};
  return PowerTimer{std::move(*timer), *available, *managed};
}

// `"key":` and the canonical text of a count that a revision can hold.
Expected<std::string, RemoteError> countText(std::string_view key, const Value& value) {
  if (!value.is_null()) {
    if (auto read = integer(&value, 0, kLargestRevisionInteger); !read) return Unexpected{read.error()};
  }
  auto written = json(value);
  if (!written) return written;
  return "\"" + std::string(key) + "\":" + *written;
}

Expected<std::string, RemoteError> timerText(const Value* value) {
  const auto timer = readTimer(value);
  if (!timer) return Unexpected{timer.error()};
  std::string text = "{";
  if (const Value* seconds = member(timer->members, "seconds")) {
    auto part = countText("seconds", *seconds);
    if (!part) return part;
    text += *part + ",";
  }
  text += std::string("\"available\":") + (timer->available ? "true" : "false");
  text += std::string(",\"managed\":") + (timer->managed ? "true" : "false");
  return text + "}";
}

Expected<std::string, RemoteError> sourceText(const Object& row) {
  auto idText = labelJSON(member(row, "id"));
  if (!idText) return idText;
  auto displayOff = timerText(member(row, "displayOff"));
  if (!displayOff) return displayOff;
  std::string text = "{\"id\":" + *idText + ",\"displayOff\":" + *displayOff;
  if (const Value* minutes = member(row, "systemSleepMinutes")) {
    auto part = countText("systemSleepMinutes", *minutes);
    if (!part) return part;
    text += "," + *part;
  }
  return text + "}";
}

Expected<void, RemoteError> checkTimer(const Value* value) {
  const auto timer = readTimer(value);
  if (!timer) return Unexpected{timer.error()};
  if (auto shape = keys(timer->members, {"available", "managed"}, {"seconds"}); !shape) return shape;
  return optionalCount(timer->members, "seconds");
}

// A timer as the agent sees it: "seconds" null when the state leaves it out.
Expected<Value, RemoteError> reportedTimer(const Value* value) {
  const auto timer = readTimer(value);
  if (!timer) return Unexpected{timer.error()};
  const Value* seconds = member(timer->members, "seconds");
  return Value{{"available", timer->available},
               {"managed", timer->managed},
               {"seconds", seconds != nullptr ? *seconds : Value(nullptr)}};
}

Expected<Value, RemoteError> reportedSource(const Object& row) {
  const auto id = label(member(row, "id"));
  if (!id) return Unexpected{id.error()};
  auto displayOff = reportedTimer(member(row, "displayOff"));
  if (!displayOff) return displayOff;
  // A Mac that never sleeps on a source keeps working on it.
  Value keepWorking(nullptr);
  if (const Value* minutes = member(row, "systemSleepMinutes"); minutes != nullptr && minutes->is_number()) {
    keepWorking = minutes->get<double>() == 0;
  }
  return Value{{"id", *id}, {"displayOff", std::move(*displayOff)}, {"keepWorking", std::move(keepWorking)}};
}

// The value now in force and the value asked for, as the change carries
// them: {"seconds": n} or {} (off) for a timer, {"enabled": b} for
// "keepWorking".
struct PowerValues {
  Object current;
  Object desired;
};

Expected<PowerValues, RemoteError> powerValues(const Object& state, const Object& row, const Object& args) {
  const auto& setting = args.at("setting").get_ref<const std::string&>();
  PowerValues values;
  if (setting == "keepWorking") {
    const auto minutes = integer(member(row, "systemSleepMinutes"), 0, kLargestRevisionInteger);
    if (!minutes) return Unexpected{minutes.error()};
    values.current.emplace("enabled", *minutes == 0);
    values.desired.emplace("enabled", args.at("enabled"));
    return values;
  }
  const auto timer = readTimer(setting == "screenSaver" ? member(state, "screenSaver") : member(row, "displayOff"));
  if (!timer) return Unexpected{timer.error()};
  if (!timer->available || timer->managed) return failed(RemoteFailure::forbidden);
  if (const Value* seconds = member(timer->members, "seconds"); seconds != nullptr && !seconds->is_null()) {
    values.current.emplace("seconds", *seconds);
  }
  if (const Value& seconds = args.at("seconds"); !seconds.is_null()) values.desired.emplace("seconds", seconds);
  return values;
}

}  // namespace

Expected<void, RemoteError> validatePower(const Object& state) {
  if (auto shape = keys(state, {"machineID", "screenSaver", "sources"}); !shape) return shape;
  if (auto machine = label(member(state, "machineID")); !machine) return Unexpected{machine.error()};
  if (auto screenSaver = checkTimer(member(state, "screenSaver")); !screenSaver) return screenSaver;
  const auto sources = rows(member(state, "sources"), 3);
  if (!sources) return Unexpected{sources.error()};
  static const std::set<std::string_view> kSources{"ac", "battery", "ups"};
  std::set<std::string> seen;
  for (const auto& row : *sources) {
    if (auto shape = keys(row, {"id", "displayOff"}, {"systemSleepMinutes"}); !shape) return shape;
    const auto id = label(member(row, "id"));
    if (!id) return Unexpected{id.error()};
    if (!kSources.contains(*id) || !seen.insert(*id).second) return failed(RemoteFailure::protocolError);
    if (auto displayOff = checkTimer(member(row, "displayOff")); !displayOff) return displayOff;
    if (auto minutes = optionalCount(row, "systemSleepMinutes"); !minutes) return minutes;
  }
  return {};
}

Expected<std::string, RemoteError> powerRevision(const Object& state) {
  auto machineText = labelJSON(member(state, "machineID"));
  if (!machineText) return machineText;
  auto screenSaver = timerText(member(state, "screenSaver"));
  if (!screenSaver) return screenSaver;
  auto sources = rows(member(state, "sources"), 3);
  if (!sources) return Unexpected{sources.error()};
  std::stable_sort(sources->begin(), sources->end(),
                   [](const Object& a, const Object& b) { return sortKey(a, "id") < sortKey(b, "id"); });
  std::string text = "{\"machineID\":" + *machineText + ",\"screenSaver\":" + *screenSaver + ",\"sources\":[";
  for (size_t i = 0; i < sources->size(); ++i) {
    auto source = sourceText((*sources)[i]);
    if (!source) return source;
    text += (i > 0 ? "," : "") + *source;
  }
  return hash(text + "]}");
}

QCoro::Task<ToolResult> powerTool(ToolRun, Object, Object first) {
  if (auto shape = validatePower(first); !shape) co_return Unexpected{shape.error()};
  const auto revision = powerRevision(first);
  if (!revision) co_return Unexpected{revision.error()};
  auto screenSaver = reportedTimer(member(first, "screenSaver"));
  if (!screenSaver) co_return Unexpected{screenSaver.error()};
  const auto sources = rows(member(first, "sources"), 3);
  if (!sources) co_return Unexpected{sources.error()};
  Value reported = Value::array();
  for (const auto& row : *sources) {
    auto source = reportedSource(row);
    if (!source) co_return Unexpected{source.error()};
    reported.push_back(std::move(*source));
  }
  co_return Object{{"state", "observed"},
                   {"revision", *revision},
                   {"screenSaver", std::move(*screenSaver)},
                   {"sources", std::move(reported)}};
}

QCoro::Task<ToolResult> powerConfigureTool(ToolRun run, Object args, Object first) {
  if (auto shape = validatePower(first); !shape) co_return Unexpected{shape.error()};
  const auto revision = powerRevision(first);
  if (!revision) co_return Unexpected{revision.error()};
  if (args.at("expectedRevision") != *revision) co_return failed(RemoteFailure::conflict);
  // The screen saver is global, but is still changed only through a source
  // this Mac reports.
  const auto row = selected(first, "sources", args.at("source").get_ref<const std::string&>(), "id");
  if (!row) co_return Unexpected{row.error()};
  auto values = powerValues(first, *row, args);
  if (!values) co_return Unexpected{values.error()};
  const auto machine = label(member(first, "machineID"));
  if (!machine) co_return Unexpected{machine.error()};

  const Value setting = args.at("setting");
  Object change{{"machineID", *machine},
                {"field", setting},
                {"expected", values->current},
                {"desired", values->desired}};
  if (setting != "screenSaver") change.emplace("source", args.at("source"));
  Object arguments{{"change", std::move(change)}};
  const auto answer = co_await request(run, run.name, "setPower", std::move(arguments), true);
  if (!answer) co_return answer;

  if (auto shape = keys(*answer, {"field", "value", "changed"}); !shape) co_return Unexpected{shape.error()};
  if (answer->at("field") != setting) co_return failed(RemoteFailure::indeterminate);
  const Value& value = answer->at("value");
  if (!value.is_object()) co_return failed(RemoteFailure::protocolError);
  if (!sameValue(value, Value(values->desired))) co_return failed(RemoteFailure::indeterminate);
  const auto changed = flag(member(*answer, "changed"));
  if (!changed) co_return Unexpected{changed.error()};
  // A change of an equal value, or no change of a different one, is not
  // what was asked for.
  if (*changed == sameValue(Value(values->current), Value(values->desired))) {
    co_return failed(RemoteFailure::indeterminate);
  }
  co_return Object{{"state", "applied"}, {"changed", *changed}};
}

}  // namespace tw::LocalMCPTools
