#include "remote/tools/local_mcp_validation.hpp"

#include <QRegularExpression>
#include <QString>
#include <algorithm>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>

#include "contracts/shortcut_setting.hpp"
#include "remote/tools/local_mcp_tool_table.hpp"

namespace tw::LocalMCPTools {
namespace {

constexpr size_t kIdentifierMaximum = 180;

template <class T>
bool ok(const Expected<T, RemoteError>& read) {
  return read.hasValue();
}

// The identifier rule: a screen identifier for "screenId", a plain
// identifier for every other key.
bool id(const Object& args, std::string_view key) {
  if (key == "screenId") return ok(screenID(member(args, key)));
  return ok(string(member(args, key), kIdentifierMaximum, false, true));
}

// The revision rule of "expectedRevision".
bool rev(const Object& args) { return ok(revision(member(args, "expectedRevision"), kIdentifierMaximum, false)); }

// The text of `key` when it is one of `allowed`.
std::optional<std::string_view> oneOf(const Object& args, std::string_view key,
                                      std::initializer_list<std::string_view> allowed) {
  const Value* value = member(args, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const auto& text = value->get_ref<const std::string&>();
  const auto found = std::find(allowed.begin(), allowed.end(), text);
  if (found == allowed.end()) return std::nullopt;
  return *found;
}

bool numberIn(const Object& args, std::string_view key, double lower, double upper, bool integer) {
  return ok(number(member(args, key), lower, upper, integer));
}

bool boolean(const Object& args, std::string_view key) { return RemoteJSON::boolean(args, key).has_value(); }

bool quarterTurn(const Object& args, std::string_view key, bool integer) {
  const auto degrees = number(member(args, key), 0, 270, integer);
  return degrees && (*degrees == 0 || *degrees == 90 || *degrees == 180 || *degrees == 270);
}

// Cc and Cf, tested per Unicode scalar: a test over UTF-16 units would see
// only surrogates and miss format characters outside the first plane.
bool hasControlCharacter(const std::string& text) {
  const auto scalars = QString::fromStdString(text).toUcs4();
  return std::any_of(scalars.begin(), scalars.end(), [](char32_t scalar) {
    const auto category = QChar::category(scalar);
    return category == QChar::Other_Control || category == QChar::Other_Format;
  });
}

bool modeValue(const Object& args) {
  const auto value = string(member(args, "value"), 100, false, false);
  if (!value) return false;
  // Anchored over the whole text: "$" alone would also match before a final
  // line feed.
  static const QRegularExpression pattern(
      QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{1,5}x[0-9]{1,5}@[0-9]{1,5}x[0-9]{1,5}")));
  return pattern.match(QString::fromStdString(*value)).hasMatch();
}

bool displayModes(const Object& args) {
  return id(args, "displayId") && (!args.contains("offset") || numberIn(args, "offset", 0, 4096, true)) &&
         (!args.contains("limit") || numberIn(args, "limit", 1, 64, true));
}

bool displayConfigure(const Object& args) {
  if (!id(args, "displayId") || !rev(args)) return false;
  const auto setting = oneOf(args, "setting", {"brightness", "rotation", "mode"});
  if (!setting) return false;
  if (*setting == "mode") return modeValue(args);
  if (*setting == "brightness") return numberIn(args, "value", 0, 1, false);
  return quarterTurn(args, "value", false);
}

bool displayRole(const Object& args) {
  if (!id(args, "displayId") || !rev(args)) return false;
  const auto role = oneOf(args, "role", {"main", "extended", "mirror"});
  if (!role || args.contains("mirrorSourceId") != (*role == "mirror")) return false;
  if (*role != "mirror") return true;
  return id(args, "mirrorSourceId") && args.at("mirrorSourceId") != args.at("displayId");
}

bool displayNameConfigure(const Object& args) {
  if (!id(args, "screenId") || !ok(string(member(args, "expected"), 1024, true, false))) return false;
  const auto name = string(member(args, "name"), 1024, true, false);
  return name && name->size() <= 1024 && !hasControlCharacter(*name);
}

bool layoutConfigure(const Object& args) {
  if (!rev(args)) return false;
  const auto positions = dict(member(args, "positions"));
  if (!positions || positions->empty() || positions->size() > 32) return false;
  return std::all_of(positions->begin(), positions->end(), [](const auto& entry) {
    const auto& [screen, position] = entry;
    const Value name(screen);
    if (!ok(screenID(&name)) || !position.is_object()) return false;
    const auto& point = position.template get_ref<const Object&>();
    return ok(keys(point, {"x", "y"})) && numberIn(point, "x", -100'000, 100'000, false) &&
           numberIn(point, "y", -100'000, 100'000, false);
  });
}

bool sizeIndex(const Object& args) {
  return id(args, "screenId") && rev(args) && numberIn(args, "index", 0, 1023, true);
}

bool individualSize(const Object& args) { return id(args, "screenId") && rev(args) && boolean(args, "enabled"); }

bool shortcutsConfigure(const Object& args) {
  if (!ok(string(member(args, "expectedRevision"), 4096, false, false))) return false;
  const auto changes = dict(member(args, "changes"));
  if (!changes || changes->empty()) return false;
  return std::all_of(changes->begin(), changes->end(), [](const auto& entry) {
    return ShortcutSettingInfo::fromRawValue(entry.first).has_value() && entry.second.is_boolean();
  });
}

bool monitorConfigure(const Object& args) {
  return id(args, "displayId") && oneOf(args, "field", {"brightness", "volume"}) &&
         numberIn(args, "expected", 0, 1, false) && numberIn(args, "desired", 0, 1, false);
}

bool rotationConfigure(const Object& args) {
  if (!rev(args)) return false;
  const auto action = oneOf(args, "action", {"rotate", "resetAll", "saveBaseline"});
  if (!action) return false;
  if (*action == "rotate") return id(args, "displayId") && quarterTurn(args, "degrees", true);
  return !args.contains("displayId") && !args.contains("degrees");
}

bool pointer(const Object& args) {
  return id(args, "displayId") && numberIn(args, "x", 0, 1, false) && numberIn(args, "y", 0, 1, false);
}

bool click(const Object& args) {
  return pointer(args) && oneOf(args, "button", {"left", "right"}) && numberIn(args, "count", 1, 2, true);
}

bool scroll(const Object& args) {
  const auto x = number(member(args, "deltaX"), -100, 100, true);
  const auto y = number(member(args, "deltaY"), -100, 100, true);
  return x && y && (*x != 0 || *y != 0);
}

bool key(const Object& args) {
  if (!numberIn(args, "keyCode", 0, 127, true)) return false;
  const auto modifiers = strings(member(args, "modifiers"), 4);
  if (!modifiers) return false;
  std::set<std::string_view> seen;
  return std::all_of(modifiers->begin(), modifiers->end(), [&](const std::string& modifier) {
    static const std::set<std::string_view> kModifiers{"shift", "control", "option", "command"};
    return kModifiers.contains(modifier) && seen.insert(modifier).second;
  });
}

bool text(const Object& args) {
  const auto typed = string(member(args, "text"), 2048, false, false);
  return typed && !hasControlCharacter(*typed);
}

bool capture(const Object& args) { return id(args, "displayId"); }

bool captureChunk(const Object& args) {
  return ok(uuid(member(args, "captureId"))) && numberIn(args, "index", 0, 127, true);
}

bool captureRelease(const Object& args) { return ok(uuid(member(args, "captureId"))); }

bool powerConfigure(const Object& args) {
  if (!rev(args) || !oneOf(args, "source", {"ac", "battery", "ups"})) return false;
  const auto setting = oneOf(args, "setting", {"screenSaver", "displayOff", "keepWorking"});
  if (!setting) return false;
  if (*setting == "keepWorking") return boolean(args, "enabled") && !args.contains("seconds");
  if (args.contains("enabled")) return false;
  const Value* seconds = member(args, "seconds");
  if (seconds == nullptr) return false;
  if (seconds->is_null()) return true;
  static constexpr double kSteps[] = {60, 120, 180, 300, 600, 1200, 1800, 3600, 5400, 7200, 9000, 10800};
  const auto given = number(seconds, 0, 10800, true);
  return given && std::find(std::begin(kSteps), std::end(kSteps), *given) != std::end(kSteps);
}

bool agentMode(const Object& args) {
  const auto enabled = RemoteJSON::boolean(args, "enabled");
  if (!enabled) return false;
  if (!*enabled) return !args.contains("leaseSeconds");
  return numberIn(args, "leaseSeconds", 1, 300, true);
}

struct Rule {
  std::set<std::string_view> required;
  std::set<std::string_view> optional;
  bool (*values)(const Object&);
};

// The tools that take arguments beyond "operationId"; every other tool takes
// none.
const std::map<std::string_view, Rule>& rules() {
  static const std::map<std::string_view, Rule> table{
      {"twk_display_modes", {{"displayId"}, {"offset", "limit"}, displayModes}},
      {"twk_display_configure", {{"displayId", "expectedRevision", "setting", "value"}, {}, displayConfigure}},
      {"twk_display_role", {{"displayId", "expectedRevision", "role"}, {"mirrorSourceId"}, displayRole}},
      {"twk_display_name_configure", {{"screenId", "expected", "name"}, {}, displayNameConfigure}},
      {"twk_layout_configure", {{"expectedRevision", "positions"}, {}, layoutConfigure}},
      {"twk_text_size_configure", {{"screenId", "expectedRevision", "index"}, {}, sizeIndex}},
      {"twk_individual_size", {{"screenId", "expectedRevision", "enabled"}, {}, individualSize}},
      {"twk_shortcuts_configure", {{"expectedRevision", "changes"}, {}, shortcutsConfigure}},
      {"twk_monitor_configure", {{"displayId", "field", "expected", "desired"}, {}, monitorConfigure}},
      {"twk_rotation_configure", {{"expectedRevision", "action"}, {"displayId", "degrees"}, rotationConfigure}},
      {"twk_pointer_move", {{"displayId", "x", "y"}, {}, pointer}},
      {"twk_click", {{"displayId", "x", "y", "button", "count"}, {}, click}},
      {"twk_scroll", {{"deltaX", "deltaY"}, {}, scroll}},
      {"twk_key", {{"keyCode", "modifiers"}, {}, key}},
      {"twk_text", {{"text"}, {}, text}},
      {"twk_capture", {{"displayId"}, {}, capture}},
      {"twk_capture_chunk", {{"captureId", "index"}, {}, captureChunk}},
      {"twk_capture_release", {{"captureId"}, {}, captureRelease}},
      {"twk_power_configure", {{"expectedRevision", "source", "setting"}, {"seconds", "enabled"}, powerConfigure}},
      {"twk_agent_mode", {{"enabled"}, {"leaseSeconds"}, agentMode}},
  };
  return table;
}

}  // namespace

Expected<Object, RemoteError> validate(std::string_view name, const Object& args) {
  const auto refused = Unexpected{RemoteError(RemoteFailure::protocolError)};
  if (!knownTools().contains(name)) return Unexpected{RemoteError(RemoteFailure::unsupported)};

  std::set<std::string_view> required;
  if (isMutation(name)) {
    if (!ok(uuid(member(args, "operationId")))) return refused;
    required.insert("operationId");
  }
  const auto rule = rules().find(name);
  if (rule == rules().end()) {
    if (!keys(args, required)) return refused;
    return args;
  }
  required.insert(rule->second.required.begin(), rule->second.required.end());
  if (!keys(args, required, rule->second.optional) || !rule->second.values(args)) return refused;

  Object validated = args;
  if (name == "twk_display_modes") {
    const auto integer = [&](std::string_view key, int64_t fallback) {
      const Value* given = member(args, key);
      return Value(given == nullptr ? fallback : static_cast<int64_t>(given->get<double>()));
    };
    validated.insert_or_assign("offset", integer("offset", 0));
    validated.insert_or_assign("limit", integer("limit", 64));
  }
  return validated;
}

}  // namespace tw::LocalMCPTools
