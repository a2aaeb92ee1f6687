#include <array>
#include <string_view>

#include "platform/sim/cli/commands.hpp"
#include "platform/sim/cli/monitor_power_commands.hpp"

namespace tw::platform::sim {

namespace {

using Handler = Outcome (*)(const SimHome&, const CommandArgs&);

struct CommandSpec {
  std::string_view group;
  std::string_view name;  // empty: the group is the whole command
  std::string_view synopsis;
  std::vector<std::string_view> flags;
  std::vector<std::string_view> values;
  Handler handler;
};

// Every sub-command also takes --home DIR, --json and --quiet.
const std::vector<CommandSpec>& commandTable() {
  static const std::vector<CommandSpec> table = {
      {"mac",
       "init",
       "[--name N] [--platform-uuid U|none] [--device-id U] [--applications DIR]",
       {},
       {"--name", "--platform-uuid", "--device-id", "--applications"},
       macInit},
      {"mac",
       "set",
       "name|host-name|platform-uuid|os-build|os-version <text|none> | framework <name> <true|false|variant> | "
       "session-env NAME=VALUE...|none",
       {},
       {},
       macSet},
      {"mac", "show", "[mac|clock|displays|programs|faults|gamma|console|power]", {}, {}, macShow},
      {"show", "", "[mac|clock|displays|programs|faults|gamma|console|power]", {}, {}, macShow},
      {"display",
       "add",
       "--builtin|--external [--uuid U] [--vendor N] [--model N] [--serial N] [--size-mm WxH] "
       "[--mode WxH@Hz[/PWxPH]]... [--at X,Y] [--name T|--no-name] [--edid auto|none] "
       "[--ddc standard|legacyOnly|silent|none]",
       {"--builtin", "--external", "--no-name"},
       {"--uuid", "--vendor", "--model", "--serial", "--size-mm", "--mode", "--at", "--name", "--edid", "--ddc"},
       displayAdd},
      {"display", "registry", "<display> set <class> <key> <typed>", {}, {}, displayRegistry},
      {"display", "remove", "<display>", {}, {}, displayRemove},
      {"display", "unplug", "<display>", {}, {}, displayUnplug},
      {"display", "replug", "<display> [--at X,Y]", {}, {"--at"}, displayReplug},
      {"display", "move", "<display> X,Y", {}, {}, displayMove},
      {"display", "mode", "<display> <mode id|WxH[@Hz]>", {}, {}, displayMode},
      {"display",
       "set",
       "<display> asleep on|off | name T|none | rotation 0|90|180|270 | mirror <display>|off | "
       "screen-number uint|absent|string | menu-bar <n> | dock-inset <n> | safe-area-top <n> | "
       "core-display-virtual <typed>|none | "
       "av-location <text>|<typed>|missing|none | uuid <U>|none",
       {},
       {},
       displaySet},
      {"display", "virtual-delay", "<ms>", {}, {}, displayVirtualDelay},
      {"clock", "show", "", {}, {}, clockShow},
      {"clock",
       "advance",
       "<n>ms|s|m|h|d [--wall-only|--uptime-only]",
       {"--wall-only", "--uptime-only"},
       {},
       clockAdvance},
      {"gamma", "show", "", {}, {}, gammaShow},
      {"gamma",
       "set",
       "<display> [--gain G] [--samples N] [--capacity N]",
       {},
       {"--gain", "--samples", "--capacity"},
       gammaSet},
      {"gamma", "reset", "[<display>]", {}, {}, gammaReset},
      {"gamma", "rounding", "<display> none|black|quantize8", {}, {}, gammaRounding},
      {"console",
       "",
       "lock|unlock|login-window|switch-session|absent | two-users on|off | secure-input on|off | lock-delay MS | "
       "script FILE",
       {},
       {},
       consoleChange},
      {"keychain", "list", "", {}, {}, keychainList},
      {"keychain", "remove", "<service> <account>", {}, {}, keychainRemove},
      {"keychain", "", "lock|unlock | fault <status|none>", {}, {}, keychainChange},
      {"fault",
       "add",
       "<program:P|api:I.C> [--id ID] [--arg A]... [--arg-prefix A]... [--match K=V]... [--count N] "
       "[--exit N] [--stdout T] [--stderr T] [--stdout-base64 B] [--append] [--delay-ms N] [--hang] "
       "[--status N] [--error NAME] [--absent] [--value JSON]",
       {"--append", "--hang", "--absent"},
       {"--id", "--arg", "--arg-prefix", "--match", "--count", "--exit", "--stdout", "--stderr", "--stdout-base64",
        "--delay-ms", "--status", "--error", "--value"},
       faultAdd},
      {"fault", "list", "", {}, {}, faultList},
      {"fault", "clear", "[id]", {}, {}, faultClear},
      {"ulog",
       "write",
       "--subsystem S --category C --process P [--level debug|info|default|error|fault] TEXT",
       {},
       {"--subsystem", "--category", "--process", "--level"},
       ulogWrite},
      {"ulog", "gap", "", {}, {}, ulogGap},
      {"ulog", "end-streams", "", {}, {}, ulogEndStreams},
      {"desk", "create", "DIR [--mac HOME]...", {}, {"--mac"}, deskCreate},
      {"desk", "join", "DIR", {}, {}, deskJoin},
      {"desk", "link", "<dev>:<uuid>:<edge>@<off> <dev>:<uuid>:<edge>@<off>", {}, {}, deskLink},
      {"desk", "unlink", "<dev>:<uuid>:<edge>@<off> <dev>:<uuid>:<edge>@<off>", {}, {}, deskUnlink},
      {"desk", "links", "clear", {}, {}, deskLinks},
      {"desk", "revert-after", "<reads>", {}, {}, deskRevertAfter},
      {"desk", "regions", "derived|explicit FILE|unavailable|error|malformed|delay MS", {}, {}, deskRegions},
      {"record", "calls", "[--persona P]", {}, {"--persona"}, recordCalls},
      {"path", "", "<macOS path>", {}, {}, pathOf},
      {"program", "", "install displayplacer <folder> | remove <name> | restore <name>", {}, {}, programChange},
      {"power", "set", "<ac|battery|ups> <displaysleep|sleep> <minutes>", {}, {}, powerSet},
      {"power", "source", "<ac|battery|ups> present|absent", {}, {}, powerSource},
      {"power", "lock-delay", "off|immediate|<seconds>", {}, {}, powerLockDelay},
      {"power", "screensaver", "<seconds>|none [--forced]", {"--forced"}, {}, powerScreensaver},
      {"power", "keybag", "<field> <value>", {}, {}, powerKeyBag},
      {"power", "sleep", "", {}, {}, powerSleep},
      {"power", "wake", "", {}, {}, powerWake},
      {"power", "displays-sleep", "", {}, {}, powerDisplaysSleep},
      {"power", "displays-wake", "", {}, {}, powerDisplaysWake},
      {"statusitem", "", "remove|restore|click", {}, {}, statusItemChange},
      {"auth", "password", "set   (the password on standard input)", {}, {}, authPassword},
      {"auth", "sudo", "password|nopasswd|never", {}, {}, authSudo},
      {"auth", "lock-change-needs-password", "on|off", {}, {}, authLockChange},
      {"login-items", "", "set <id> <status> | fail register|unregister <id> <text|none>", {}, {}, loginItemsChange},
      {"record", "launches", "", {}, {}, recordLaunches},
      {"permissions",
       "set",
       "<bundle id> [accessibility on|off] [listen granted|denied|undetermined] [post on|off] [capture on|off]",
       {},
       {},
       permissionsSet},
      {"permissions", "requests", "", {}, {}, permissionsRequests},
      {"launchd", "", "sshd enabled|disabled|true|false|absent", {}, {}, launchdChange},
      {"network",
       "",
       "awdl up|down|absent | fail on|off | proxy set HOST:PORT | proxy clear | authority add FILE | authority clear",
       {},
       {},
       networkChange},
      {"monitor", "set", "<display> <vcp> <value>[/<maximum>]", {}, {}, monitorSet},
      {"monitor", "responder", "<display> standard|legacyOnly|silent", {}, {}, monitorResponder},
      {"monitor",
       "reply",
       "<display> normal|byte1Zero|badLength|resultCode1|otherCode|maxZero|currentAboveMax|badChecksum",
       {},
       {},
       monitorReply},
      {"monitor", "brightness", "<display> <level>|none", {}, {}, monitorBrightness},
      {"monitor", "apply-delta", "<display> <n>", {}, {}, monitorApplyDelta},
      {"monitor", "ignore-writes", "<display> on|off", {}, {}, monitorIgnoreWrites},
      {"monitor", "edid-override", "<display> <display>|none", {}, {}, monitorEdidOverride},
      {"monitor", "power", "<display> on|standby|off", {}, {}, monitorPower},
      {"monitor", "drops-when-asleep", "<display> on|off", {}, {}, monitorDropsWhenAsleep},
      {"audio",
       "output",
       "<name> --transport hdmi|dprt|usb|bltn [--settable 0,1,2|none] | none",
       {},
       {"--transport", "--settable"},
       audioOutput},
      {"record", "ddc", "", {}, {}, recordDdc},
      {"alert", "list", "", {}, {}, alertList},
      {"pasteboard", "show", "", {}, {}, pasteboardShow},
      {"alert",
       "answer",
       "<id> <button> [--field LABEL]... [--set LABEL=on|off]...   (the fields' texts on standard input, a line each)",
       {},
       {"--field", "--set"},
       alertAnswer},
      {"web-auth", "show", "", {}, {}, webAuthShow},
      {"web-auth", "complete", "<id>   (the address the browser came back with on standard input)", {}, {},
       webAuthComplete},
      {"web-auth", "close", "<id>", {}, {}, webAuthClose},
      {"menu", "list", "", {}, {}, menuList},
      {"menu", "choose", "<id> <command>", {}, {}, menuChoose},
      {"input", "pointer", "[lag <ms> | stuck on|off]", {}, {}, inputPointer},
      {"record", "events", "", {}, {}, recordEvents},
      {"input",
       "",
       "key <a-z|escape|usage|144|145> | media <key> [--down] [--up] [--repeat N] [--shift --control --option "
       "--command] [--at X,Y] | click [--button left|right|other] | button <0-4> --down|--up | move DX,DY | move --to X,Y | drag DX,DY | scroll DX,DY | "
       "touch <device> <path> <state> | disable-taps timeout|user [--device ID] | "
       "hotkey press|release|take|free <combination> [--status S] | modifiers <flags> [--event]",
       {"--up", "--down", "--shift", "--control", "--option", "--command", "--event"},
       {"--device", "--status", "--to", "--repeat", "--at", "--button"},
       inputInject},
      {"hid",
       "device",
       "add <registry id> [--transport T] [--product P] [--virtual] [--open-status N] [--multitouch ADDRESS] | "
       "remove <registry id> [--multitouch ADDRESS]",
       {"--virtual"},
       {"--transport", "--product", "--open-status", "--multitouch"},
       hidDevice},
      {"hid",
       "service",
       "add [--keyboard] [--consumer] [--registry-id N|none|TEXT] [--mapping TYPED|null] | remove <service>",
       {"--keyboard", "--consumer"},
       {"--registry-id", "--mapping"},
       hidService},
      {"hid",
       "write-mode",
       "ok|reportFailureUnchanged|reportSuccessNoEffect|reportFailureChanged [--service S]",
       {},
       {"--service"},
       hidWriteMode},
      {"hid", "reboot", "(a restart: clears every key mapping)", {}, {}, hidReboot},
      {"hid", "show", "", {}, {}, hidShow},
      {"appearance", "", "dark|light | reduce-motion|reduce-transparency|contrast on|off | accent #RRGGBB | desktop-picture FILE|none", {}, {}, appearanceChange},
      {"language", "", "show | set LANGUAGE... (the preferred languages, most wanted first)", {}, {}, languageChange},
      {"app", "", "launch <bundle id> [--path P] [--category C] [--game-mode] [--hidden] [--prohibited] | quit <bundle id> | frontmost <bundle id|none>", {"--hidden", "--game-mode", "--prohibited"}, {"--path", "--category"}, appChange},
      {"app-stub", "", "(internal: the process of a foreign application)", {}, {}, appStub},
      {"ax", "",
       "load <bundle id> FILE [--tree NAME] | show <bundle id> | delay <bundle id> MS | "
       "quirk <pid> adjust DX,DY|refuse|none",
       {}, {"--tree"},
       axChange},
      {"notifications",
       "",
       "post --app A --title T [--stack] [--at X,Y] [--size W,H] | open-panel | close-panel | stuck on|off | clear | log",
       {"--stack"},
       {"--app", "--title", "--at", "--size"},
       notificationsChange},
      {"bundle",
       "sign",
       "<path> --identifier I [--team T] [--anchor A | --untrusted-key K | --key-file FILE] [--requirement TEXT] "
       "[--entitlements FILE] [--nested REL[=IDENTIFIER]]... [--arch a,b]",
       {},
       {"--identifier", "--team", "--anchor", "--untrusted-key", "--key-file", "--requirement", "--entitlements",
        "--nested", "--arch"},
       bundleSign},
      {"bundle", "tamper", "<bundle|file>", {}, {}, bundleTamper},
      {"bundle", "notarize", "<bundle>", {}, {}, bundleNotarize},
      {"bundle", "trust", "<anchor> remove | apple-generic on|off | developer-id on|off", {}, {}, bundleTrust},
  };
  return table;
}

std::string usageText() {
  std::string text = "usage:\n";
  for (const auto& entry : commandTable()) {
    text += "  tarnwick-sim " + std::string(entry.group);
    if (!entry.name.empty()) text += " " + std::string(entry.name);
    if (!entry.synopsis.empty()) text += " " + std::string(entry.synopsis);
    text += "\n";
  }
  text += "  tarnwick-sim <program> args...   (plays an outside program, as its sim-bin/ link does)\n";
  text += "every command takes --home DIR (default $HOME), --json and --quiet\n";
  return text;
}

const CommandSpec* findSpec(const std::vector<std::string>& words, size_t& consumed) {
  for (const auto& entry : commandTable()) {
    if (words.empty() || words[0] != entry.group) continue;
    if (entry.name.empty()) {
      consumed = 1;
      return &entry;
    }
    if (words.size() > 1 && words[1] == entry.name) {
      consumed = 2;
      return &entry;
    }
  }
  return nullptr;
}

}  // namespace

CommandResult runCommand(const std::vector<std::string>& words) {
  size_t consumed = 0;
  const CommandSpec* entry = findSpec(words, consumed);
  if (entry == nullptr) return {2, {}, usageText()};

  auto flags = entry->flags;
  flags.insert(flags.end(), {"--json", "--quiet"});
  auto values = entry->values;
  values.push_back("--home");
  auto args = CommandArgs::parse({words.begin() + static_cast<long>(consumed), words.end()}, flags, values);
  if (!args) return {2, {}, "tarnwick-sim: " + args.error() + "\n"};

  Outcome outcome;
  try {
    if (auto home = args->value("--home")) {
      outcome =
          (*home)[0] == '/' ? entry->handler(SimHome(*home), *args) : Outcome::usage("--home needs an absolute path");
    } else if (auto environment = SimHome::fromEnvironment()) {
      outcome = entry->handler(*environment, *args);
    } else {
      outcome = Outcome::usage(environment.error());
    }
  } catch (const std::exception& e) {
    // A state file that decodes but holds the wrong kinds of values.
    outcome = Outcome::refused(std::string("malformed state: ") + e.what());
  }

  CommandResult result{outcome.exit, {}, {}};
  if (!outcome.error.empty()) {
    result.err = "tarnwick-sim: " + outcome.error + "\n";
    if (outcome.exit == 2) {
      result.err += "usage: tarnwick-sim " + std::string(entry->group) +
                    (entry->name.empty() ? "" : " " + std::string(entry->name)) + " " + std::string(entry->synopsis) +
                    "\n";
    }
  } else if (outcome.report) {
    result.out = outcome.data.dump(2, ' ', false, json::Json::error_handler_t::replace) + "\n";
  } else if (outcome.verbatim && !args->has("--json")) {
    result.out = *outcome.verbatim;
  } else if (args->has("--json")) {
    result.out = outcome.data.dump(-1, ' ', false, json::Json::error_handler_t::replace) + "\n";
  } else if (!args->has("--quiet") && !outcome.summary.empty()) {
    result.out = outcome.summary + "\n";
  }
  return result;
}

}  // namespace tw::platform::sim
