#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "platform/sim/cli/commands.hpp"
#include "platform/sim/input/pointer_travel.hpp"
#include "platform/sim/input/sim_event_poster.hpp"
#include "platform/sim/input/sim_input.hpp"
#include "platform/sim/state/jsonl_log.hpp"
#include "platform/sim/state/sim_clock.hpp"
#include "platform/sim/state/state_file.hpp"

namespace tw::platform::sim {

namespace {

// One event a person makes: what the taps see, and the HID input values the
// device gives. Only the kind is logged, never a key.
struct InjectedEvent {
  struct HotKey {
    int64_t keyCode = 0;
    int64_t modifiers = 0;  // the hot-key modifier mask
    uint32_t kind = 0;      // 5 pressed, 6 released
  };
  std::string kind;
  std::vector<json::Json> tapEvents;
  std::vector<json::Json> hidValues;  // page, usage, value, relative
  std::optional<HotKey> hotKey;       // a combination the hot keys are matched against
  // The event moves the pointer: the system places it where the last of
  // the tap events, as the taps passed it on, happened.
  bool movesPointer = false;
  // A button or key the event holds down or lets go, across commands.
  struct Held {
    const char* list = "heldKeys";  // or "heldButtons"
    int64_t number = 0;
    bool down = false;
  };
  std::optional<Held> held;
};

// Where the pointer stands, in input.json.
PointerPlace injectedPointerPlace(const json::Json& input) {
  const auto pointer = input.value("pointer", json::Json::object());
  return {pointer.value("x", 0.0), pointer.value("y", 0.0)};
}

// Places the pointer at `to`.
Expected<void> placePointer(const SimHome& home, PointerPlace to) {
  auto transaction = Transaction::begin(home);
  if (!transaction) return Unexpected{transaction.error()};
  auto input = editInput(*transaction);
  if (!input) return Unexpected{input.error()};
  json::Json& pointer = (**input)["pointer"];
  if (!pointer.is_object()) pointer = {{"x", 0.0}, {"y", 0.0}};
  pointer["x"] = to.x;
  pointer["y"] = to.y;
  return transaction->commit();
}

// Mouse buttons a person can hold: left 0, right 1, others 2 to 4.
constexpr uint64_t kHighestHeldButton = 4;

// The tap event of button `number` going down or up at `at`.
json::Json buttonTapEvent(int64_t number, bool down, PointerPlace at) {
  const int type = number == 0 ? (down ? 1 : 2) : number == 1 ? (down ? 3 : 4) : (down ? 25 : 26);
  return {{"type", type}, {"button", number}, {"x", at.x}, {"y", at.y}};
}

// The HID value of button `number` (buttons page, usages from 1).
json::Json buttonValue(int64_t number, bool down) {
  return {{"page", 9}, {"usage", number + 1}, {"value", down ? 1 : 0}};
}

// The lowest button held down, whose drag a move is.
std::optional<int64_t> lowestHeldButton(const json::Json& input) {
  for (int64_t button = 0; button <= static_cast<int64_t>(kHighestHeldButton); ++button) {
    if (heldInInput(input, "heldButtons", button)) return button;
  }
  return std::nullopt;
}

// Holds a button or key down in input.json, or lets it go: the hardware's
// state, whatever the taps make of the event.
Expected<void> changeHeld(const SimHome& home, const InjectedEvent::Held& held) {
  auto transaction = Transaction::begin(home);
  if (!transaction) return Unexpected{transaction.error()};
  auto input = editInput(*transaction);
  if (!input) return Unexpected{input.error()};
  setHeldInInput(**input, held.list, held.number, held.down);
  return transaction->commit();
}

// A key combination as "command+option+escape": the modifiers (command or
// cmd, option, opt or alt, control or ctrl, shift) and one key (escape or
// esc, left, right, down, up, delete, or a key code 0-127).
struct KeyCombination {
  int64_t keyCode = 0;
  int64_t modifiers = 0;  // the hot-key mask
  uint64_t flags = 0;     // the event flags
};

std::optional<KeyCombination> keyCombination(const std::string& text) {
  static const std::map<std::string, std::pair<int64_t, uint64_t>> kModifiers = {
      {"command", {0x0100, 0x100000}}, {"cmd", {0x0100, 0x100000}}, {"shift", {0x0200, 0x20000}},
      {"option", {0x0800, 0x80000}},   {"opt", {0x0800, 0x80000}},  {"alt", {0x0800, 0x80000}},
      {"control", {0x1000, 0x40000}},  {"ctrl", {0x1000, 0x40000}}};
  static const std::map<std::string, int64_t> kKeys = {{"escape", 53}, {"esc", 53},   {"left", 123}, {"right", 124},
                                                       {"down", 125},  {"up", 126},   {"delete", 51}};
  KeyCombination combination;
  std::optional<int64_t> key;
  size_t begin = 0;
  while (begin <= text.size()) {
    const size_t end = std::min(text.find('+', begin), text.size());
    const std::string word = text.substr(begin, end - begin);
    begin = end + 1;
    if (const auto modifier = kModifiers.find(word); modifier != kModifiers.end()) {
      combination.modifiers |= modifier->second.first;
      combination.flags |= modifier->second.second;
      continue;
    }
    if (key) return std::nullopt;
    if (const auto named = kKeys.find(word); named != kKeys.end()) {
      key = named->second;
    } else if (const auto code = parseUnsigned(word, 127)) {
      key = static_cast<int64_t>(*code);
    } else {
      return std::nullopt;
    }
  }
  if (!key) return std::nullopt;
  combination.keyCode = *key;
  return combination;
}

// take|free: another application holding a combination (its registration
// then answers `status`), or letting it go.
Outcome changeTaken(const SimHome& home, bool take, const KeyCombination& combination, int64_t status) {
  auto transaction = Transaction::begin(home);
  if (!transaction) return Outcome::refused(transaction.error());
  auto input = editInput(*transaction);
  if (!input) return Outcome::refused(input.error());
  json::Json kept = json::Json::array();
  for (const auto& entry : (**input)["taken"]) {
    if (entry.value("keyCode", -1) != combination.keyCode || entry.value("modifiers", -1) != combination.modifiers) {
      kept.push_back(entry);
    }
  }
  const json::Json entry = {{"keyCode", combination.keyCode}, {"modifiers", combination.modifiers}, {"status", status}};
  if (take) kept.push_back(entry);
  (**input)["taken"] = std::move(kept);
  if (auto committed = transaction->commit(); !committed) return Outcome::refused(committed.error());
  return Outcome::done(entry, std::string("input: hot key ") + (take ? "taken" : "freed"));
}

// The chain every injected event travels: the taps, of which an active one
// may swallow the event; then, for a hot-key combination, the processes that
// registered it; then the system, whose HID devices give their input values
// to every manager that opened them, and whose pointer a move moves.
Outcome deliverInjected(const SimHome& home, const InjectedEvent& event, const std::optional<std::string>& deviceID) {
  if (auto folder = home.checkFolder(); !folder) return Outcome::refused(folder.error());
  if (event.held) {
    if (auto changed = changeHeld(home, *event.held); !changed) return Outcome::refused(changed.error());
  }
  const json::Json input = readInput(home);
  const auto now = static_cast<uint64_t>(SimClock(home).uptime().count());
  const TapRoute taps = routeThroughTaps(home, input, event.tapEvents);
  const json::Json& route = taps.route;
  const bool swallowed = taps.swallowed;
  // Mouse-downs the system hands another application also reach every
  // global monitor that watches their type, with their uptime timestamp.
  if (!swallowed) {
    for (const auto& monitor : input.value("globalMonitors", json::Json::array())) {
      for (auto tapEvent : event.tapEvents) {
        if (!listensFor(monitor, tapEvent.value("type", 0u))) continue;
        tapEvent["timestamp"] = static_cast<double>(now) / 1e9;
        (void)sendInputDatagram(monitor.value("socket", std::string()), tapEvent);
      }
    }
  }
  std::string end = swallowed ? "swallowed" : "system";
  if (!swallowed && event.hotKey) {
    for (const auto& hotKey : input.value("hotKeys", json::Json::array())) {
      if (hotKey.value("keyCode", -1) != event.hotKey->keyCode || hotKey.value("modifiers", -1) != event.hotKey->modifiers) {
        continue;
      }
      if (sendInputDatagram(hotKey.value("socket", std::string()), {{"kind", "hotKey"},
                                                                    {"event", event.hotKey->kind},
                                                                    {"signature", hotKey.value("signature", std::string())},
                                                                    {"id", hotKey.value("id", 0u)}})) {
        end = "hotKey";
      }
    }
  }
  if (!swallowed) {
    std::string device;
    if (deviceID) {
      device = *deviceID;
    } else if (const auto devices = input.value("hidDevices", json::Json::array()); !devices.empty()) {
      device = devices[0].value("registryID", std::string());
    }
    if (!device.empty()) {
      for (const auto& manager : input.value("hidManagers", json::Json::array())) {
        for (auto value : event.hidValues) {
          value["kind"] = "input";
          value["registryID"] = device;
          value["timestamp"] = now;
          (void)sendInputDatagram(manager.value("socket", std::string()), value);
        }
      }
    }
    if (event.movesPointer && !taps.events.empty()) {
      const json::Json& last = taps.events.back();
      if (auto moved = placePointer(home, {last.value("x", 0.0), last.value("y", 0.0)}); !moved) {
        return Outcome::refused(moved.error());
      }
    }
  }
  (void)appendRecord(home, "input-log.jsonl", {{"at", now}, {"event", event.kind}, {"route", route}, {"end", end}});
  return Outcome::done({{"event", event.kind}, {"taps", route.size()}, {"end", end}}, "input: " + event.kind);
}

std::optional<std::pair<double, double>> inputDeltas(const std::string& text) {
  const auto comma = text.find(',');
  if (comma == std::string::npos) return std::nullopt;
  try {
    size_t used = 0;
    const double x = std::stod(text.substr(0, comma), &used);
    if (used != comma) return std::nullopt;
    const std::string rest = text.substr(comma + 1);
    const double y = std::stod(rest, &used);
    if (used != rest.size()) return std::nullopt;
    return std::pair(x, y);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The virtual key codes of the letters a–z on the Mac's keyboard layout.
constexpr std::array<int64_t, 26> kLetterKeyCodes = {0,  11, 8,  2,  14, 3,  5,  4,  34, 38, 40, 37, 46,
                                                     45, 31, 35, 12, 15, 1,  17, 32, 9,  13, 7,  16, 6};
constexpr int64_t kInjectedEscapeKeyCode = 53;
// Keys above it are the system's own (brightness 144 and 145), held by no keyboard.
constexpr int64_t kHighestHeldKeyCode = 126;
constexpr uint32_t kInjectedEscapeUsage = 0x29;

// The virtual key code of a key named by a letter or "escape"; none for a
// key named by its usage alone.
std::optional<int64_t> namedKeyCode(const std::string& word) {
  if (word.size() == 1 && word[0] >= 'a' && word[0] <= 'z') return kLetterKeyCodes[static_cast<size_t>(word[0] - 'a')];
  if (word == "escape") return kInjectedEscapeKeyCode;
  return std::nullopt;
}

// A key by its HID keyboard usage ("4" or "0x04"), a letter a–z or "escape".
std::optional<uint32_t> keyUsage(const std::string& word) {
  if (word.size() == 1 && word[0] >= 'a' && word[0] <= 'z') return 0x04 + static_cast<uint32_t>(word[0] - 'a');
  if (word == "escape") return kInjectedEscapeUsage;
  const bool hex = word.rfind("0x", 0) == 0;
  const std::string digits = hex ? word.substr(2) : word;
  if (digits.empty() || digits.size() > 4) return std::nullopt;
  char* end = nullptr;
  const auto value = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
  if (*end != '\0' || !std::isxdigit(static_cast<unsigned char>(digits[0]))) return std::nullopt;
  return static_cast<uint32_t>(value);
}

// Plugs the trackpad at `address` in (or out): the framework's device list.
Outcome changeTrackpads(const SimHome& home, const std::string& change, const std::string& registryID,
                        json::Json device, uint64_t address) {
  device.erase("openStatus");
  device.erase("usages");
  device["address"] = address;
  device["startStatus"] = 0;
  auto transaction = Transaction::begin(home);
  if (!transaction) return Outcome::refused(transaction.error());
  auto input = editInput(*transaction);
  if (!input) return Outcome::refused(input.error());
  json::Json& multitouch = (**input)["multitouch"];
  if (!multitouch.is_object() || !multitouch["devices"].is_array()) multitouch = {{"devices", json::Json::array()}};
  json::Json kept = json::Json::array();
  bool found = false;
  for (const auto& existing : multitouch["devices"]) {
    if (existing.value("registryID", std::string()) == registryID) {
      found = true;
    } else {
      kept.push_back(existing);
    }
  }
  if (change == "remove" && !found) return Outcome::refused("no trackpad " + registryID);
  if (change == "add" && found) return Outcome::refused("trackpad " + registryID + " is plugged in already");
  if (change == "add") kept.push_back(device);
  multitouch["devices"] = std::move(kept);
  if (auto committed = transaction->commit(); !committed) return Outcome::refused(committed.error());
  return Outcome::done(device, "hid: trackpad " + registryID + (change == "add" ? " added" : " removed"));
}

// How one key is held and let go by `input key` and `input media`: its
// key-down (--down), --repeat N auto-repeated key-downs, its key-up (--up).
// Without any of them a key-down, or for `whole` a press and release.
struct KeyStrokes {
  bool down = false;
  uint64_t repeats = 0;
  bool up = false;
};

std::optional<KeyStrokes> keyStrokes(const CommandArgs& args, bool whole) {
  KeyStrokes strokes;
  if (const auto repeat = args.value("--repeat")) {
    const auto count = parseUnsigned(*repeat, 1000);
    if (!count) return std::nullopt;
    strokes.repeats = *count;
  }
  const bool chosen = args.has("--down") || args.has("--up") || args.value("--repeat");
  strokes.down = args.has("--down") || !chosen;
  strokes.up = args.has("--up") || (whole && !chosen);
  return strokes;
}

// The flags of a key event: the modifiers held (input.json's "modifiers")
// and those the command names.
uint64_t keyFlags(const CommandArgs& args, const json::Json& input) {
  const auto held = input.value("modifiers", json::Json(0));
  uint64_t flags = held.is_number_unsigned() ? held.get<uint64_t>() : 0;
  const std::pair<const char*, uint64_t> named[] = {
      {"--shift", 0x20000}, {"--control", 0x40000}, {"--option", 0x80000}, {"--command", 0x100000}};
  for (const auto& [option, flag] : named) {
    if (args.has(option)) flags |= flag;
  }
  return flags;
}

// Where a key event happens: --at X,Y, else where the pointer is.
std::optional<std::pair<double, double>> keyLocation(const CommandArgs& args, const json::Json& input) {
  if (const auto at = args.value("--at")) return inputDeltas(*at);
  const auto pointer = input.value("pointer", json::Json::object());
  return std::pair(pointer.value("x", 0.0), pointer.value("y", 0.0));
}

// Delivers each event in turn, as a person's separate strokes.
Outcome deliverEach(const SimHome& home, const std::vector<InjectedEvent>& events,
                    const std::optional<std::string>& deviceID) {
  if (events.size() == 1) return deliverInjected(home, events[0], deviceID);
  json::Json deliveries = json::Json::array();
  for (const auto& event : events) {
    Outcome outcome = deliverInjected(home, event, deviceID);
    if (outcome.exit != 0) return outcome;
    deliveries.push_back(std::move(outcome.data));
  }
  return Outcome::done({{"deliveries", deliveries}}, "input: " + std::to_string(events.size()) + " events");
}

// key <a-z|usage|144|145> | media <key>: one key pressed, repeated or let
// go, at the pointer or --at X,Y, with the modifiers held and those named.
// The brightness keys 144 and 145 are key codes, which no HID keyboard value
// carries; a media key is a system-defined event (subtype 8) whose data1
// holds the key type and state (0x0A down, 0x0B up, bit 0 a repeat).
Outcome injectKey(const SimHome& home, const CommandArgs& args, const std::optional<std::string>& device) {
  const auto& words = args.positional;
  const bool media = words[0] == "media";
  static const std::map<std::string, int> kMediaKeys = {{"volumeUp", 0},       {"volumeDown", 1}, {"brightnessUp", 2},
                                                       {"brightnessDown", 3}, {"mute", 7},       {"play", 16}};
  std::optional<uint32_t> usage;
  std::optional<int64_t> keyCode;
  std::optional<int> mediaKey;
  if (media) {
    const auto key = kMediaKeys.find(words[1]);
    if (key == kMediaKeys.end()) return Outcome::usage("media <brightnessUp|brightnessDown|volumeUp|volumeDown|mute|play>");
    mediaKey = key->second;
  } else if (words[1] == "144" || words[1] == "145") {
    keyCode = words[1] == "144" ? 144 : 145;
  } else {
    usage = keyUsage(words[1]);
    if (!usage) return Outcome::usage("which key?");
    keyCode = namedKeyCode(words[1]);
  }
  const auto strokes = keyStrokes(args, media);
  if (!strokes) return Outcome::usage("--repeat takes a count");
  if (auto folder = home.checkFolder(); !folder) return Outcome::refused(folder.error());
  const json::Json input = readInput(home);
  const auto location = keyLocation(args, input);
  if (!location) return Outcome::usage("--at takes X,Y");
  const uint64_t flags = keyFlags(args, input);

  enum class Stroke { down, repeat, up };
  const auto eventOf = [&](Stroke stroke) {
    InjectedEvent event;
    json::Json tapEvent = {{"flags", flags}, {"x", location->first}, {"y", location->second}};
    if (mediaKey) {
      event.kind = "media";
      const int state = stroke == Stroke::up ? 0x0B : 0x0A;
      tapEvent["type"] = 14;
      tapEvent["subtype"] = 8;
      tapEvent["data1"] = (*mediaKey << 16) | (state << 8) | (stroke == Stroke::repeat ? 1 : 0);
    } else {
      event.kind = stroke == Stroke::up ? "keyUp" : "keyDown";
      tapEvent["type"] = stroke == Stroke::up ? 11 : 10;
      tapEvent["autorepeat"] = stroke == Stroke::repeat;
      if (keyCode) tapEvent["keyCode"] = *keyCode;
      // A held key repeats in the system's events only: the device sends no new value.
      if (usage && stroke != Stroke::repeat) {
        event.hidValues.push_back({{"page", 7}, {"usage", *usage}, {"value", stroke == Stroke::up ? 0 : 1}});
      }
      // Pressed by --down alone, a key stays held from one command to the
      // next, until a key-up lets it go.
      if (keyCode && *keyCode <= kHighestHeldKeyCode) {
        if (stroke == Stroke::up) event.held = InjectedEvent::Held{"heldKeys", *keyCode, false};
        if (stroke == Stroke::down && args.has("--down") && !args.has("--up")) {
          event.held = InjectedEvent::Held{"heldKeys", *keyCode, true};
        }
      }
    }
    event.tapEvents.push_back(std::move(tapEvent));
    return event;
  };
  std::vector<InjectedEvent> events;
  if (strokes->down) events.push_back(eventOf(Stroke::down));
  for (uint64_t i = 0; i < strokes->repeats; ++i) events.push_back(eventOf(Stroke::repeat));
  if (strokes->up) events.push_back(eventOf(Stroke::up));
  if (events.empty()) return Outcome::usage("--repeat 0 alone strikes no key");
  return deliverEach(home, events, device);
}

}  // namespace

// key|click|button|move|scroll|media|hotkey|modifiers|disable-taps: a
// person's input at the Mac.
Outcome inputInject(const SimHome& home, const CommandArgs& args) {
  const auto& words = args.positional;
  const std::string usage = "key <a-z|escape|usage|144|145> | media <brightnessUp|brightnessDown|volumeUp|volumeDown|mute|play> "
                            "[--down] [--up] [--repeat N] [--shift --control --option --command] [--at X,Y] | "
                            "click [--button left|right|other] | button <0-4> --down|--up | move DX,DY | move --to X,Y | "
                            "drag DX,DY | scroll DX,DY | hotkey press|release|take|free <combination> [--status S] | "
                            "modifiers <flags> [--event] | "
                            "touch <device> <path> <state> | disable-taps timeout|user";
  if (words.empty()) return Outcome::usage(usage);
  const auto device = args.value("--device");
  InjectedEvent event;
  if ((words[0] == "key" || words[0] == "media") && words.size() == 2) {
    return injectKey(home, args, device);
  } else if (words[0] == "click" && words.size() == 1) {
    static const std::map<std::string, int64_t> kButtons = {{"left", 0}, {"right", 1}, {"other", 2}};
    const auto button = kButtons.find(args.value("--button").value_or("left"));
    if (button == kButtons.end()) return Outcome::usage("--button takes left, right or other");
    const PointerPlace at = injectedPointerPlace(readInput(home));
    event.kind = "click";
    for (const bool down : {true, false}) {
      event.tapEvents.push_back(buttonTapEvent(button->second, down, at));
      event.hidValues.push_back(buttonValue(button->second, down));
    }
  } else if (words[0] == "button" && words.size() == 2 && args.has("--down") != args.has("--up")) {
    // One button pressed, or let go, and held so from one command to the next.
    const auto number = parseUnsigned(words[1], kHighestHeldButton);
    if (!number) return Outcome::usage("button takes 0 (left), 1 (right) or 2-4");
    const bool down = args.has("--down");
    const auto button = static_cast<int64_t>(*number);
    event.kind = down ? "buttonDown" : "buttonUp";
    event.tapEvents.push_back(buttonTapEvent(button, down, injectedPointerPlace(readInput(home))));
    event.hidValues.push_back(buttonValue(button, down));
    event.held = InjectedEvent::Held{"heldButtons", button, down};
  } else if (words[0] == "hotkey" && words.size() == 3) {
    const auto combination = keyCombination(words[2]);
    if (!combination) return Outcome::usage("which combination? (as command+option+escape)");
    if (words[1] == "take" || words[1] == "free") {
      int64_t status = -9878;
      if (const auto given = args.value("--status")) {
        const auto parsed = parseSigned(*given, INT32_MIN, INT32_MAX);
        if (!parsed) return Outcome::usage("--status takes a status code");
        status = *parsed;
      }
      return changeTaken(home, words[1] == "take", *combination, status);
    }
    if (words[1] != "press" && words[1] != "release") return Outcome::usage(usage);
    const bool press = words[1] == "press";
    event.kind = press ? "hotKeyPress" : "hotKeyRelease";
    event.tapEvents.push_back(
        {{"type", press ? 10 : 11}, {"keyCode", combination->keyCode}, {"flags", combination->flags}});
    event.hotKey = InjectedEvent::HotKey{combination->keyCode, combination->modifiers, press ? 5u : 6u};
  } else if (words[0] == "modifiers" && words.size() == 2) {
    const bool hex = words[1].rfind("0x", 0) == 0;
    char* end = nullptr;
    const unsigned long long flags = std::strtoull(words[1].c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
    if (words[1].size() == (hex ? 2u : 0u) || *end != '\0') return Outcome::usage("modifiers takes the flags, as 0x100000");
    auto transaction = Transaction::begin(home);
    if (!transaction) return Outcome::refused(transaction.error());
    auto input = editInput(*transaction);
    if (!input) return Outcome::refused(input.error());
    (**input)["modifiers"] = static_cast<uint64_t>(flags);
    if (auto committed = transaction->commit(); !committed) return Outcome::refused(committed.error());
    if (args.has("--event")) {
      // A person pressing or letting go of a modifier key: the taps see the
      // change as one flags-changed event.
      event.kind = "modifiers";
      event.tapEvents.push_back({{"type", 12}, {"flags", static_cast<uint64_t>(flags)}});
      return deliverInjected(home, event, device);
    }
    return Outcome::done({{"modifiers", static_cast<uint64_t>(flags)}}, "input: modifiers " + words[1]);
  } else if (words[0] == "move" && words.size() == 1 && args.value("--to")) {
    const auto point = inputDeltas(*args.value("--to"));
    if (!point) return Outcome::usage("--to takes X,Y");
    if (auto folder = home.checkFolder(); !folder) return Outcome::refused(folder.error());
    if (auto moved = placePointer(home, {point->first, point->second}); !moved) return Outcome::refused(moved.error());
    return Outcome::done({{"x", point->first}, {"y", point->second}}, "input: pointer placed");
  } else if ((words[0] == "move" || words[0] == "drag" || words[0] == "scroll") && words.size() == 2) {
    const auto deltas = inputDeltas(words[1]);
    if (!deltas) return Outcome::usage(words[0] + " takes DX,DY");
    event.kind = words[0];
    if (auto folder = home.checkFolder(); !folder) return Outcome::refused(folder.error());
    const json::Json input = readInput(home);
    const PointerPlace from = injectedPointerPlace(input);
    if (words[0] == "move" || words[0] == "drag") {
      // The event happens where the system keeps the cursor after the move.
      // A drag moves the pointer with the left button held, as a move does
      // while a button is held.
      const PointerPlace to = pointerAfterMove(home, from, {from.x + deltas->first, from.y + deltas->second});
      json::Json tapEvent = {{"type", 5}, {"deltaX", deltas->first}, {"deltaY", deltas->second}, {"x", to.x}, {"y", to.y}};
      if (const auto held = words[0] == "drag" ? std::optional<int64_t>(0) : lowestHeldButton(input)) {
        tapEvent["type"] = *held == 0 ? 6 : *held == 1 ? 7 : 27;
        tapEvent["button"] = *held;
      }
      event.movesPointer = true;
      event.tapEvents.push_back(std::move(tapEvent));
      event.hidValues.push_back({{"page", 1}, {"usage", 0x30}, {"value", static_cast<int64_t>(deltas->first)}, {"relative", true}});
      event.hidValues.push_back({{"page", 1}, {"usage", 0x31}, {"value", static_cast<int64_t>(deltas->second)}, {"relative", true}});
    } else {
      event.tapEvents.push_back({{"type", 22},
                                 {"scrollPoint1", deltas->second},
                                 {"scrollPoint2", deltas->first},
                                 {"x", from.x},
                                 {"y", from.y}});
      event.hidValues.push_back({{"page", 1}, {"usage", 0x38}, {"value", static_cast<int64_t>(deltas->second)}, {"relative", true}});
    }
  } else if (words[0] == "touch" && words.size() == 4) {
    // A finger on a trackpad: its contact path and the path's state (0–7).
    const auto device = parseUnsigned(words[1], UINT64_MAX);
    const auto path = parseUnsigned(words[2], INT32_MAX);
    const auto state = parseUnsigned(words[3], 7);
    if (!device || !path || !state) return Outcome::usage("touch <device address> <path> <state 0-7>");
    if (auto folder = home.checkFolder(); !folder) return Outcome::refused(folder.error());
    const json::Json message = {{"device", *device}, {"path", *path}, {"state", *state}};
    size_t reached = 0;
    for (const auto& client : readInput(home).value("multitouchClients", json::Json::array())) {
      if (sendInputDatagram(client.value("socket", std::string()), message)) ++reached;
    }
    return Outcome::done({{"touch", message}, {"clients", reached}}, "input: touch " + words[3]);
  } else if (words[0] == "disable-taps" && words.size() == 2 && (words[1] == "timeout" || words[1] == "user")) {
    const uint32_t notice = words[1] == "timeout" ? 0xFFFFFFFE : 0xFFFFFFFF;
    json::Json disabled = json::Json::array();
    auto transaction = Transaction::begin(home);
    if (!transaction) return Outcome::refused(transaction.error());
    auto input = editInput(*transaction);
    if (!input) return Outcome::refused(input.error());
    for (auto& tap : (**input)["taps"]) {
      if (!tap.value("enabled", true)) continue;
      tap["enabled"] = false;
      tap["disabledBy"] = words[1];
      disabled.push_back(tap);
    }
    if (auto committed = transaction->commit(); !committed) return Outcome::refused(committed.error());
    for (const auto& tap : disabled) (void)sendInputDatagram(tap.value("socket", std::string()), {{"type", notice}});
    return Outcome::done({{"disabled", disabled.size()}}, "input: " + std::to_string(disabled.size()) + " taps disabled");
  } else {
    return Outcome::usage(usage);
  }
  return deliverInjected(home, event, device);
}

// pointer lag <ms> | stuck on|off: how the pointer follows posted mouse
// events: after a delay of simulated uptime, or not at all.
Outcome inputPointer(const SimHome& home, const CommandArgs& args) {
  const auto& words = args.positional;
  const std::string usage = "[lag <ms> | stuck on|off]";
  if (words.empty()) {
    // Where the pointer stands now, a lagging move counted once it is due.
    const InputPoint standing = SimEventPoster(home).pointer();
    return Outcome::shown({{"pointer", {{"x", standing.x}, {"y", standing.y}}}});
  }
  if (words.size() != 2) return Outcome::usage(usage);
  json::Json change;
  if (words[0] == "lag") {
    const auto ms = parseUnsigned(words[1], 60'000);
    if (!ms) return Outcome::usage(usage);
    change = {{"lagMs", *ms}};
  } else if (words[0] == "stuck" && (words[1] == "on" || words[1] == "off")) {
    change = {{"stuck", words[1] == "on"}};
  } else {
    return Outcome::usage(usage);
  }
  auto transaction = Transaction::begin(home);
  if (!transaction) return Outcome::refused(transaction.error());
  auto input = editInput(*transaction);
  if (!input) return Outcome::refused(input.error());
  json::Json& state = (**input)["pointerState"];
  if (!state.is_object()) state = {{"lagMs", 0}, {"stuck", false}};
  state.update(change);
  const json::Json shown = state;
  if (auto committed = transaction->commit(); !committed) return Outcome::refused(committed.error());
  return Outcome::done({{"pointerState", shown}}, "input: pointer " + words[0] + " " + words[1]);
}

// device add|remove: plugging a keyboard, mouse or trackpad in, or out.
Outcome hidDevice(const SimHome& home, const CommandArgs& args) {
  const auto& words = args.positional;
  if (words.size() != 2 || (words[0] != "add" && words[0] != "remove") || !parseUnsigned(words[1], UINT64_MAX)) {
    return Outcome::usage("device add <registry id> [--transport T] [--product P] [--virtual] [--open-status N] "
                          "[--multitouch ADDRESS] | device remove <registry id> [--multitouch ADDRESS]");
  }
  const std::string& registryID = words[1];
  json::Json device = {{"registryID", registryID}};
  if (const auto transport = args.value("--transport")) device["transport"] = *transport;
  if (const auto product = args.value("--product")) device["product"] = *product;
  device["virtual"] = args.has("--virtual") ? 1 : 0;
  device["usages"] = json::Json::array({json::Json::array({1, 6})});
  int64_t openStatus = 0;
  if (const auto status = args.value("--open-status")) {
    const auto parsed = parseSigned(*status, INT32_MIN, UINT32_MAX);
    if (!parsed) return Outcome::usage("--open-status takes a return code");
    openStatus = static_cast<int32_t>(static_cast<uint32_t>(*parsed));
  }
  device["openStatus"] = openStatus;
  if (const auto address = args.value("--multitouch")) {
    // A trackpad of the multitouch framework, by its device address.
    const auto parsed = parseUnsigned(*address, UINT64_MAX);
    if (!parsed) return Outcome::usage("--multitouch takes the device's address");
    return changeTrackpads(home, words[0], registryID, device, *parsed);
  }
  auto transaction = Transaction::begin(home);
  if (!transaction) return Outcome::refused(transaction.error());
  auto input = editInput(*transaction);
  if (!input) return Outcome::refused(input.error());
  json::Json& devices = (**input)["hidDevices"];
  if (!devices.is_array()) devices = json::Json::array();
  json::Json kept = json::Json::array();
  bool found = false;
  for (const auto& existing : devices) {
    if (existing.value("registryID", std::string()) == registryID) {
      found = true;
    } else {
      kept.push_back(existing);
    }
  }
  if (words[0] == "remove" && !found) return Outcome::refused("no HID device " + registryID);
  if (words[0] == "add" && found) return Outcome::refused("HID device " + registryID + " is plugged in already");
  if (words[0] == "add") kept.push_back(device);
  devices = std::move(kept);
  const json::Json managers = (**input)["hidManagers"];
  const json::Json watches = (**input).value("deviceArrivals", json::Json::array());
  if (auto committed = transaction->commit(); !committed) return Outcome::refused(committed.error());
  const json::Json notice = words[0] == "add" ? json::Json{{"kind", "matched"}, {"device", device}}
                                              : json::Json{{"kind", "removed"}, {"registryID", registryID}};
  for (const auto& manager : managers) (void)sendInputDatagram(manager.value("socket", std::string()), notice);
  // Arrival watches hear of new devices only.
  if (words[0] == "add") {
    for (const auto& watch : watches) (void)sendInputDatagram(watch.value("socket", std::string()), notice);
  }
  return Outcome::done(device, "hid: device " + registryID + (words[0] == "add" ? " added" : " removed"));
}

}  // namespace tw::platform::sim
