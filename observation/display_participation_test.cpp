#include "observation/display_participation.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "model/testing_screens.hpp"
#include "observation/crossings.hpp"
#include "observation/testing_snapshots.hpp"

namespace tw::DisplayParticipation {
namespace {

using testing::makeScreen;
using testing::makeSnapshot;

Screen real(const std::string& device, const std::string& uuid) { return makeScreen(device, uuid, {0, 0, 100, 100}); }

Screen virtualScreen(const std::string& device, const std::string& uuid) {
  Screen s = real(device, uuid);
  s.isVirtual = true;
  return s;
}

Snapshot mac(const std::string& device, std::vector<Screen> local) { return makeSnapshot(device, std::move(local)); }

// "source device:local uuids | helper device:local uuids …"
std::string summary(const Context& c) {
  auto one = [](const Snapshot& s) {
    std::string text = s.deviceID + ":";
    for (const auto& screen : s.localScreens) text += (text.back() == ':' ? "" : ",") + screen.uuid;
    return text;
  };
  std::string text = one(c.source) + " |";
  for (const auto& h : c.helpers) text += " " + one(h);
  return text;
}

TEST(DisplayParticipationTest, ContextChoosesTheMacsThatTakePart) {
  auto virtualWith = [](std::function<void(Screen&)> change) {
    Screen s = virtualScreen("A", "AV");
    change(s);
    return s;
  };
  const struct {
    const char* what;
    Snapshot source;
    std::vector<Snapshot> helpers;
    std::string expected;
  } cases[] = {
      {"no virtual display: unchanged, unsorted, repeats kept",
       mac("A", {real("A", "A1")}),
       {mac("C", {real("C", "C1")}), mac("B", {real("B", "B1")}), mac("C", {real("C", "C2")})},
       "A:A1 | C:C1 B:B1 C:C2"},
      {"virtual display not served by a helper",
       mac("A", {virtualWith([](Screen& s) { s.helperAvailable = false; })}),
       {mac("C", {real("C", "C1")}), mac("B", {real("B", "B1")})},
       "A:AV | C:C1 B:B1"},
      {"virtual display disconnected",
       mac("A", {virtualWith([](Screen& s) { s.connected = false; })}),
       {mac("C", {real("C", "C1")}), mac("B", {real("B", "B1")})},
       "A:AV | C:C1 B:B1"},
      {"virtual display of another device",
       mac("A", {virtualWith([](Screen& s) { s.device = "B"; })}),
       {mac("C", {real("C", "C1")}), mac("B", {real("B", "B1")})},
       "A:AV | C:C1 B:B1"},
      {"a Mac with a real and a virtual display keeps the real one",
       mac("A", {real("A", "A1"), virtualScreen("A", "AV")}),
       {mac("C", {real("C", "C1")}), mac("B", {real("B", "B1")})},
       "A:A1 | A:A1 B:B1 C:C1"},
      {"one snapshot per Mac: the later helper, the source over its own helper",
       mac("A", {real("A", "A1"), virtualScreen("A", "AV")}),
       {mac("B", {real("B", "B1")}), mac("A", {real("A", "A9")}), mac("B", {real("B", "B2")})},
       "A:A1 | A:A1 B:B2"},
      {"a virtual-only source gives way to the first Mac by device",
       mac("V", {virtualScreen("V", "VV")}),
       {mac("B", {real("B", "B1")}), mac("A", {real("A", "A1")})},
       "A:A1 | A:A1 B:B1"},
      {"a virtual-only source stays when no Mac has a display left",
       mac("V", {virtualScreen("V", "VV")}),
       {mac("W", {virtualScreen("W", "WV")}), mac("E", {})},
       "V: | E:"},
  };
  for (const auto& c : cases) EXPECT_EQ(summary(context(c.source, c.helpers)), c.expected) << c.what;
}

TEST(DisplayParticipationTest, VirtualDisplaysVanishFromEverySnapshot) {
  const Screen a1 = real("A", "A1");
  const Screen av = virtualScreen("A", "AV");
  const Screen vv = virtualScreen("V", "VV");
  const Screen b1 = real("B", "B1");
  auto end = [](const Screen& s) { return Endpoint{s.device, s.uuid, {"left", 0.5}}; };
  const Endpoint otherOfV{"V", "V2", {"left", 0.5}};  // a virtual-only Mac owns all its displays
  const std::vector<WorldLayout::Crossing> links = {
      {end(b1), end(a1)}, {end(b1), end(av)}, {end(b1), end(vv)}, {end(b1), otherOfV}, {}};
  auto region = [](const std::string& device, const std::string& display) {
    return LiveEdgeRegion{{device, display}, "left", {0, 0, 1, 100}};
  };

  Snapshot b = mac("B", {b1});
  b.globalScreens = {a1, av, b1, vv};
  b.links = links;
  b.runtimeLinks = links;
  b.runtimeCandidateLinks = links;
  b.runtimeFrames = b.globalScreens;
  b.runtimeRegions = {region("A", "A1"), region("A", "AV"), region("V", "V2"), region("B", "B1")};
  b.liveDeviceIDs = {"A", "B", "V"};

  const Context c = context(mac("A", {a1, av}), {b, mac("V", {vv})});

  ASSERT_EQ(c.helpers.size(), 2u);
  EXPECT_EQ(c.source.localScreens, std::vector<Screen>{a1});
  EXPECT_EQ(c.helpers[0].localScreens, std::vector<Screen>{a1});
  EXPECT_FALSE(c.source.runtimeLinks.has_value());  // absent stays absent

  const Snapshot& cleaned = c.helpers[1];
  const std::vector<Screen> kept = {a1, b1};
  const std::vector<WorldLayout::Crossing> keptLinks = {{end(b1), end(a1)}, {}};
  EXPECT_EQ(cleaned.localScreens, std::vector<Screen>{b1});
  EXPECT_EQ(cleaned.globalScreens, kept);
  EXPECT_EQ(cleaned.runtimeFrames, kept);
  EXPECT_EQ(cleaned.links, keptLinks);
  EXPECT_EQ(cleaned.runtimeLinks, keptLinks);
  EXPECT_EQ(cleaned.runtimeCandidateLinks, keptLinks);
  EXPECT_EQ(cleaned.runtimeRegions, (std::vector<LiveEdgeRegion>{region("A", "A1"), region("B", "B1")}));
  EXPECT_EQ(cleaned.liveDeviceIDs, (std::vector<std::string>{"A", "B"}));
}

}  // namespace
}  // namespace tw::DisplayParticipation
