#include "platform/sim/displays/sim_panels.hpp"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "platform/sim/cli/commands.hpp"
#include "platform/sim/cli/mac_setup.hpp"
#include "platform/sim/displays/sim_av_services.hpp"
#include "platform/sim/displays/sim_displays.hpp"
#include "platform/sim/state/state_file.hpp"

namespace tw::platform::sim {
namespace {

std::array<uint8_t, 6> setVcp(uint8_t code, uint16_t value) {
  const auto high = static_cast<uint8_t>(value >> 8);
  const auto low = static_cast<uint8_t>(value & 0xFF);
  return {0x84, 0x03, code, high, low, static_cast<uint8_t>(code ^ high ^ low ^ 0xB8)};
}

TEST(SimPanelsTest, SetVcpStoresTheValueAsTheMonitorWould) {
  const struct {
    const char* what;
    int64_t delta;
    bool ignore;
    uint16_t written;
    int64_t stored;
  } cases[] = {
      {"plain", 0, false, 40, 40},       {"delta", -1, false, 50, 49},      {"clamped high", 5, false, 99, 100},
      {"clamped low", -5, false, 2, 0},  {"ignored", 0, true, 40, 50},
  };
  for (const auto& c : cases) {
    json::Json ddc = defaultDdc("legacyOnly");  // Set VCP frames carry the standard checksum for every monitor
    ddc["applyDelta"] = c.delta;
    ddc["ignoreWrites"] = c.ignore;
    receiveDdcFrame(ddc, setVcp(0x10, c.written));
    EXPECT_EQ(ddc["vcp"]["0x10"][0], c.stored) << c.what;
  }
  json::Json ddc = defaultDdc("standard");
  auto frame = setVcp(0x10, 40);
  frame[5] ^= 1;
  receiveDdcFrame(ddc, frame);
  EXPECT_EQ(ddc["vcp"]["0x10"][0], 50);  // a bad checksum is dropped
}

TEST(SimPanelsTest, NewDisplaysGetTheirPanelAndAvLocationCasesAreStaged) {
  QTemporaryDir dir;
  const SimHome home(dir.path().toStdString());
  ASSERT_TRUE(initMac(home, {}));
  const auto run = [&](std::vector<std::string> words) {
    words.insert(words.end(), {"--home", home.home(), "--json"});
    const auto result = runCommand(words);
    EXPECT_EQ(result.exit, 0) << result.err;
    auto parsed = json::parse(result.out);
    return parsed ? *parsed : json::Json();
  };
  const std::string silent = run({"display", "add", "--external", "--ddc", "silent"})["uuid"];
  const std::string none = run({"display", "add", "--external", "--ddc", "none"})["uuid"];
  const std::string panel = run({"display", "add", "--builtin", "--at", "-1512,0"})["uuid"];
  const auto panels = readStateFile(home.path("panels.json")).value();
  EXPECT_EQ(panelOf(panels, silent)["ddc"]["responder"], "silent");
  EXPECT_TRUE(panelOf(panels, none)["ddc"].is_null());
  EXPECT_EQ(panelOf(panels, panel)["builtInBrightness"]["level"], 0.8);
  EXPECT_TRUE(panelOf(panels, panel)["ddc"].is_null());

  // A monitor that comes back keeps what it remembered.
  run({"monitor", "set", silent, "0x10", "7"});
  run({"display", "remove", silent});
  run({"display", "add", "--external", "--uuid", silent});
  EXPECT_EQ(panelOf(home, silent)["ddc"]["vcp"]["0x10"][0], 7);

  // Displays 1 and 2 came with the Mac; 3 was removed, 4 and 5 stay, 6 came back.
  run({"display", "set", "2", "av-location", "{\"int\": 3}"});
  run({"display", "set", "4", "av-location", "missing"});
  run({"display", "set", "5", "av-location", "none"});
  run({"display", "set", "6", "av-location", "Internal"});
  const SimAvServices services(home);
  const auto walk = services.externalServices();
  ASSERT_EQ(walk.status, 0);
  std::map<uint32_t, std::optional<json::Json>> locations;
  for (const auto& entry : walk.entries) locations[entry.entry] = entry.location;
  EXPECT_EQ(locations.at(0x1001), json::Json("Embedded"));
  EXPECT_EQ(locations.at(0x1002), json::Json(3));
  EXPECT_EQ(locations.at(0x1004), std::nullopt);
  EXPECT_EQ(locations.count(0x1005), 0u);
  EXPECT_EQ(locations.at(0x1006), json::Json("Internal"));
}

TEST(SimPanelsTest, ThePowerModeChangesByButtonOrSetVcpAndOnlyADroppingMonitorLeavesTheList) {
  QTemporaryDir dir;
  const SimHome home(dir.path().toStdString());
  ASSERT_TRUE(initMac(home, {}));
  const auto run = [&](std::vector<std::string> words) {
    words.insert(words.end(), {"--home", home.home(), "--json"});
    return runCommand(words);
  };
  const auto added = json::parse(run({"display", "add", "--external"}).out);
  ASSERT_TRUE(added);
  const std::string monitor = (*added)["uuid"];
  const auto power = [&] { return panelOf(home, monitor)["ddc"]["vcp"]["0xD6"]; };
  const SimDisplays displays(home);
  const auto listed = [&] {
    const auto online = displays.online().numbers;
    return std::any_of(online.begin(), online.end(), [&](uint32_t n) { return displays.facts(n)->uuid == monitor; });
  };
  EXPECT_EQ(power(), json::Json::parse("[1, 5]"));

  EXPECT_EQ(run({"monitor", "power", monitor, "standby"}).exit, 0);
  EXPECT_EQ(power()[0], 2);
  EXPECT_TRUE(listed()) << "standby leaves the display online";
  EXPECT_EQ(run({"monitor", "power", monitor, "asleep"}).exit, 2);
  EXPECT_EQ(run({"monitor", "power", monitor}).exit, 2);
  EXPECT_EQ(run({"monitor", "power", "99", "on"}).exit, 1);

  EXPECT_EQ(run({"monitor", "drops-when-asleep", monitor, "on"}).exit, 0);
  EXPECT_FALSE(listed()) << "a dropping monitor in standby is gone from the list";
  SimAvServices services(home);
  const AvService service{0, monitor};
  const std::array<uint8_t, 6> on = {0x84, 0x03, 0xD6, 0x00, 0x01, 0xD6 ^ 0x00 ^ 0x01 ^ 0xB8};
  EXPECT_EQ(services.writeI2C(service, 0x37, 0x51, on), 0) << "its DDC/CI channel still answers";
  EXPECT_EQ(power()[0], 1);
  EXPECT_TRUE(listed());
  EXPECT_EQ(run({"monitor", "power", monitor, "off"}).exit, 0);
  EXPECT_EQ(power()[0], 4);
  EXPECT_FALSE(listed());
}

}  // namespace
}  // namespace tw::platform::sim
