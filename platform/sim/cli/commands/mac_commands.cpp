#include <algorithm>
#include <cctype>
#include <filesystem>

#include "base/uuid_text.hpp"
#include "platform/runtime/files/lock_file.hpp"
#include "platform/sim/apps/sim_workspace.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/sim/cli/mac_setup.hpp"
#include "platform/sim/displays/sim_virtual_displays.hpp"
#include "platform/sim/security/sim_console.hpp"
#include "platform/sim/services/desktop_session.hpp"
#include "platform/sim/services/sim_host.hpp"
#include "platform/sim/state/display_table.hpp"
#include "platform/sim/state/state_file.hpp"
#include "platform/sim/state/transaction.hpp"

namespace tw::platform::sim {

namespace {

std::string modeText(const DisplayMode& mode) {
  json::Json hz = mode.hz;
  return std::to_string(mode.width) + "x" + std::to_string(mode.height) + "@" + hz.dump();
}

// What a person reads first: the displays as the display system sees them.
json::Json arrangement(const json::Json& displaysDocument) {
  json::Json out = json::Json::array();
  auto displays = decodeDisplays(displaysDocument);
  if (!displays) return out;
  const SimDisplay* main = mainDisplay(*displays);
  for (const auto& d : *displays) {
    const DisplayBounds b = d.bounds();
    json::Json entry = {{"number", d.number},
                        {"uuid", d.uuid ? json::Json(*d.uuid) : json::Json(nullptr)},
                        {"name", d.name ? json::Json(*d.name) : json::Json(nullptr)},
                        {"builtIn", d.builtIn},
                        {"main", &d == main},
                        {"bounds", {b.x, b.y, b.width, b.height}},
                        {"mode", d.current() ? json::Json(modeText(*d.current())) : json::Json(nullptr)},
                        {"rotation", d.rotation},
                        {"mirrorOf", d.mirrorOf ? json::Json(*d.mirrorOf) : json::Json(nullptr)},
                        {"asleep", d.asleep}};
    out.push_back(std::move(entry));
  }
  return out;
}

// The variables every application of the session starts with, beside the
// opener's PATH, HOME, USER and LOGNAME (which are the opener's own and so
// cannot be set here). "none" leaves only those four.
Expected<json::Json> sessionEnvironmentOf(const std::vector<std::string>& entries) {
  json::Json session = json::Json::object();
  if (entries.size() == 1 && entries[0] == "none") return session;
  for (const auto& entry : entries) {
    const auto equals = entry.find('=');
    const std::string name = entry.substr(0, equals);
    const bool plainName = !name.empty() && !std::isdigit(static_cast<unsigned char>(name[0])) &&
                           std::all_of(name.begin(), name.end(), [](char c) {
                             return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
                           });
    if (equals == std::string::npos || !plainName) return Unexpected{"not NAME=VALUE: " + entry};
    if (isOpenerVariable(name)) return Unexpected{name + " is the opener's own"};
    session[name] = entry.substr(equals + 1);
  }
  return session;
}

}  // namespace

Outcome macInit(const SimHome& home, const CommandArgs& args) {
  if (!args.positional.empty()) return Outcome::usage("unexpected " + args.positional[0]);
  MacSetup setup;
  if (auto name = args.value("--name")) {
    if (name->empty()) return Outcome::usage("--name needs a text");
    setup.name = *name;
  }
  if (auto uuid = args.value("--platform-uuid")) {
    if (*uuid == "none") {
      setup.platformUuid = std::optional<std::string>();
    } else if (auto canonical = upperCaseUuid(*uuid)) {
      setup.platformUuid = canonical;
    } else {
      return Outcome::usage("not a UUID: " + *uuid);
    }
  }
  if (auto device = args.value("--device-id")) {
    setup.deviceID = upperCaseUuid(*device);
    if (!setup.deviceID) return Outcome::usage("not a UUID: " + *device);
  }
  if (auto applications = args.value("--applications")) {
    // Tests stage their own bundles here, never in the build tree.
    std::error_code error;
    const auto folder = std::filesystem::canonical(*applications, error);
    if (error || !std::filesystem::is_directory(folder)) return Outcome::usage("not a folder: " + *applications);
    setup.applications = folder.string();
  }
  // A Mac made in a desktop session opens its programs on that session's
  // display, as a login session would; one made without a display opens
  // them with no display of their own.
  setup.sessionEnvironment = desktopSessionOfThisProcess();
  if (auto made = initMac(home, setup); !made) return Outcome::refused(made.error());
  json::Json data = {{"home", home.home()}, {"state", home.stateFolder()}};
  std::string said = "created a simulated Mac in " + home.stateFolder();
  if (!setup.sessionEnvironment.empty()) {
    data["sessionEnvironment"] = setup.sessionEnvironment;
    std::string displays;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
      const auto found = setup.sessionEnvironment.find(name);
      if (found == setup.sessionEnvironment.end()) continue;
      displays += std::string(displays.empty() ? "" : " ") + name + "=" + found->second;
    }
    said += "; the programs it opens show on this session's display (" + displays + ")";
  }
  return Outcome::done(std::move(data), said);
}

Outcome macSet(const SimHome& home, const CommandArgs& args) {
  const auto& words = args.positional;
  json::Json value;
  std::string member;
  std::string framework;
  if (words.size() == 2 && (words[0] == "name" || words[0] == "host-name" || words[0] == "platform-uuid")) {
    member = words[0] == "name" ? "macName" : words[0] == "host-name" ? "hostName" : "platformUUID";
    if (words[1] == "none" && words[0] != "host-name") {
      value = nullptr;
    } else if (words[0] == "platform-uuid") {
      const auto canonical = upperCaseUuid(words[1]);
      if (!canonical) return Outcome::usage("not a UUID: " + words[1]);
      value = *canonical;
    } else {
      value = words[1];
    }
  } else if (words.size() == 2 && (words[0] == "os-build" || words[0] == "os-version")) {
    member = words[0] == "os-build" ? "osBuild" : "osVersion";
    if (words[1] == "none") {
      value = nullptr;
    } else if (words[1].empty() || words[1].size() > SimHost::maximumOSBuild) {
      return Outcome::usage("an OS build or version is a text of 1 to 255 bytes, or none");
    } else {
      value = words[1];
    }
  } else if (words.size() == 3 && words[0] == "framework") {
    framework = words[1];
    value = words[2] == "true" ? json::Json(true) : words[2] == "false" ? json::Json(false) : json::Json(words[2]);
    if (framework == "virtualDisplay" && !isVirtualDisplayVariant(words[2])) {
      return Outcome::usage("virtualDisplay is available, classMissing:<Class>, allocMissing:<Class>, "
                            "selectorMissing:<Class>.<selector>, selectorChanged:<Class>.<selector> or "
                            "resultChanged:<Class>.<selector>: " + words[2]);
    }
  } else if (words.size() >= 2 && words[0] == "session-env") {
    member = "sessionEnvironment";
    auto session = sessionEnvironmentOf({words.begin() + 1, words.end()});
    if (!session) return Outcome::usage(session.error());
    value = std::move(*session);
  } else {
    return Outcome::usage("the forms are: set name|host-name|platform-uuid|os-build|os-version <text|none>, "
                          "set framework <name> <value>, set session-env NAME=VALUE...|none");
  }
  auto transaction = Transaction::begin(home);
  if (!transaction) return Outcome::refused(transaction.error());
  auto mac = transaction->edit("mac");
  if (!mac) return Outcome::refused(mac.error());
  if (framework.empty()) {
    (**mac)[member] = value;
  } else {
    (**mac)["frameworks"][framework] = value;
  }
  if (auto committed = transaction->commit(); !committed) return Outcome::refused(committed.error());
  return Outcome::done({{"set", words}}, "mac: " + words[0] + " set");
}

Outcome macShow(const SimHome& home, const CommandArgs& args) {
  if (args.positional.size() > 1) return Outcome::usage("unexpected " + args.positional[1]);
  const auto& facilities = macFacilities();
  if (!args.positional.empty() &&
      std::find(facilities.begin(), facilities.end(), args.positional[0]) == facilities.end()) {
    return Outcome::usage("no facility " + args.positional[0]);
  }
  if (auto folder = home.checkFolder(); !folder) return Outcome::refused(folder.error());
  // Several files make one view: hold the Mac lock shared while reading them.
  auto lock = LockFile::acquire(home.path("lock"), LockMode::shared);
  if (!lock) return Outcome::refused(lock.error().message);

  json::Json out = json::Json::object();
  if (args.positional.empty()) out["arrangement"] = json::Json::array();  // first, for a person reading
  for (const auto& facility : facilities) {
    if (!args.positional.empty() && args.positional[0] != facility) continue;
    // Displays as the display system shows them: no display of an ended owner.
    auto document = facility == "displays" ? readDisplaySystem(home) : readStateFile(home.path(facility + ".json"));
    if (!document) return Outcome::refused(document.error());
    // The console as its readers see it: a lock that is due shows.
    if (facility == "console") *document = consoleAsShown(home, std::move(*document));
    if (!args.positional.empty()) return Outcome::shown(std::move(*document));
    if (facility == "displays") out["arrangement"] = arrangement(*document);
    out[facility] = std::move(*document);
  }
  return Outcome::shown(std::move(out));
}

}  // namespace tw::platform::sim
