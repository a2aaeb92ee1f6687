#include "remote/tools/local_mcp_rotation_tools.hpp"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "remote/tools/local_mcp_answers.hpp"
#include "remote/tools/local_mcp_support.hpp"

namespace tw::LocalMCPTools {
namespace {

constexpr int64_t kLargestDisplayNumber = 4'294'967'295;

// One display of a rotation state, read as the revision and the view read it.
struct RotatedDisplay {
  std::string uuid;
  int64_t number = 0;
  int64_t degrees = 0;
};

Expected<RotatedDisplay, RemoteError> rotatedDisplay(const Object& row) {
  auto uuid = label(member(row, "uuid"));
  if (!uuid) return Unexpected{uuid.error()};
  const auto number = integer(member(row, "number"), 1, kLargestDisplayNumber);
  if (!number) return Unexpected{number.error()};
  const auto degrees = integer(member(row, "degrees"), 0, 270);
  if (!degrees) return Unexpected{degrees.error()};
  return RotatedDisplay{std::move(*uuid), *number, *degrees};
}

// Whether the result holds the same displays as the state read: the same
// Mac, as many rows, and for every row read one with its UUID and number.
bool sameDisplays(const Object& before, const Object& after) {
  if (before.at("machineID") != after.at("machineID")) return false;
  const auto& old = before.at("displays");
  const auto& now = after.at("displays");
  if (old.size() != now.size()) return false;
  return std::all_of(old.begin(), old.end(), [&](const Value& row) {
    return std::any_of(now.begin(), now.end(), [&](const Value& other) {
      return other.at("uuid") == row.at("uuid") && other.at("number").get<double>() == row.at("number").get<double>();
    });
  });
}

}  // namespace

Expected<void, RemoteError> validateRotation(const Object& state) {
  if (auto shape = keys(state, {"machineID", "displays"}); !shape) return shape;
  if (auto machine = label(member(state, "machineID")); !machine) return Unexpected{machine.error()};
  const auto displays = rows(member(state, "displays"), 64);
  if (!displays) return Unexpected{displays.error()};
  std::set<std::string> seen;
  for (const auto& row : *displays) {
    if (auto shape = keys(row, {"uuid", "number", "degrees"}); !shape) return shape;
    const auto display = rotatedDisplay(row);
    if (!display) return Unexpected{display.error()};
    if (!seen.insert(display->uuid).second || display->degrees % 90 != 0) {
      return failed(RemoteFailure::protocolError);
    }
  }
  return {};
}

Expected<std::string, RemoteError> rotationRevision(const Object& state) {
  auto machineText = labelJSON(member(state, "machineID"));
  if (!machineText) return machineText;
  auto displays = rows(member(state, "displays"), 64);
  if (!displays) return Unexpected{displays.error()};
  std::stable_sort(displays->begin(), displays->end(),
                   [](const Object& a, const Object& b) { return sortKey(a, "uuid") < sortKey(b, "uuid"); });
  std::string text = "{\"machineID\":" + *machineText + ",\"displays\":[";
  for (size_t i = 0; i < displays->size(); ++i) {
    const auto display = rotatedDisplay((*displays)[i]);
    if (!display) return Unexpected{display.error()};
    auto uuid = json(Value(display->uuid));
    if (!uuid) return uuid;
    text += (i > 0 ? ",{\"uuid\":" : "{\"uuid\":") + *uuid + ",\"number\":" + std::to_string(display->number) +
            ",\"degrees\":" + std::to_string(display->degrees) + "}";
  }
  return hash(text + "]}");
}

Expected<Object, RemoteError> rotation(const Object& state, std::string_view stateText) {
  auto revision = rotationRevision(state);
  if (!revision) return Unexpected{revision.error()};
  const auto displays = rows(member(state, "displays"), 64);
  if (!displays) return Unexpected{displays.error()};
  Value view = Value::array();
  for (const auto& row : *displays) {
    const auto display = rotatedDisplay(row);
    if (!display) return Unexpected{display.error()};
    view.push_back({{"id", display->uuid}, {"number", display->number}, {"degrees", display->degrees}});
  }
  return Object{{"state", std::string(stateText)}, {"revision", std::move(*revision)}, {"displays", std::move(view)}};
}

QCoro::Task<ToolResult> rotationTool(ToolRun, Object, Object first) {
  if (auto shape = validateRotation(first); !shape) co_return Unexpected{shape.error()};
  co_return rotation(first, "observed");
}

QCoro::Task<ToolResult> rotationConfigureTool(ToolRun run, Object args, Object first) {
  if (auto shape = validateRotation(first); !shape) co_return Unexpected{shape.error()};
  const auto revision = rotationRevision(first);
  if (!revision) co_return Unexpected{revision.error()};
  if (args.at("expectedRevision") != *revision) co_return failed(RemoteFailure::conflict);
  const auto& action = args.at("action").get_ref<const std::string&>();
  Object change{{"action", action}, {"machineID", first.at("machineID")}};
  if (action == "rotate") {
    const auto row = selected(first, "displays", args.at("displayId").get_ref<const std::string&>(), "uuid");
    if (!row) co_return Unexpected{row.error()};
    const auto display = rotatedDisplay(*row);
    if (!display) co_return Unexpected{display.error()};
    change.emplace("displayUUID", display->uuid);
    change.emplace("displayID", display->number);
    change.emplace("degrees", static_cast<int64_t>(args.at("degrees").get<double>()));
  }

  Object arguments{{"change", std::move(change)}, {"expected", first}};
  auto answer = co_await request(run, run.name, "setRotation", std::move(arguments), true);
  if (!answer) co_return answer;
  if (auto shape = validateRotation(*answer); !shape) co_return Unexpected{shape.error()};
  if (!sameDisplays(first, *answer)) co_return failed(RemoteFailure::indeterminate);
  if (action == "rotate") {
    const auto row = selected(*answer, "displays", args.at("displayId").get_ref<const std::string&>(), "uuid");
    if (!row) co_return Unexpected{row.error()};
    if (row->at("degrees").get<double>() != args.at("degrees").get<double>()) {
      co_return failed(RemoteFailure::indeterminate);
    }
  } else if (action == "saveBaseline") {
    // Saving the baseline turns nothing.
    const auto after = rotationRevision(*answer);
    if (!after) co_return Unexpected{after.error()};
    if (*after != *revision) co_return failed(RemoteFailure::indeterminate);
  }
  co_return rotation(*answer, "applied");
}

}  // namespace tw::LocalMCPTools
