#include <cmath>
#include <functional>
#include <map>

#include "platform/sim/cli/commands.hpp"
#include "platform/sim/cli/monitor_power_commands.hpp"
#include "platform/sim/state/display_table.hpp"
#include "platform/sim/displays/sim_panels.hpp"
#include "platform/sim/cli/commands/state_change_command.hpp"
#include "platform/sim/state/state_file.hpp"
#include "platform/sim/state/transaction.hpp"

namespace tw::platform::sim {

namespace {

// The displays.json entry named by `id`, connected or unplugged: a monitor
// keeps its panel while it is away.
const json::Json* monitorEntry(const json::Json& displays, const std::string& id) {
  for (const char* list : {"displays", "unplugged"}) {
    if (const auto index = findDisplay(displays, id, list)) return &displays[list][*index];
  }
  return nullptr;
}

// Runs `change` on the panel of the display named by `id` in one transaction
// with panels.json; commits when it succeeds. `change` sees the displays too.
Outcome changeMonitorPanel(const SimHome& home, const std::string& id,
                           const std::function<Outcome(json::Json& panel, const json::Json& displays)>& change) {
  auto transaction = Transaction::begin(home);
  if (!transaction) return Outcome::refused(transaction.error());
  auto displays = transaction->read("displays");
  if (!displays) return Outcome::refused(displays.error());
  const json::Json* entry = monitorEntry(**displays, id);
  if (entry == nullptr) return Outcome::refused("no display " + id);
  if (!(*entry)["uuid"].is_string()) return Outcome::refused("display " + id + " has no UUID");
  if (!transaction->has("panels")) transaction->create("panels", initialPanelsDocument());
  auto panels = transaction->edit("panels");
  if (!panels) return Outcome::refused(panels.error());
  json::Json& panel = (**panels)["panels"][(*entry)["uuid"].get<std::string>()];
  if (!panel.is_object()) panel = {{"builtInBrightness", nullptr}, {"ddc", nullptr}};
  Outcome outcome = change(panel, **displays);
  if (outcome.exit != 0) return outcome;
  if (auto committed = transaction->commit(); !committed) return Outcome::refused(committed.error());
  return outcome;
}

// The same for a change of the monitor's DDC, which it must have.
Outcome changeMonitorDdc(const SimHome& home, const std::string& id, const std::function<void(json::Json& ddc)>& change,
                         json::Json data, const std::string& summary) {
  return changeMonitorPanel(home, id, [&](json::Json& panel, const json::Json&) {
    if (!panel["ddc"].is_object()) return Outcome::refused("display " + id + " has no DDC");
    change(panel["ddc"]);
    return Outcome::done(data, "display " + id + ": " + summary);
  });
}

// A VCP code: "0x10" or "16".
std::optional<uint8_t> parseVcpCode(const std::string& text) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    size_t used = 0;
    try {
      const unsigned long code = std::stoul(text.substr(2), &used, 16);
      if (used == text.size() - 2 && code <= 0xFF) return static_cast<uint8_t>(code);
    } catch (const std::exception&) {
    }
    return std::nullopt;
  }
  const auto code = parseUnsigned(text, 0xFF);
  return code ? std::optional(static_cast<uint8_t>(*code)) : std::nullopt;
}

std::optional<double> parseLevel(const std::string& text) {
  try {
    size_t used = 0;
    const double level = std::stod(text, &used);
    if (used == text.size() && std::isfinite(level) && level >= 0 && level <= 1) return level;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

}  // namespace

Outcome monitorSet(const SimHome& home, const CommandArgs& args) {
  if (args.positional.size() != 3) return Outcome::usage("the form is: monitor set <display> <vcp> <value>[/<maximum>]");
  const std::string& id = args.positional[0];
  const auto code = parseVcpCode(args.positional[1]);
  if (!code) return Outcome::usage("a VCP code is 0x00 to 0xFF");
  const std::string& text = args.positional[2];
  const size_t slash = text.find('/');
  const auto value = parseUnsigned(text.substr(0, slash), 0xFFFF);
  const auto newMaximum = slash == std::string::npos ? std::nullopt : parseUnsigned(text.substr(slash + 1), 0xFFFF);
  if (!value || (slash != std::string::npos && !newMaximum)) return Outcome::usage("a value is 0 to 65535");
  return changeMonitorPanel(home, id, [&](json::Json& panel, const json::Json&) {
    if (!panel["ddc"].is_object()) return Outcome::refused("display " + id + " has no DDC");
    json::Json& pair = panel["ddc"]["vcp"][vcpKey(*code)];
    const uint64_t maximum =
        newMaximum ? *newMaximum : pair.is_array() && pair.size() == 2 ? countOf(pair[1]).value_or(100) : 100;
    if (*value > maximum) return Outcome::refused("the maximum of " + vcpKey(*code) + " is " + std::to_string(maximum));
    pair = {*value, maximum};
    return Outcome::done({{"display", id}, {"vcp", vcpKey(*code)}, {"value", *value}, {"maximum", maximum}},
                         "display " + id + ": " + vcpKey(*code) + " is " + std::to_string(*value));
  });
}

Outcome monitorResponder(const SimHome& home, const CommandArgs& args) {
  if (args.positional.size() != 2 || !isDdcResponder(args.positional[1])) {
    return Outcome::usage("the form is: monitor responder <display> standard|legacyOnly|silent");
  }
  const std::string& id = args.positional[0];
  const std::string& responder = args.positional[1];
  return changeMonitorPanel(home, id, [&](json::Json& panel, const json::Json&) {
    // A monitor without DDC gets it, with its default values.
    if (!panel["ddc"].is_object()) panel["ddc"] = defaultDdc(responder);
    panel["ddc"]["responder"] = responder;
    return Outcome::done({{"display", id}, {"responder", responder}}, "display " + id + " answers " + responder);
  });
}

Outcome monitorReply(const SimHome& home, const CommandArgs& args) {
  if (args.positional.size() != 2 || !isDdcReplyKind(args.positional[1])) {
    return Outcome::usage(
        "the form is: monitor reply <display> normal|byte1Zero|badLength|resultCode1|otherCode|maxZero|"
        "currentAboveMax|badChecksum");
  }
  const std::string& kind = args.positional[1];
  return changeMonitorDdc(
      home, args.positional[0], [&](json::Json& ddc) { ddc["reply"] = kind; },
      {{"display", args.positional[0]}, {"reply", kind}}, "replies " + kind);
}

Outcome monitorBrightness(const SimHome& home, const CommandArgs& args) {
  if (args.positional.size() != 2) return Outcome::usage("the form is: monitor brightness <display> <level>|none");
  const std::string& id = args.positional[0];
  const std::string& word = args.positional[1];
  const auto level = parseLevel(word);
  if (!level && word != "none") return Outcome::usage("a level is 0 to 1, or none");
  return changeMonitorPanel(home, id, [&](json::Json& panel, const json::Json&) {
    panel["builtInBrightness"] = level ? json::Json{{"level", *level}} : json::Json(nullptr);
    return Outcome::done({{"display", id}, {"builtInBrightness", panel["builtInBrightness"]}},
                         "display " + id + ": built-in brightness " + word);
  });
}

Outcome monitorApplyDelta(const SimHome& home, const CommandArgs& args) {
  if (args.positional.size() != 2) return Outcome::usage("the form is: monitor apply-delta <display> <n>");
  const auto delta = parseSigned(args.positional[1], -65535, 65535);
  if (!delta) return Outcome::usage("a delta is -65535 to 65535");
  return changeMonitorDdc(
      home, args.positional[0], [&](json::Json& ddc) { ddc["applyDelta"] = *delta; },
      {{"display", args.positional[0]}, {"applyDelta", *delta}}, "stores values " + args.positional[1] + " off");
}

Outcome monitorIgnoreWrites(const SimHome& home, const CommandArgs& args) {
  if (args.positional.size() != 2 || (args.positional[1] != "on" && args.positional[1] != "off")) {
    return Outcome::usage("the form is: monitor ignore-writes <display> on|off");
  }
  const bool ignore = args.positional[1] == "on";
  return changeMonitorDdc(
      home, args.positional[0], [&](json::Json& ddc) { ddc["ignoreWrites"] = ignore; },
      {{"display", args.positional[0]}, {"ignoreWrites", ignore}}, "ignore-writes " + args.positional[1]);
}

Outcome monitorPower(const SimHome& home, const CommandArgs& args) {
  static const std::map<std::string, uint16_t> modes = {
      {"on", kPowerOn}, {"standby", kPowerStandby}, {"off", kPowerOff}};
  const auto mode = args.positional.size() == 2 ? modes.find(args.positional[1]) : modes.end();
  if (mode == modes.end()) return Outcome::usage("the form is: monitor power <display> on|standby|off");
  const std::string& id = args.positional[0];
  const std::string& word = args.positional[1];
  return changeMonitorPanel(home, id, [&](json::Json& panel, const json::Json&) {
    if (!panel["ddc"].is_object()) return Outcome::refused("display " + id + " has no DDC");
    // The power button works on every monitor; one without the code gets it.
    json::Json& pair = panel["ddc"]["vcp"][vcpKey(kPowerModeCode)];
    const uint64_t maximum = pair.is_array() && pair.size() == 2 ? countOf(pair[1]).value_or(5) : 5;
    if (mode->second > maximum) return Outcome::refused("display " + id + " has no power mode " + word);
    pair = {mode->second, maximum};
    return Outcome::done({{"display", id}, {"power", word}, {"value", mode->second}},
                         "display " + id + " is " + word);
  });
}

Outcome monitorDropsWhenAsleep(const SimHome& home, const CommandArgs& args) {
  if (args.positional.size() != 2 || (args.positional[1] != "on" && args.positional[1] != "off")) {
    return Outcome::usage("the form is: monitor drops-when-asleep <display> on|off");
  }
  const bool drops = args.positional[1] == "on";
  return changeMonitorDdc(
      home, args.positional[0], [&](json::Json& ddc) { ddc["dropsWhenAsleep"] = drops; },
      {{"display", args.positional[0]}, {"dropsWhenAsleep", drops}}, "drops-when-asleep " + args.positional[1]);
}

Outcome monitorEdidOverride(const SimHome& home, const CommandArgs& args) {
  if (args.positional.size() != 2) return Outcome::usage("the form is: monitor edid-override <display> <display>|none");
  const std::string& id = args.positional[0];
  const std::string& other = args.positional[1];
  return changeMonitorPanel(home, id, [&](json::Json& panel, const json::Json& displays) {
    if (!panel["ddc"].is_object()) return Outcome::refused("display " + id + " has no DDC");
    json::Json edid = nullptr;
    if (other != "none") {
      // The service now carries the other monitor's EDID, as when monitors swap ports.
      const json::Json* source = monitorEntry(displays, other);
      if (source == nullptr) return Outcome::refused("no display " + other);
      edid = source->value("edid", json::Json());
      if (!edid.is_string()) return Outcome::refused("display " + other + " has no EDID");
    }
    panel["ddc"]["edidOverride"] = edid;
    return Outcome::done({{"display", id}, {"edidOverride", other}}, "display " + id + ": EDID of " + other);
  });
}

Outcome audioOutput(const SimHome& home, const CommandArgs& args) {
  if (args.positional.size() != 1) {
    return Outcome::usage("the form is: audio output <name> --transport hdmi|dprt|usb|bltn [--settable 0,1,2|none]");
  }
  const std::string& name = args.positional[0];
  json::Json output = nullptr;
  if (name != "none") {
    const std::string transport = args.value("--transport").value_or("");
    if (transport != "hdmi" && transport != "dprt" && transport != "usb" && transport != "bltn") {
      return Outcome::usage("--transport is hdmi, dprt, usb or bltn");
    }
    json::Json settable = json::Json::array();
    if (const std::string elements = args.value("--settable").value_or("none"); elements != "none") {
      size_t start = 0;
      while (start <= elements.size()) {
        const size_t comma = std::min(elements.find(',', start), elements.size());
        const auto element = parseUnsigned(elements.substr(start, comma - start), 2);
        if (!element) return Outcome::usage("--settable lists elements 0, 1 and 2, or none");
        settable.push_back(*element);
        start = comma + 1;
      }
    }
    // The platform's transport code for USB ends with a blank.
    output = {{"id", 51},
              {"name", name},
              {"transport", transport == "usb" ? "usb " : transport},
              {"settableElements", std::move(settable)},
              {"nameStatus", 0}};
  }
  return changeStateDocument(
      home, "audio", initialAudioDocument,
      [&](json::Json& document) {
        document["defaultOutput"] = output;
        return std::string();
      },
      {{"defaultOutput", output}}, name == "none" ? "no sound output" : "sound plays on " + name);
}

Outcome recordDdc(const SimHome& home, const CommandArgs& args) {
  return shownRecords(home, args, "ddc-log.jsonl", [](const json::Json&) { return true; });
}

}  // namespace tw::platform::sim
