#include "intents/remote_mac_input_intents.hpp"

#include "intents/client/remote_automation_capture.hpp"
#include "intents/intent_parameters.hpp"
#include "intents/intent_perform.hpp"

namespace tw {
namespace {

using namespace intent_parameters;

IntentType inputIntent(std::string type, std::string title, std::optional<std::string> description,
                       std::vector<IntentParameter> parameters, Perform perform) {
  return {std::move(type), std::move(title), std::move(description), false,
          AuthenticationPolicy::requiresAuthentication, std::move(parameters), std::move(perform)};
}

QCoro::Task<IntentOutcome> performCapture(IntentValues values, IntentContext context) {
  const std::optional<std::string> defaultCredential;
  auto downloading = RemoteAutomationIntentClient::captureResult(values.at("displayID").get<std::string>(),
                                                                 defaultCredential, context.clock,
                                                                 context.cancellation);
  auto bound = co_await downloading;
  if (!bound) co_return Unexpected{bound.error()};
  // The name never comes from the endpoint, whichever display was captured.
  IntentResult result{"", IntentFile{"Remote Display.jpg", "public.jpeg", std::move(bound->value)}};
  if (auto live = bound->requireLive(context.clock, context.cancellation.isCancelled()); !live) {
    co_return Unexpected{live.error()};
  }
  co_return result;
}

}  // namespace

std::vector<std::string> modifierList(const std::string& text) {
  std::vector<std::string> pieces;
  if (text.empty()) return pieces;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    pieces.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return pieces;
    start = comma + 1;
  }
}

std::vector<IntentType> remoteMacInputIntents() {
  const IntentParameter displayID = text("displayID", "Display ID");
  const IntentParameter x = stepper("x", "X (0 to 1)", ValueType::decimal);
  const IntentParameter y = stepper("y", "Y (0 to 1)", ValueType::decimal);
  const IntentParameter operationID = text("operationID", "Operation ID");
  std::vector<IntentType> intents;

  intents.push_back(inputIntent("RemoteMacPointerIntent", "Move Remote Mac Pointer", std::nullopt,
                                {displayID, x, y, operationID},
                                performWith("twk_pointer_move", [](const IntentValues& v) {
                                  return nlohmann::json{{"operationId", v.at("operationID")},
                                                        {"displayId", v.at("displayID")},
                                                        {"x", v.at("x")},
                                                        {"y", v.at("y")}};
                                })));

  IntentParameter count = stepper("count", "Click Count", ValueType::integer);
  count.defaultValue = 1;
  intents.push_back(inputIntent(
      "RemoteMacClickIntent", "Click Remote Mac",
      "Posts a complete gesture in the unlocked session using an explicitly approved five-minute input grant. Posted "
      "does not mean the app acted.",
      {displayID, x, y, choice("button", "Button", "RemoteMacMouseButton"), count, operationID},
      performWith("twk_click", [](const IntentValues& v) {
        return nlohmann::json{{"operationId", v.at("operationID")}, {"displayId", v.at("displayID")},
                              {"x", v.at("x")}, {"y", v.at("y")}, {"button", v.at("button")},
                              {"count", v.at("count")}};
      })));

  IntentParameter deltaX = stepper("deltaX", "Horizontal Lines", ValueType::integer);
  deltaX.defaultValue = 0;
  intents.push_back(inputIntent("RemoteMacScrollIntent", "Scroll Remote Mac", std::nullopt,
                                {deltaX, stepper("deltaY", "Vertical Lines", ValueType::integer), operationID},
                                performWith("twk_scroll", [](const IntentValues& v) {
                                  return nlohmann::json{{"operationId", v.at("operationID")},
                                                        {"deltaX", v.at("deltaX")},
                                                        {"deltaY", v.at("deltaY")}};
                                })));

  IntentParameter modifiers = text("modifiers", "Modifiers (shift,control,option,command)");
  modifiers.defaultValue = "";
  intents.push_back(inputIntent("RemoteMacKeyIntent", "Send Remote Mac Key", std::nullopt,
                                {stepper("keyCode", "macOS Key Code", ValueType::integer), modifiers, operationID},
                                performWith("twk_key", [](const IntentValues& v) {
                                  return nlohmann::json{
                                      {"operationId", v.at("operationID")},
                                      {"keyCode", v.at("keyCode")},
                                      {"modifiers", modifierList(v.at("modifiers").get<std::string>())}};
                                })));

  intents.push_back(inputIntent(
      "RemoteMacTextIntent", "Type on Remote Mac",
      "Types into the focused app in an unlocked session. Explicit input approval permits app control, including "
      "command execution through apps. Never enter login or authentication secrets.",
      {text("text", "Text"), operationID}, performWith("twk_text", [](const IntentValues& v) {
        return nlohmann::json{{"operationId", v.at("operationID")}, {"text", v.at("text")}};
      })));

  intents.push_back(inputIntent("RemoteMacCaptureIntent", "Capture Remote Mac Display",
                                "Returns one JPEG using an explicitly approved five-minute screen grant. Shortcuts and "
                                "its recipients may retain returned images.",
                                {displayID}, performCapture));
  return intents;
}

std::vector<IntentEnumeration> remoteMacInputEnumerations() {
  return {{"RemoteMacMouseButton", "Mouse Button", {{"left", "Left"}, {"right", "Right"}}}};
}

}  // namespace tw
