#include <unistd.h>

#include "platform/mac/apps/alert.hpp"
#include "platform/runtime/crypto/secret_bytes.hpp"
#include "platform/sim/apps/sim_alerts.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/sim/cli/persona_input.hpp"

namespace tw::platform::sim {

namespace {

std::string quotedList(const std::vector<std::string>& items) {
  std::string text;
  for (const auto& item : items) text += (text.empty() ? "" : ", ") + item;
  return text.empty() ? "none" : text;
}

// One line for a person: the id, the kind and program, then every control
// by the name `answer` takes for it.
std::string alertLine(const json::Json& record) {
  std::vector<std::string> titles;
  for (const auto& button : record.value("buttons", json::Json::array())) titles.push_back(button.value("title", ""));
  std::vector<std::string> labels;
  for (const auto& field : record.value("fields", json::Json::array())) labels.push_back(field.value("label", ""));
  std::vector<std::string> recordSwitchTitles;
  for (const auto& item : record.value("switches", json::Json::array())) recordSwitchTitles.push_back(item.value("title", ""));
  const auto names = [](const std::vector<std::string>& list) { return labelNames(list); };

  std::vector<std::string> buttons;
  const auto buttonNames = names(titles);
  for (size_t i = 0; i < buttonNames.size(); ++i) {
    const bool enabled = record["buttons"][i].value("enabled", true);
    buttons.push_back("\"" + buttonNames[i] + "\"" + (enabled ? "" : " (disabled)"));
  }
  std::vector<std::string> fields;
  const auto fieldNames = names(labels);
  for (size_t i = 0; i < fieldNames.size(); ++i) {
    fields.push_back("\"" + fieldNames[i] + "\"" + (record["fields"][i].value("secure", false) ? " (secure)" : ""));
  }
  std::vector<std::string> switches;
  const auto switchNames = names(recordSwitchTitles);
  for (size_t i = 0; i < switchNames.size(); ++i) {
    switches.push_back("\"" + switchNames[i] + "\" " + (record["switches"][i].value("on", false) ? "on" : "off"));
  }
  return record.value("id", "") + " " + record.value("kind", "alert") + " of " + record.value("program", "") +
         " (pid " + std::to_string(record.value("pid", 0)) + "): \"" + record.value("message", "") +
         "\"; buttons: " + quotedList(buttons) + "; fields: " + quotedList(fields) +
         "; switches: " + quotedList(switches);
}

}  // namespace

// list: every open alert and sheet, once those of ended programs are gone.
Outcome alertList(const SimHome& home, const CommandArgs& args) {
  if (!args.positional.empty()) return Outcome::usage("unexpected " + args.positional[0]);
  if (auto folder = home.checkFolder(); !folder) return Outcome::refused(folder.error());
  auto alerts = openAlerts(home);
  if (!alerts) return Outcome::refused(alerts.error());
  json::Json data = json::Json::array();
  std::string lines;
  for (auto& record : *alerts) {
    lines += (lines.empty() ? "" : "\n") + alertLine(record);
    for (const char* member : {"schema", "generation", "start"}) record.erase(member);
    data.push_back(std::move(record));
  }
  return Outcome::done(std::move(data), lines.empty() ? "no open alerts" : lines);
}

// answer ID BUTTON [--field LABEL]... [--set LABEL=on|off]...: the fields'
// texts on standard input, one line per --field in the options' order (never
// in a command line); the switches set in order; then BUTTON pressed.
Outcome alertAnswer(const SimHome& home, const CommandArgs& args) {
  if (args.positional.size() != 2) return Outcome::usage("which alert, and which button?");
  if (auto folder = home.checkFolder(); !folder) return Outcome::refused(folder.error());
  const std::string& id = args.positional[0];
  AlertAnswer answer;
  answer.button = args.positional[1];
  for (const auto& setting : args.all("--set")) {
    const auto equals = setting.rfind('=');
    const std::string state = equals == std::string::npos ? "" : setting.substr(equals + 1);
    if (equals == 0 || (state != "on" && state != "off")) return Outcome::usage("--set takes LABEL=on or LABEL=off");
    answer.switches.emplace_back(setting.substr(0, equals), state == "on");
  }
  for (const auto& label : args.all("--field")) {
    auto text = readPersonaSecretLine(STDIN_FILENO);
    if (!text) return Outcome::usage("the text of field \"" + label + "\" goes on standard input, a line per --field");
    answer.fields.emplace_back(label, std::move(*text));
  }
  auto answered = answerSimAlert(home, id, answer);
  if (!answered) return Outcome::refused(answered.error());
  return Outcome::done({{"id", id}, {"button", answer.button}, {"closed", *answered}},
                       "alert " + id + ": " + answer.button + (*answered ? " pressed" : " pressed; it stays open"));
}

}  // namespace tw::platform::sim
