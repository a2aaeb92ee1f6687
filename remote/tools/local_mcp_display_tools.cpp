#include "remote/tools/local_mcp_display_tools.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "remote/tools/local_mcp_answers.hpp"
#include "remote/tools/local_mcp_support.hpp"

namespace tw::LocalMCPTools {
namespace {

constexpr int64_t kMostModes = 4096;
constexpr size_t kInlineModes = 512;
constexpr int64_t kModePage = 64;
constexpr size_t kRevisionUnits = 64;

// A validated text argument.
const std::string& argument(const Object& args, std::string_view key) {
  return args.at(std::string(key)).get_ref<const std::string&>();
}

// Whether `value` is the text `expected`; anything else is not.
bool isText(const Value* value, const std::string& expected) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == expected;
}

// The index of the first mode row whose "isCurrent" is true; every row
// before it must say false. Nothing when no mode is current.
Expected<std::optional<size_t>, RemoteError> currentModeIndex(const std::vector<Object>& modes) {
  for (size_t i = 0; i < modes.size(); ++i) {
    const auto current = flag(member(modes[i], "isCurrent"));
    if (!current) return Unexpected{current.error()};
    if (*current) return std::optional<size_t>(i);
  }
  return std::optional<size_t>();
}

// The row's "modeCount", or the number of its mode rows when it has none.
Expected<int64_t, RemoteError> modeCount(const Object& row, const std::vector<Object>& modes) {
  const Value listed(modes.size());
  const Value* count = member(row, "modeCount");
  return integer(count != nullptr ? count : &listed, 0, kMostModes);
}

// Whether `wanted` is the key of one of the mode rows, examined in order: a
// row without a valid key before the match fails.
Expected<bool, RemoteError> listsMode(const std::vector<Object>& modes, const std::string& wanted) {
  for (const auto& mode : modes) {
    const auto key = modeKey(mode);
    if (!key) return Unexpected{key.error()};
    if (*key == wanted) return true;
  }
  return false;
}

Expected<Object, RemoteError> displayObject(const Object& row, const Object& expected) {
  const auto screen = label(member(row, "screenID"));
  if (!screen) return Unexpected{screen.error()};
  const auto id = label(member(row, "displayUUID"));
  if (!id) return Unexpected{id.error()};
  const auto modes = rows(member(row, "modes"), kInlineModes);
  if (!modes) return Unexpected{modes.error()};
  const auto count = modeCount(row, *modes);
  if (!count) return Unexpected{count.error()};
  const auto name = string(member(row, "name"), 180, true, false);
  if (!name) return Unexpected{name.error()};
  const auto current = revision(member(expected, *screen), kRevisionUnits, true);
  if (!current) return Unexpected{current.error()};
  std::vector<std::string> modeKeys;
  for (const auto& mode : *modes) {
    auto key = modeKey(mode);
    if (!key) return Unexpected{key.error()};
    modeKeys.push_back(std::move(*key));
  }
  const auto inUse = currentModeIndex(*modes);
  if (!inUse) return Unexpected{inUse.error()};

  Object display{{"id", *id},           {"name", *name},        {"revision", *current},
                 {"modes", orderedUnique(modeKeys)}, {"modeCount", *count}, {"supported", Value::array({"mode"})}};
  if (*inUse) display.emplace("mode", modeKeys[**inUse]);
  // Only a display that can take a role reports one; a mirror link on any
  // other display is not a role the agent could change.
  if (const Value* isMain = member(row, "isMain")) {
    const auto main = flag(isMain);
    if (!main) return Unexpected{main.error()};
    display.insert_or_assign("supported", Value::array({"mode", "role"}));
    if (const Value* source = member(row, "mirrorsDisplayUUID")) {
      const auto sourceId = label(source);
      if (!sourceId) return Unexpected{sourceId.error()};
      display.emplace("role", "mirror");
      display.emplace("mirrorSourceUUID", *sourceId);
    } else {
      display.emplace("role", *main ? "main" : "extended");
    }
  }
  return display;
}

// What a change tool takes from the "displays" state read: the display's
// row, its screen identifier, and the whole "expected" object the change is
// sent against.
struct Target {
  Object row;
  std::string screen;
  Object expected;
};

Expected<Target, RemoteError> changeTarget(const Object& state, const Object& args) {
  auto row = selected(state, "settings", argument(args, "displayId"), "displayUUID");
  if (!row) return Unexpected{row.error()};
  auto screen = label(member(*row, "screenID"));
  if (!screen) return Unexpected{screen.error()};
  auto expected = dict(member(state, "expected"));
  if (!expected) return Unexpected{expected.error()};
  // Text against text only: the revision's form is checked where the tool
  // reports one, never where the agent's copy is compared.
  if (!isText(member(*expected, *screen), argument(args, "expectedRevision"))) return failed(RemoteFailure::conflict);
  return Target{std::move(*row), std::move(*screen), std::move(*expected)};
}

// Looks for `wanted` in the display's whole mode list, a page of 64 at a
// time from the start, each page read on behalf of "twk_display_modes". A
// page that disagrees with the row's count or with the page asked for means
// the displays changed under the call.
QCoro::Task<Expected<void, RemoteError>> pageForMode(ToolRun run, std::string displayId, std::string wanted,
                                                     int64_t count) {
  for (int64_t offset = 0; offset < count; offset += kModePage) {
    Object arguments{{"displayUUID", displayId}, {"offset", offset}, {"limit", kModePage}};
    const auto page = co_await request(run, "twk_display_modes", "displayModes", std::move(arguments), false);
    if (!page) co_return Unexpected{page.error()};
    const auto total = integer(member(*page, "total"), 0, kMostModes);
    if (!total) co_return Unexpected{total.error()};
    if (*total != count || !isText(member(*page, "displayUUID"), displayId)) {
      co_return failed(RemoteFailure::conflict);
    }
    const auto at = integer(member(*page, "offset"), 0, kMostModes);
    if (!at) co_return Unexpected{at.error()};
    if (*at != offset) co_return failed(RemoteFailure::conflict);
    const auto modes = rows(member(*page, "modes"), kModePage);
    if (!modes) co_return Unexpected{modes.error()};
    if (static_cast<int64_t>(modes->size()) != std::min(count - offset, kModePage)) {
      co_return failed(RemoteFailure::protocolError);
    }
    const auto found = listsMode(*modes, wanted);
    if (!found) co_return Unexpected{found.error()};
    if (*found) co_return Expected<void, RemoteError>();
  }
  co_return failed(RemoteFailure::unsupported);
}

using Confirmation = Expected<void, RemoteError> (*)(const Object& row, const Object& args);

Expected<void, RemoteError> showsMode(const Object& row, const Object& args) {
  const auto modes = rows(member(row, "modes"), kInlineModes);
  if (!modes) return Unexpected{modes.error()};
  const auto inUse = currentModeIndex(*modes);
  if (!inUse) return Unexpected{inUse.error()};
  if (!*inUse) return failed(RemoteFailure::indeterminate);
  const auto key = modeKey((*modes)[**inUse]);
  if (!key) return Unexpected{key.error()};
  if (*key != argument(args, "value")) return failed(RemoteFailure::indeterminate);
  return {};
}

Expected<void, RemoteError> showsRole(const Object& row, const Object& args) {
  const std::string& role = argument(args, "role");
  const Value* source = member(row, "mirrorsDisplayUUID");
  if (role == "mirror") {
    if (!isText(source, argument(args, "mirrorSourceId"))) return failed(RemoteFailure::indeterminate);
    return {};
  }
  if (source != nullptr) return failed(RemoteFailure::indeterminate);
  const auto main = flag(member(row, "isMain"));
  if (!main) return Unexpected{main.error()};
  if (*main != (role == "main")) return failed(RemoteFailure::indeterminate);
  return {};
}

// Sends the one change against the state read, confirms it in the answer's
// row of the display, and reports the display's new revision. A failure from
// here on leaves the change made: the agent reads the displays again.
QCoro::Task<ToolResult> changeDisplay(ToolRun run, Object args, Target aim, Object change, Confirmation confirm) {
  Value changes = Value::array();
  changes.push_back(std::move(change));
  Object arguments{{"changes", std::move(changes)}, {"expected", std::move(aim.expected)}};
  const auto answer = co_await request(run, run.name, "setDisplay", std::move(arguments), true);
  if (!answer) co_return answer;
  const auto row = selected(*answer, "settings", argument(args, "displayId"), "displayUUID");
  if (!row) co_return Unexpected{row.error()};
  if (auto shown = confirm(*row, args); !shown) co_return Unexpected{shown.error()};
  const auto expected = dict(member(*answer, "expected"));
  if (!expected) co_return Unexpected{expected.error()};
  const auto current = revision(member(*expected, aim.screen), kRevisionUnits, true);
  if (!current) co_return Unexpected{current.error()};
  co_return Object{{"state", "applied"}, {"revision", *current}};
}

}  // namespace

QCoro::Task<ToolResult> displaysTool(ToolRun, Object, Object first) {
  if (auto shape = keys(first, {"screens", "settings", "expected"}); !shape) co_return Unexpected{shape.error()};
  if (auto screens = rows(member(first, "screens"), 64); !screens) co_return Unexpected{screens.error()};
  const auto expected = dict(member(first, "expected"));
  if (!expected) co_return Unexpected{expected.error()};
  const auto settings = rows(member(first, "settings"), 64);
  if (!settings) co_return Unexpected{settings.error()};
  // One revision per display, under a screen identifier no other row has.
  if (expected->size() != settings->size()) co_return failed(RemoteFailure::protocolError);
  std::set<std::string> screens;
  for (const auto& row : *settings) {
    const auto screen = label(member(row, "screenID"));
    if (!screen) co_return Unexpected{screen.error()};
    if (!screens.insert(*screen).second) co_return failed(RemoteFailure::protocolError);
  }
  Value displays = Value::array();
  for (const auto& row : *settings) {
    auto display = displayObject(row, *expected);
    if (!display) co_return Unexpected{display.error()};
    displays.push_back(std::move(*display));
  }
  co_return Object{{"state", "observed"}, {"displays", std::move(displays)}};
}

QCoro::Task<ToolResult> displayModesTool(ToolRun, Object args, Object first) {
  const auto offset = integer(member(first, "offset"), 0, kMostModes);
  if (!offset) co_return Unexpected{offset.error()};
  const auto total = integer(member(first, "total"), *offset, kMostModes);
  if (!total) co_return Unexpected{total.error()};
  const auto modes = rows(member(first, "modes"), kModePage);
  if (!modes) co_return Unexpected{modes.error()};
  // The page asked for, and no other: this display, this offset, and as
  // many keys as remain up to the limit.
  const auto asked = args.at("offset").get<int64_t>();
  const auto limit = args.at("limit").get<int64_t>();
  if (!isText(member(first, "displayUUID"), argument(args, "displayId")) || *offset != asked ||
      static_cast<int64_t>(modes->size()) != std::min(*total - *offset, limit)) {
    co_return failed(RemoteFailure::protocolError);
  }
  std::vector<std::string> modeKeys;
  for (const auto& mode : *modes) {
    auto key = modeKey(mode);
    if (!key) co_return Unexpected{key.error()};
    modeKeys.push_back(std::move(*key));
  }
  co_return Object{{"state", "observed"},
                   {"displayId", args.at("displayId")},
                   {"offset", *offset},
                   {"total", *total},
                   {"modes", std::move(modeKeys)}};
}

QCoro::Task<ToolResult> displayConfigureTool(ToolRun run, Object args, Object first) {
  auto aim = changeTarget(first, args);
  if (!aim) co_return Unexpected{aim.error()};
  const std::string& wanted = argument(args, "value");
  const auto modes = rows(member(aim->row, "modes"), kInlineModes);
  if (!modes) co_return Unexpected{modes.error()};
  const auto count = modeCount(aim->row, *modes);
  if (!count) co_return Unexpected{count.error()};
  const auto listed = listsMode(*modes, wanted);
  if (!listed) co_return Unexpected{listed.error()};
  // The inline list of a row usually holds only the current mode, so almost
  // every change pages; a row that lists all its modes settles it here.
  if (!*listed) {
    if (static_cast<int64_t>(modes->size()) >= *count) co_return failed(RemoteFailure::unsupported);
    const auto paged = co_await pageForMode(run, argument(args, "displayId"), wanted, *count);
    if (!paged) co_return Unexpected{paged.error()};
  }
  Object change{{"displayUUID", args.at("displayId")}, {"modeKey", wanted}};
  co_return co_await changeDisplay(std::move(run), std::move(args), std::move(*aim), std::move(change), showsMode);
}

QCoro::Task<ToolResult> displayRoleTool(ToolRun run, Object args, Object first) {
  auto aim = changeTarget(first, args);
  if (!aim) co_return Unexpected{aim.error()};
  if (!aim->row.contains("isMain")) co_return failed(RemoteFailure::unsupported);
  Object change{{"displayUUID", args.at("displayId")}, {"role", args.at("role")}};
  if (argument(args, "role") == "mirror") {
    const auto source = selected(first, "settings", argument(args, "mirrorSourceId"), "displayUUID");
    if (!source) co_return Unexpected{source.error()};
    // A mirror of a mirror is no arrangement a display can take.
    if (source->contains("mirrorsDisplayUUID")) co_return failed(RemoteFailure::unsupported);
    change.emplace("mirrorSourceUUID", args.at("mirrorSourceId"));
  }
  co_return co_await changeDisplay(std::move(run), std::move(args), std::move(*aim), std::move(change), showsRole);
}

}  // namespace tw::LocalMCPTools
