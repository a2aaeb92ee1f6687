#include "platform/sim/cli/commands.hpp"
#include "platform/sim/cli/commands/state_change_command.hpp"
#include "platform/sim/services/sim_power_assertions.hpp"
#include "platform/sim/services/sim_preferences.hpp"

namespace tw::platform::sim {

namespace {

constexpr int64_t kPowerCommandLargestMinutes = 525600;

bool isPowerSourceId(const std::string& id) { return id == "ac" || id == "battery" || id == "ups"; }

// Changes power.json in one transaction (creating it for an older Mac).
template <typename Change>
Outcome changePowerDocument(const SimHome& home, Change change, json::Json data, std::string summary) {
  return changeStateDocument(home, "power", initialPowerDocument, change, std::move(data), std::move(summary));
}

// A key-bag member's value: a status, a flag, or (for the automatic
// authentication only) "none" for a configuration without the key.
std::optional<json::Json> keyBagMemberValue(const std::string& field, const std::string& text) {
  if (field == "onenessAutomaticMode" || field == "setGracePeriodNeedsCredential") {
    if (text == "true") return json::Json(true);
    if (text == "false") return json::Json(false);
    if (text == "none" && field == "onenessAutomaticMode") return json::Json();
    return std::nullopt;
  }
  if (field == "configurationStatus" || field == "setGracePeriodStatus" || field == "setDeviceConfigurationStatus") {
    if (auto status = parseSigned(text, INT32_MIN, INT32_MAX)) return json::Json(*status);
  }
  return std::nullopt;
}

}  // namespace

// The timers System Settings shows per power source.
Outcome powerSet(const SimHome& home, const CommandArgs& args) {
  const auto& words = args.positional;
  if (words.size() != 3 || !isPowerSourceId(words[0]) || (words[1] != "displaysleep" && words[1] != "sleep")) {
    return Outcome::usage("<ac|battery|ups> <displaysleep|sleep> <minutes>?");
  }
  const auto minutes = parseUnsigned(words[2], kPowerCommandLargestMinutes);
  if (!minutes) return Outcome::usage("minutes from 0 to 525600");
  return changePowerDocument(
      home,
      [&](json::Json& power) {
        power["sources"][words[0]]["settings"][words[1]] = static_cast<int64_t>(*minutes);
        return std::string();
      },
      {{"source", words[0]}, {words[1], *minutes}}, "power: " + words[0] + " " + words[1] + " " + words[2]);
}

// The power adapter, battery or UPS coming or going.
Outcome powerSource(const SimHome& home, const CommandArgs& args) {
  const auto& words = args.positional;
  if (words.size() != 2 || !isPowerSourceId(words[0]) || (words[1] != "present" && words[1] != "absent")) {
    return Outcome::usage("<ac|battery|ups> present|absent?");
  }
  return changePowerDocument(
      home,
      [&](json::Json& power) {
        json::Json& source = power["sources"][words[0]];
        source["present"] = words[1] == "present";
        if (!source.contains("settings")) source["settings"] = json::Json::object();
        return std::string();
      },
      {{"source", words[0]}, {"present", words[1] == "present"}}, "power: " + words[0] + " " + words[1]);
}

// The "Require password after screen saver begins" delay.
Outcome powerLockDelay(const SimHome& home, const CommandArgs& args) {
  if (args.positional.size() != 1) return Outcome::usage("off, immediate or seconds?");
  const std::string& word = args.positional[0];
  json::Json delay;
  if (word == "immediate") {
    delay = 0;
  } else if (word != "off") {
    const auto seconds = parseUnsigned(word, INT32_MAX);
    if (!seconds) return Outcome::usage("off, immediate or seconds?");
    delay = static_cast<int64_t>(*seconds);
  }
  return changePowerDocument(
      home,
      [&](json::Json& power) {
        power["lockDelay"] = delay;
        return std::string();
      },
      {{"lockDelay", delay}}, "power: lock delay " + word);
}

// The screen saver's start time ("idleTime" of "com.apple.screensaver" for
// this host), or the value a management policy forces; "none" removes it.
Outcome powerScreensaver(const SimHome& home, const CommandArgs& args) {
  if (args.positional.size() != 1) return Outcome::usage("seconds or none?");
  const std::string& word = args.positional[0];
  std::optional<json::Json> typed;
  if (word != "none") {
    const auto seconds = parseSigned(word, INT32_MIN, INT32_MAX);
    if (!seconds) return Outcome::usage("seconds or none?");
    typed = json::Json{{"int", *seconds}};
  }
  const std::string scope = args.has("--forced") ? "managed" : "current";
  if (auto set = setSimPreference(home, scope, "com.apple.screensaver", "idleTime", typed); !set) {
    return Outcome::refused(set.error());
  }
  return Outcome::done({{"idleTime", typed ? (*typed)["int"] : json::Json()}, {"scope", scope}},
                       "power: screen saver " + word + (scope == "managed" ? " (forced)" : ""));
}

// The key bag's automatic authentication and the statuses its calls answer.
Outcome powerKeyBag(const SimHome& home, const CommandArgs& args) {
  const auto& words = args.positional;
  const auto value = words.size() == 2 ? keyBagMemberValue(words[0], words[1]) : std::nullopt;
  if (!value) {
    return Outcome::usage(
        "onenessAutomaticMode true|false|none, setGracePeriodNeedsCredential true|false, or "
        "configurationStatus|setGracePeriodStatus|setDeviceConfigurationStatus <status>?");
  }
  return changePowerDocument(
      home,
      [&](json::Json& power) {
        power["keyBag"][words[0]] = *value;
        return std::string();
      },
      {{words[0], *value}}, "power: key bag " + words[0] + " " + words[1]);
}

}  // namespace tw::platform::sim
