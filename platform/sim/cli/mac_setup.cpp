#include "platform/sim/cli/mac_setup.hpp"

#include <pwd.h>
#include <unistd.h>

#include <QString>

#include "platform/runtime/crypto/random.hpp"
#include "platform/sim/state/display_factory.hpp"
#include "platform/sim/displays/displays_pane_files.hpp"
#include "platform/sim/state/faults.hpp"
#include "platform/sim/services/launchd_state.hpp"
#include "platform/sim/state/sim_clock.hpp"
#include "platform/sim/security/sim_console.hpp"
#include "platform/sim/displays/sim_gamma.hpp"
#include "platform/sim/displays/sim_panels.hpp"
#include "platform/sim/security/sim_login_password.hpp"
#include "platform/sim/apps/sim_apps.hpp"
#include "platform/sim/services/sim_network_interfaces.hpp"
#include "platform/sim/services/desktop_picture.hpp"
#include "platform/sim/services/system_settings_files.hpp"
#include "platform/sim/services/sim_power_assertions.hpp"
#include "platform/sim/state/state_file.hpp"
#include "platform/sim/state/transaction.hpp"
#include "platform/mac/services/tool.hpp"

namespace tw::platform::sim {

namespace {

std::string userName(uid_t uid) {
  // getpwuid_r: the reentrant form, with a buffer of our own.
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) return entry.pw_name;
  return "user" + std::to_string(uid);
}

// "Studio Mac" → "studio-mac.local"
std::string hostNameFor(const std::string& macName) {
  std::string host;
  for (const QChar c : QString::fromStdString(macName).toLower()) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      host += static_cast<char>(c.unicode());
    } else if (!host.empty() && host.back() != '-') {
      host += '-';
    }
  }
  while (!host.empty() && host.back() == '-') host.pop_back();
  return (host.empty() ? "mac" : host) + ".local";
}

Expected<json::Json> macDocument(const SimHome& home, const MacSetup& setup) {
  json::Json platformUuid = nullptr;
  if (!setup.platformUuid) {
    auto drawn = crypto::randomUuid();
    if (!drawn) return Unexpected{drawn.error()};
    platformUuid = *drawn;
  } else if (*setup.platformUuid) {
    platformUuid = **setup.platformUuid;
  }
  auto deviceID = setup.deviceID ? Expected<std::string>(*setup.deviceID) : crypto::randomUuid();
  if (!deviceID) return Unexpected{deviceID.error()};
  const uid_t uid = ::geteuid();
  json::Json mac{
      {"schema", kStateSchema},
      {"generation", 0},
      {"stateGeneration", 0},
      {"macName", setup.name},
      {"hostName", hostNameFor(setup.name)},
      {"platformUUID", platformUuid},
      {"deviceID", *deviceID},
      {"bootSession", nullptr},
      {"user", {{"name", userName(uid)}, {"uid", uid}}},
      {"applications", setup.applications.value_or(buildDirectory())},
      {"desk", home.path("desk")},
      {"frameworks",
       {{"coreDisplay", true},
        {"displayServices", true},
        {"monitorPanel", true},
        {"universalControl", true},
        {"edgeRegionService", true},
        {"mobileKeyBag", true},
        {"appleKeyStore", true},
        {"credentialServices", true},
        {"login", true},
        {"ioAV", true},
        {"hidEventSystem", true},
        {"multitouch", false},
        {"screenCapture", true},
        {"virtualDisplay", "available"}}},
      {"screenParametersDelayMs", 50},
      {"osVersion", "15.1"},
      {"osBuild", "24B83"},
  };
  if (!setup.sessionEnvironment.empty()) mac["sessionEnvironment"] = setup.sessionEnvironment;
  return mac;
}

Expected<json::Json> displaysDocument() {
  auto panel = makeDisplayEntry(builtInPanel(), 1, 0, 0);
  if (!panel) return Unexpected{panel.error()};
  auto monitor = makeDisplayEntry(externalMonitor(), 2, 1512, 0);
  if (!monitor) return Unexpected{monitor.error()};
  return json::Json{
      {"schema", kStateSchema},
      {"generation", 0},
      {"nextNumber", 3},
      {"lastCompletion", nullptr},
      {"displays", {std::move(*panel), std::move(*monitor)}},
      {"extraRegistry", json::Json::array()},
      {"unplugged", json::Json::array()},
  };
}

}  // namespace

const std::vector<std::string>& macFacilities() {
  static const std::vector<std::string> facilities = {"mac",    "clock", "displays", "programs",
                                                      "faults", "gamma", "console",  "power"};
  return facilities;
}

Expected<void> initMac(const SimHome& home, const MacSetup& setup) {
  auto transaction = Transaction::beginCreating(home);
  if (!transaction) return Unexpected{transaction.error()};
  if (transaction->has("mac")) return Unexpected{"a simulated Mac already exists at " + home.home()};

  auto mac = macDocument(home, setup);
  if (!mac) return Unexpected{mac.error()};
  auto displays = displaysDocument();
  if (!displays) return Unexpected{displays.error()};
  transaction->create("mac", std::move(*mac));
  transaction->create("clock", initialClockDocument());
  transaction->create(
      "programs",
      {{"schema", kStateSchema}, {"generation", 0}, {"absent", json::Json::array()}, {"displayplacer", nullptr}});
  transaction->create("faults", initialFaultsDocument());
  transaction->create("displays", std::move(*displays));
  transaction->create("gamma", initialGammaDocument());
  json::Json panels = initialPanelsDocument();
  for (const auto& display : transaction->read("displays").value()->at("displays")) {
    panels["panels"][display["uuid"].get<std::string>()] = defaultPanelEntry(display["builtIn"].get<bool>(), std::nullopt);
  }
  transaction->create("panels", std::move(panels));
  transaction->create("audio", initialAudioDocument());
  transaction->create("console", initialConsoleDocument());
  transaction->create("power", initialPowerDocument());
  transaction->create("auth", initialAuthDocument())["user"] = userName(::geteuid());
  transaction->create("launchd", initialLaunchdDocument());
  transaction->create("network", initialNetworkDocument());
  transaction->create("apps", initialAppsDocument());
  if (auto committed = transaction->commit(); !committed) return committed;
  if (auto written = writeDisplaysLocTable(home); !written) return written;
  if (auto written = writeSystemSettingsFiles(home); !written) return written;
  if (auto written = writeDefaultDesktopPicture(home); !written) return written;
  return writeSshPlist(home, true);
}

}  // namespace tw::platform::sim
