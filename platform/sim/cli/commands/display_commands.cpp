#include <functional>

#include "base/uuid_text.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/sim/state/typed_value.hpp"
#include "platform/sim/state/display_factory.hpp"
#include "platform/sim/state/display_table.hpp"
#include "platform/sim/displays/sim_panels.hpp"
#include "platform/sim/state/state_file.hpp"
#include "platform/sim/state/transaction.hpp"

namespace tw::platform::sim {

namespace {

// Runs `change` on displays.json inside one transaction, which it may use
// for other facilities too; commits when it succeeds.
Outcome changeDisplaysIn(const SimHome& home, const std::function<Outcome(json::Json&, Transaction&)>& change) {
  auto transaction = Transaction::begin(home);
  if (!transaction) return Outcome::refused(transaction.error());
  auto document = transaction->edit("displays");
  if (!document) return Outcome::refused(document.error());
  Outcome outcome = change(**document, *transaction);
  if (outcome.exit != 0) return outcome;
  if (auto committed = transaction->commit(); !committed) return Outcome::refused(committed.error());
  return outcome;
}

Outcome changeDisplays(const SimHome& home, const std::function<Outcome(json::Json&)>& change) {
  return changeDisplaysIn(home, [&](json::Json& document, Transaction&) { return change(document); });
}

// The one positional word naming a display, plus `extra` more words.
std::optional<std::string> checkWords(const CommandArgs& args, size_t extra, Outcome& failure) {
  if (args.positional.size() != 1 + extra) {
    failure = Outcome::usage(args.positional.empty() ? "which display?" : "wrong number of words");
    return std::nullopt;
  }
  return args.positional[0];
}

Outcome unknownDisplay(const std::string& id) { return Outcome::refused("no display " + id); }

// The member of a display's "screen" that `display set <id> <key>` sets, for
// the keys of the screen's insets.
const char* screenInsetKey(const std::string& key) {
  if (key == "menu-bar") return "menuBar";
  if (key == "dock-inset") return "dockInset";
  if (key == "safe-area-top") return "safeAreaTop";
  return nullptr;
}

json::Json& entryAt(json::Json& document, size_t index) { return document["displays"][index]; }

Expected<DisplaySpec> specFrom(const CommandArgs& args) {
  if (args.has("--builtin") == args.has("--external")) return Unexpected{std::string("say --builtin or --external")};
  DisplaySpec asked = args.has("--builtin") ? builtInPanel() : externalMonitor();
  asked.uuid = args.value("--uuid");
  for (auto [option, field] : {std::pair{"--vendor", &asked.vendor}, std::pair{"--model", &asked.model}}) {
    if (auto text = args.value(option)) {
      const auto number = parseUnsigned(*text, UINT32_MAX);
      if (!number) return Unexpected{std::string(option) + " needs a number up to 4294967295"};
      *field = static_cast<uint32_t>(*number);
    }
  }
  if (auto text = args.value("--serial")) {
    const auto serial = parseUnsigned(*text, UINT32_MAX);
    if (!serial) return Unexpected{std::string("--serial needs a number up to 4294967295")};
    asked.serial = static_cast<uint32_t>(*serial);
  }
  if (auto text = args.value("--size-mm")) {
    const size_t x = text->find('x');
    const auto w = parseUnsigned(text->substr(0, x), 10000);
    const auto h = x == std::string::npos ? std::nullopt : parseUnsigned(text->substr(x + 1), 10000);
    if (!w || !h) return Unexpected{std::string("--size-mm needs WxH in millimetres")};
    asked.widthMM = static_cast<double>(*w);
    asked.heightMM = static_cast<double>(*h);
  }
  if (const auto modes = args.all("--mode"); !modes.empty()) {
    asked.modes.clear();
    for (const auto& text : modes) {
      auto mode = parseModeSpec(text);
      if (!mode) return Unexpected{mode.error()};
      asked.modes.push_back(*mode);
    }
  }
  if (auto name = args.value("--name")) asked.name = *name;
  if (args.has("--no-name")) asked.name.reset();
  if (auto edid = args.value("--edid")) {
    if (*edid != "auto" && *edid != "none") return Unexpected{std::string("--edid is auto or none")};
    asked.edid = *edid == "auto";
  }
  return asked;
}

// Gives the display at `index` the UUID `value` ("none": no UUID). A UUID that
// another display has is refused; mirrors of the display follow it.
Outcome changeDisplayUuid(json::Json& document, size_t index, const std::string& value) {
  json::Json uuid = nullptr;
  if (value != "none") {
    const auto canonical = upperCaseUuid(value);
    if (!canonical) return Outcome::usage("not a UUID: " + value);
    uuid = *canonical;
    for (const char* list : {"displays", "unplugged"}) {
      const auto other = findDisplay(document, *canonical, list);
      if (other && !(std::string_view(list) == "displays" && *other == index)) {
        return Outcome::refused("another display has the UUID " + *canonical);
      }
    }
  }
  json::Json& entry = entryAt(document, index);
  const json::Json previous = entry["uuid"];
  for (auto& other : document["displays"]) {
    if (!previous.is_null() && other["mirrorOf"] == previous) {
      if (uuid.is_null()) return Outcome::refused("the display is mirrored by another: it needs a UUID");
      other["mirrorOf"] = uuid;
    }
  }
  entry["uuid"] = std::move(uuid);
  return Outcome::done(nullptr, {});
}

}  // namespace

Outcome displayAdd(const SimHome& home, const CommandArgs& args) {
  if (!args.positional.empty()) return Outcome::usage("unexpected " + args.positional[0]);
  auto asked = specFrom(args);
  if (!asked) return Outcome::usage(asked.error());
  std::optional<std::pair<int64_t, int64_t>> at;
  if (auto text = args.value("--at")) {
    at = parsePoint(*text);
    if (!at) return Outcome::usage("--at needs X,Y");
  }
  const auto ddc = args.value("--ddc");
  if (ddc && *ddc != "none" && !isDdcResponder(*ddc)) return Outcome::usage("--ddc is standard, legacyOnly, silent or none");
  return changeDisplaysIn(home, [&](json::Json& document, Transaction& transaction) {
    const auto next = countOf(document.value("nextNumber", json::Json()));
    if (!next || *next > UINT32_MAX) return Outcome::refused("displays.json: nextNumber is not a display number");
    const auto number = static_cast<uint32_t>(*next);
    const auto origin = at.value_or(std::make_pair(arrangementRightEdge(document), int64_t{0}));
    auto entry = makeDisplayEntry(*asked, number, origin.first, origin.second);
    if (!entry) return Outcome::usage(entry.error());
    json::Json made = *entry;
    insertDisplayByNumber(document["displays"], std::move(*entry));
    document["nextNumber"] = number + 1;
    // A monitor plugged in again remembers its own values; a new one starts at its defaults.
    if (!transaction.has("panels")) transaction.create("panels", initialPanelsDocument());
    auto panels = transaction.edit("panels");
    if (!panels) return Outcome::refused(panels.error());
    json::Json& panel = (**panels)["panels"][made["uuid"].get<std::string>()];
    if (!panel.is_object()) {
      panel = defaultPanelEntry(asked->builtIn, ddc);
    } else if (ddc) {
      panel["ddc"] = defaultPanelEntry(asked->builtIn, ddc)["ddc"];
    }
    return Outcome::done({{"number", number}, {"uuid", made["uuid"]}},
                         "added display " + std::to_string(number) + " (" + made["uuid"].get<std::string>() + ")");
  });
}

Outcome displayRemove(const SimHome& home, const CommandArgs& args) {
  Outcome failure;
  const auto id = checkWords(args, 0, failure);
  if (!id) return failure;
  return changeDisplays(home, [&](json::Json& document) {
    for (const char* list : {"displays", "unplugged"}) {
      if (auto index = findDisplay(document, *id, list)) {
        document[list].erase(*index);
        if (auto settled = settleArrangement(document); !settled) return Outcome::refused(settled.error());
        return Outcome::done({{"removed", *id}}, "removed display " + *id);
      }
    }
    return unknownDisplay(*id);
  });
}

Outcome displayUnplug(const SimHome& home, const CommandArgs& args) {
  Outcome failure;
  const auto id = checkWords(args, 0, failure);
  if (!id) return failure;
  return changeDisplays(home, [&](json::Json& document) {
    const auto index = findDisplay(document, *id);
    if (!index) return unknownDisplay(*id);
    json::Json entry = entryAt(document, *index);
    entry["online"] = false;
    entry["active"] = false;
    document["displays"].erase(*index);
    document["unplugged"].push_back(std::move(entry));
    if (auto settled = settleArrangement(document); !settled) return Outcome::refused(settled.error());
    return Outcome::done({{"unplugged", *id}}, "unplugged display " + *id);
  });
}

Outcome displayReplug(const SimHome& home, const CommandArgs& args) {
  Outcome failure;
  const auto id = checkWords(args, 0, failure);
  if (!id) return failure;
  // Where the system puts the returning display, when not where it was.
  std::optional<std::pair<int64_t, int64_t>> at;
  if (auto text = args.value("--at")) {
    at = parsePoint(*text);
    if (!at) return Outcome::usage("--at needs X,Y");
  }
  return changeDisplays(home, [&](json::Json& document) {
    const auto index = findDisplay(document, *id, "unplugged");
    if (!index) return Outcome::refused("no unplugged display " + *id);
    json::Json entry = document["unplugged"][*index];
    entry["online"] = true;
    entry["active"] = true;
    entry["mirrorOf"] = nullptr;
    if (at) entry["origin"] = {at->first, at->second};
    const auto number = entry.value("number", uint32_t{0});
    document["unplugged"].erase(*index);
    insertDisplayByNumber(document["displays"], std::move(entry));
    if (auto settled = settleArrangement(document, number); !settled) return Outcome::refused(settled.error());
    return Outcome::done({{"replugged", *id}}, "replugged display " + *id);
  });
}

Outcome displayMove(const SimHome& home, const CommandArgs& args) {
  Outcome failure;
  const auto id = checkWords(args, 1, failure);
  if (!id) return failure;
  const auto point = parsePoint(args.positional[1]);
  if (!point) return Outcome::usage("the position is X,Y");
  // A person placed the display here: an overlap or a missing main display is
  // refused at commit, not re-placed.
  return changeDisplays(home, [&](json::Json& document) {
    const auto index = findDisplay(document, *id);
    if (!index) return unknownDisplay(*id);
    if (!entryAt(document, *index)["mirrorOf"].is_null())
      return Outcome::refused("display " + *id + " mirrors another");
    entryAt(document, *index)["origin"] = {point->first, point->second};
    return Outcome::done({{"moved", *id}, {"origin", {point->first, point->second}}}, "moved display " + *id);
  });
}

Outcome displayMode(const SimHome& home, const CommandArgs& args) {
  Outcome failure;
  const auto id = checkWords(args, 1, failure);
  if (!id) return failure;
  const std::string wanted = args.positional[1];
  return changeDisplays(home, [&](json::Json& document) {
    const auto index = findDisplay(document, *id);
    if (!index) return unknownDisplay(*id);
    const SimDisplay display = SimDisplay::fromJson(entryAt(document, *index));
    std::optional<uint32_t> chosen;
    if (auto modeID = parseUnsigned(wanted, UINT32_MAX)) {
      for (const auto& mode : display.modes) {
        if (mode.id == *modeID) chosen = mode.id;
      }
    } else {
      // "WxH" or "WxH@Hz": the first listed mode of that size (and rate), duplicates last.
      const auto asked = parseModeSpec(wanted.find('@') == std::string::npos ? wanted + "@0" : wanted);
      for (bool duplicates : {false, true}) {
        for (const auto& mode : display.modes) {
          if (!chosen && asked && mode.lowResDuplicate == duplicates && mode.width == asked->width &&
              mode.height == asked->height && (asked->hz == 0 || mode.hz == asked->hz)) {
            chosen = mode.id;
          }
        }
      }
    }
    if (!chosen) return Outcome::refused("display " + *id + " has no mode " + wanted);
    entryAt(document, *index)["currentMode"] = *chosen;
    if (auto settled = settleArrangement(document, display.number); !settled) return Outcome::refused(settled.error());
    return Outcome::done({{"display", *id}, {"mode", *chosen}},
                         "display " + *id + " now uses mode " + std::to_string(*chosen));
  });
}

Outcome displaySet(const SimHome& home, const CommandArgs& args) {
  Outcome failure;
  const auto id = checkWords(args, 2, failure);
  if (!id) return failure;
  const std::string& key = args.positional[1];
  const std::string& value = args.positional[2];
  return changeDisplays(home, [&](json::Json& document) {
    const auto index = findDisplay(document, *id);
    if (!index) return unknownDisplay(*id);
    json::Json& entry = entryAt(document, *index);
    if (key == "asleep" && (value == "on" || value == "off")) {
      entry["asleep"] = value == "on";
    } else if (key == "name") {
      entry["name"] = value == "none" ? json::Json(nullptr) : json::Json(value);
    } else if (key == "rotation" && (value == "0" || value == "90" || value == "180" || value == "270")) {
      entry["rotation"] = std::stoi(value);
    } else if (key == "mirror" && value == "off") {
      entry["mirrorOf"] = nullptr;
    } else if (key == "mirror") {
      const auto source = findDisplay(document, value);
      if (!source) return unknownDisplay(value);
      if (*source == *index) return Outcome::refused("a display cannot mirror itself");
      // Mirror sets are one level deep: a source mirrors nothing.
      if (!entryAt(document, *source)["mirrorOf"].is_null())
        return Outcome::refused("display " + value + " mirrors another");
      for (const auto& other : document["displays"]) {
        if (!entry["uuid"].is_null() && other["mirrorOf"] == entry["uuid"]) {
          return Outcome::refused("display " + *id + " is mirrored by another");
        }
      }
      entry["mirrorOf"] = entryAt(document, *source)["uuid"];
      if (entry["mirrorOf"].is_null()) return Outcome::refused("display " + value + " has no UUID to mirror");
    } else if (key == "uuid") {
      if (auto changed = changeDisplayUuid(document, *index, value); changed.exit != 0) return changed;
    } else if (key == "screen-number" && (value == "uint" || value == "absent" || value == "string")) {
      if (!entry["screen"].is_object()) entry["screen"] = json::Json::object();
      entry["screen"]["numberKey"] = value;
    } else if (const auto inset = screenInsetKey(key)) {
      // The menu bar's and the Dock's heights and the safe area's top inset, in points.
      const auto points = parseUnsigned(value, 10000);
      if (!points) return Outcome::usage(key + " needs a whole number of points from 0 to 10000");
      if (!entry["screen"].is_object()) entry["screen"] = json::Json::object();
      entry["screen"][inset] = *points;
    } else if (key == "av-location") {
      // The "Location" of the display's AV service: a text, a typed value
      // ({"int": 3}), "missing" for a service without one, "none" for no service.
      if (value == "none") {
        entry["avService"] = nullptr;
      } else if (value == "missing") {
        entry["avService"] = json::Json::object();
      } else if (auto typed = json::parse(value); typed && typed->is_object()) {
        try {
          (void)plainValue(*typed);
        } catch (const json::DecodeError& e) {
          return Outcome::usage(std::string("av-location: ") + e.what());
        }
        entry["avService"] = {{"location", std::move(*typed)}};
      } else {
        entry["avService"] = {{"location", value}};
      }
    } else if (key == "core-display-virtual") {
      // A typed value ({"int": 1}, {"real": 0.5}, {"string": "x"}) or "none" for no key.
      if (value == "none") {
        entry["coreDisplayVirtual"] = nullptr;
      } else {
        auto typed = json::parse(value);
        if (!typed) return Outcome::usage("core-display-virtual needs a typed value or none");
        try {
          (void)plainValue(*typed);
        } catch (const json::DecodeError& e) {
          return Outcome::usage(std::string("core-display-virtual: ") + e.what());
        }
        entry["coreDisplayVirtual"] = std::move(*typed);
      }
    } else {
      return Outcome::usage("cannot set " + key + " to " + value);
    }
    if (key == "rotation" || key == "mirror") {
      const auto number = entry.value("number", uint32_t{0});
      if (auto settled = settleArrangement(document, number); !settled) return Outcome::refused(settled.error());
    }
    return Outcome::done({{"display", *id}, {key, value}}, "display " + *id + ": " + key + " " + value);
  });
}

Outcome displayVirtualDelay(const SimHome& home, const CommandArgs& args) {
  if (args.positional.size() != 1) return Outcome::usage("the form is: virtual-delay <ms>");
  const auto delay = parseUnsigned(args.positional[0], 24ULL * 3600 * 1000);
  if (!delay) return Outcome::usage("the delay is a number of milliseconds up to a day");
  return changeDisplays(home, [&](json::Json& document) {
    document["virtualDelayMs"] = *delay;
    return Outcome::done({{"virtualDelayMs", *delay}},
                         "virtual displays appear " + std::to_string(*delay) + " ms after they are made");
  });
}

Outcome displayRegistry(const SimHome& home, const CommandArgs& args) {
  // <display> set <class> <key> <typed value>
  if (args.positional.size() != 5 || args.positional[1] != "set") {
    return Outcome::usage("the form is: registry <display> set <class> <key> <typed>");
  }
  const std::string& id = args.positional[0];
  const std::string& serviceClass = args.positional[2];
  const std::string& key = args.positional[3];
  auto typed = json::parse(args.positional[4]);
  if (!typed) return Outcome::usage("a typed value such as {\"int\": 3}: " + typed.error());
  try {
    (void)plainValue(*typed);
  } catch (const json::DecodeError& e) {
    return Outcome::usage(std::string("not a typed value: ") + e.what());
  }
  return changeDisplays(home, [&](json::Json& document) {
    const auto index = findDisplay(document, id);
    if (!index) return unknownDisplay(id);
    json::Json& entry = entryAt(document, *index);
    if (!entry["registry"].is_object()) entry["registry"] = json::Json::object();
    json::Json& service = entry["registry"][serviceClass];
    if (!service.is_object() || !service.contains("dict")) service = {{"dict", json::Json::object()}};
    service["dict"][key] = std::move(*typed);
    return Outcome::done({{"display", id}, {"class", serviceClass}, {"key", key}},
                         "display " + id + ": registry " + serviceClass + " " + key);
  });
}

}  // namespace tw::platform::sim
