#include <QByteArray>

#include "platform/sim/cli/commands.hpp"
#include "platform/sim/state/faults.hpp"
#include "platform/sim/state/state_file.hpp"
#include "platform/sim/state/transaction.hpp"

namespace tw::platform::sim {

namespace {

Expected<json::Json> effectFrom(const CommandArgs& args) {
  json::Json effect = json::Json::object();
  for (const char* option : {"--exit", "--status"}) {
    if (auto text = args.value(option)) {
      const auto number = parseSigned(*text, INT32_MIN, INT32_MAX);
      if (!number) return Unexpected{std::string(option) + " needs a number"};
      effect[std::string(option).substr(2)] = *number;
    }
  }
  if (auto text = args.value("--delay-ms")) {
    const auto ms = parseUnsigned(*text, 3'600'000);
    if (!ms) return Unexpected{std::string("--delay-ms needs a number of milliseconds")};
    effect["delayMs"] = *ms;
  }
  if (auto text = args.value("--stdout")) effect["stdout"] = *text;
  if (auto text = args.value("--stderr")) effect["stderr"] = *text;
  if (auto text = args.value("--stdout-base64")) {
    if (!QByteArray::fromBase64Encoding(QByteArray::fromStdString(*text), QByteArray::AbortOnBase64DecodingErrors)) {
      return Unexpected{std::string("--stdout-base64 needs base64 text")};
    }
    effect["stdoutBase64"] = *text;
  }
  if (auto text = args.value("--error")) effect["error"] = *text;
  if (args.has("--append")) effect["append"] = true;
  if (args.has("--hang")) effect["hang"] = true;
  if (args.has("--absent")) effect["absent"] = true;
  if (auto text = args.value("--value")) {
    auto value = json::parse(*text);
    if (!value) return Unexpected{"--value needs JSON: " + value.error()};
    effect["value"] = std::move(*value);
  }
  return effect;
}

Expected<json::Json> matchFrom(const CommandArgs& args) {
  json::Json match = json::Json::object();
  if (const auto argv = args.all("--arg"); !argv.empty()) match["argv"] = argv;
  if (const auto prefix = args.all("--arg-prefix"); !prefix.empty()) match["argvPrefix"] = prefix;
  for (const auto& pair : args.all("--match")) {
    const size_t equals = pair.find('=');
    if (equals == std::string::npos || equals == 0) return Unexpected{"--match needs KEY=VALUE, not " + pair};
    const std::string key = pair.substr(0, equals);
    if (key == "argv" || key == "argvPrefix") return Unexpected{"use --arg or --arg-prefix for " + key};
    match[key] = pair.substr(equals + 1);
  }
  return match;
}

bool hasRule(const json::Json& rules, const std::string& id) {
  for (const auto& rule : rules) {
    if (rule.value("id", std::string()) == id) return true;
  }
  return false;
}

json::Json& rulesOf(json::Json& faults) {
  auto& rules = faults["rules"];
  if (!rules.is_array()) rules = json::Json::array();
  return rules;
}

}  // namespace

Outcome faultAdd(const SimHome& home, const CommandArgs& args) {
  if (args.positional.size() != 1) return Outcome::usage("which target?");
  const std::string& target = args.positional[0];
  if (!isFaultTarget(target)) return Outcome::usage("a target is program:<name> or api:<interface>.<call>");
  auto effect = effectFrom(args);
  if (!effect) return Outcome::usage(effect.error());
  auto match = matchFrom(args);
  if (!match) return Outcome::usage(match.error());
  json::Json remaining = nullptr;
  if (auto text = args.value("--count")) {
    const auto count = parseUnsigned(*text, UINT32_MAX);
    if (!count || *count == 0) return Outcome::usage("--count needs a number above 0");
    remaining = *count;
  }

  auto transaction = Transaction::begin(home);
  if (!transaction) return Outcome::refused(transaction.error());
  auto faults = transaction->edit("faults");
  if (!faults) return Outcome::refused(faults.error());
  auto& rules = rulesOf(**faults);
  std::string id = args.value("--id").value_or("");
  if (id.empty()) {
    for (size_t n = 1; id.empty() || hasRule(rules, id); ++n) id = "fault-" + std::to_string(n);
  } else if (hasRule(rules, id)) {
    return Outcome::refused("a fault named " + id + " exists");
  }
  json::Json rule = {{"id", id}, {"target", target}, {"match", *match}, {"effect", *effect}, {"remaining", remaining}};
  rules.push_back(rule);
  if (auto committed = transaction->commit(); !committed) return Outcome::refused(committed.error());
  return Outcome::done(rule, "added fault " + id + " on " + target);
}

Outcome faultList(const SimHome& home, const CommandArgs& args) {
  if (!args.positional.empty()) return Outcome::usage("unexpected " + args.positional[0]);
  if (auto folder = home.checkFolder(); !folder) return Outcome::refused(folder.error());
  auto faults = readStateFile(home.path("faults.json"));
  if (!faults) return Outcome::refused(faults.error());
  return Outcome::shown(faults->value("rules", json::Json::array()));
}

Outcome faultClear(const SimHome& home, const CommandArgs& args) {
  if (args.positional.size() > 1) return Outcome::usage("unexpected " + args.positional[1]);
  auto transaction = Transaction::begin(home);
  if (!transaction) return Outcome::refused(transaction.error());
  auto faults = transaction->edit("faults");
  if (!faults) return Outcome::refused(faults.error());
  auto& rules = rulesOf(**faults);
  size_t cleared = rules.size();
  if (args.positional.empty()) {
    rules = json::Json::array();
  } else {
    const std::string& id = args.positional[0];
    json::Json kept = json::Json::array();
    for (auto& rule : rules) {
      if (rule.value("id", std::string()) != id) kept.push_back(std::move(rule));
    }
    cleared -= kept.size();
    if (cleared == 0) return Outcome::refused("no fault named " + id);
    rules = std::move(kept);
  }
  if (auto committed = transaction->commit(); !committed) return Outcome::refused(committed.error());
  return Outcome::done({{"cleared", cleared}}, "cleared " + std::to_string(cleared) + " fault(s)");
}

}  // namespace tw::platform::sim
