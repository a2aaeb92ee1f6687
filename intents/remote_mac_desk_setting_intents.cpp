#include "intents/remote_mac_desk_setting_intents.hpp"

#include <cmath>
#include <set>

#include "intents/intent_parameters.hpp"
#include "intents/intent_perform.hpp"

namespace tw {
namespace {

using namespace intent_parameters;

constexpr size_t kMaximumScreens = 32;

IntentType deskIntent(std::string type, std::string title, std::optional<std::string> description,
                      std::vector<IntentParameter> parameters, Perform perform) {
  return {std::move(type), std::move(title), std::move(description), false,
          AuthenticationPolicy::requiresAuthentication, std::move(parameters), std::move(perform)};
}

// The revision and operation every write carries.
nlohmann::json written(const IntentValues& v) {
  return {{"expectedRevision", v.at("revision")}, {"operationId", v.at("operationID")}};
}

QCoro::Task<IntentOutcome> performLayout(IntentValues values, IntentContext context) {
  // Checked before the credential is read: a refused arrangement opens no
  // connection.
  auto positions = layoutPositions(values.at("screenIDs"), values.at("xs"), values.at("ys"));
  if (!positions) co_return Unexpected{positions.error()};
  nlohmann::json arguments = written(values);
  arguments["positions"] = std::move(*positions);
  auto calling = performCall("twk_layout_configure", std::move(arguments), std::move(context));
  co_return co_await calling;
}

}  // namespace

Expected<nlohmann::json, RemoteAutomationIntentClient::Failure> layoutPositions(const nlohmann::json& screenIDs,
                                                                                const nlohmann::json& xs,
                                                                                const nlohmann::json& ys) {
  using RemoteAutomationIntentClient::fail;
  if (screenIDs.empty() || screenIDs.size() > kMaximumScreens) return fail("invalidRequest");
  std::set<std::string> distinct;
  for (const auto& id : screenIDs) distinct.insert(id.get<std::string>());
  if (distinct.size() != screenIDs.size()) return fail("invalidRequest");
  if (xs.size() != screenIDs.size() || ys.size() != screenIDs.size()) return fail("invalidRequest");
  nlohmann::json positions = nlohmann::json::object();
  for (size_t i = 0; i < screenIDs.size(); ++i) {
    const double x = xs[i].get<double>();
    const double y = ys[i].get<double>();
    // A number JSON cannot hold is refused like the other list faults.
    if (!std::isfinite(x) || !std::isfinite(y)) return fail("invalidRequest");
    positions[screenIDs[i].get<std::string>()] = {{"x", x}, {"y", y}};
  }
  return positions;
}

std::vector<IntentType> remoteMacDeskSettingIntents() {
  const IntentParameter revision = text("revision", "Observed Revision");
  const IntentParameter operationID = text("operationID", "Operation ID");
  const IntentParameter screenID = text("screenID", "Screen ID");
  std::vector<IntentType> intents;

  IntentParameter rotateDisplay = text("displayID", "Display ID (Rotate Only)");
  rotateDisplay.optional = true;
  IntentParameter rotateDegrees = stepper("degrees", "Degrees (Rotate Only)", ValueType::integer);
  rotateDegrees.optional = true;
  intents.push_back(deskIntent(
      "RemoteMacSetRotationIntent", "Set Remote Mac Screen Rotation", std::nullopt,
      {choice("action", "Action", "RemoteMacRotationAction"), rotateDisplay, rotateDegrees, revision, operationID},
      performWith("twk_rotation_configure", [](const IntentValues& v) {
        nlohmann::json arguments = written(v);
        arguments["action"] = v.at("action");
        // Sent whenever given, with any action: the endpoint decides.
        if (v.contains("displayID")) arguments["displayId"] = v.at("displayID");
        if (v.contains("degrees")) arguments["degrees"] = v.at("degrees");
        return arguments;
      })));

  intents.push_back(deskIntent(
      "RemoteMacSetShortcutIntent", "Set Remote Mac Shortcut Setting", std::nullopt,
      {choice("setting", "Setting", "RemoteMacShortcutSetting"), flag("enabled", "Enabled"), revision, operationID},
      performWith("twk_shortcuts_configure", [](const IntentValues& v) {
        nlohmann::json arguments = written(v);
        arguments["changes"] = {{v.at("setting").get<std::string>(), v.at("enabled")}};
        return arguments;
      })));

  intents.push_back(deskIntent(
      "RemoteMacSetDisplayNameIntent", "Set Remote Mac Display Name", std::nullopt,
      {screenID, text("expected", "Observed Name"), text("name", "New Name (Empty Resets)"), operationID},
      performWith("twk_display_name_configure", [](const IntentValues& v) {
        return nlohmann::json{{"screenId", v.at("screenID")}, {"expected", v.at("expected")},
                              {"name", v.at("name")}, {"operationId", v.at("operationID")}};
      })));

  intents.push_back(deskIntent(
      "RemoteMacSetLayoutIntent", "Set Remote Mac Display Arrangement",
      "Supply every current screen exactly once. Only the local coordinator's own displays can be written; other "
      "Mac authority is not borrowed.",
      {IntentParameter{"screenIDs", "Screen IDs", ValueType::textList},
       stepper("xs", "X Positions", ValueType::decimalList), stepper("ys", "Y Positions", ValueType::decimalList),
       revision, operationID},
      performLayout));

  intents.push_back(deskIntent(
      "RemoteMacSetTextSizeIntent", "Set Remote Mac Physical UI Size",
      "Select an observed common or individual planner step; requires display write permission for this Mac and "
      "its inseparable local display profile.",
      {screenID, stepper("index", "Observed Step Index", ValueType::integer), revision, operationID},
      performWith("twk_text_size_configure", [](const IntentValues& v) {
        nlohmann::json arguments = written(v);
        arguments["screenId"] = v.at("screenID");
        arguments["index"] = v.at("index");
        return arguments;
      })));

  intents.push_back(deskIntent(
      "RemoteMacSetIndividualSizeIntent", "Set Remote Mac Individual UI Size", std::nullopt,
      {screenID, flag("enabled", "Individual Size"), revision, operationID},
      performWith("twk_individual_size", [](const IntentValues& v) {
        nlohmann::json arguments = written(v);
        arguments["screenId"] = v.at("screenID");
        arguments["enabled"] = v.at("enabled");
        return arguments;
      })));
  return intents;
}

std::vector<IntentEnumeration> remoteMacDeskSettingEnumerations() {
  return {
      {"RemoteMacRotationAction",
       "Rotation Action",
       {{"rotate", "Rotate Display"}, {"resetAll", "Restore Saved Orientation"}, {"saveBaseline", "Save Current Orientation"}}},
      {"RemoteMacShortcutSetting",
       "Shortcut Setting",
       {{"local", "Local Display Sleep"},
        {"all", "All Displays Sleep"},
        {"focus", "Legacy Focus Key"},
        {"arrows", "Rotate Displays"},
        {"reset", "Restore Orientation"},
        {"dismiss", "Dismiss Notifications"},
        {"dismissControlEscape", "Use Control-Escape for Dismissal"}}},
  };
}

}  // namespace tw
