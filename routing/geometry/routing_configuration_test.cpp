#include "routing/geometry/routing_configuration.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "model/testing_screens.hpp"
#include "platform/runtime/crypto/sha256.hpp"

namespace tw {
namespace {

using testing::makePrimaryScreen;
using testing::makeScreen;

constexpr char kNoNativeArrangement[] = "저장된 징검다리 배치를 먼저 확인해 주세요.";
constexpr char kNoLocalScreens[] = "현재 Mac의 화면 연결을 확인하지 못했습니다.";
constexpr char kArrangementChanged[] = "화면 연결이나 macOS 배치가 변경되어 이동 연결을 다시 확인하고 있습니다.";
constexpr char kScreensSettling[] = "화면 연결이 안정된 뒤 이동 연결을 다시 시작합니다.";
constexpr char kUncheckedAddress[] = "확인되지 않은 Mac 연결 주소는 사용할 수 없습니다.";
constexpr char kDisplaysOverlap[] = "화면이 겹쳐 있어 포인터 경로를 정할 수 없습니다.";

// Studio (this Mac: a built-in panel and a monitor) and Laptop, whose
// arrangement was remembered as the screens stand now.
struct Desk {
  std::vector<Screen> live;
  Profile profile;
  std::string local = "studio";
  std::vector<Peer> peers{Peer("9D0E1F2A-3B4C-4D5E-8F60-718293A4B5C6", "Laptop", "user@laptop.local")};
  std::map<std::string, std::string> addresses{{"studio", ""}, {"laptop", "user@laptop.local"}};

  Desk() {
    add(makePrimaryScreen("studio", "S1", {0, 0, 1512, 982}), {0, 0, 1512, 982});
    add(makeScreen("studio", "S2", {1512, 0, 2560, 1440}), {1512, -200, 2560, 1440});
    add(makePrimaryScreen("laptop", "L1", {0, 0, 1470, 956}), {-1470, 0, 1470, 956});
  }

  void add(const Screen& screen, Frame physical) {
    live.push_back(screen);
    profile.positions[screen.physicalID] = physical;
    if (!profile.nativeProjection) profile.nativeProjection.emplace();
    profile.nativeProjection->screens[screen.physicalID] = screen;
  }
  Screen& remembered(const std::string& key) { return profile.nativeProjection->screens.at(key); }
  Screen& screen(const std::string& uuid) {
    return *std::find_if(live.begin(), live.end(), [&](const Screen& s) { return s.uuid == uuid; });
  }
  // Changes one screen live and as remembered alike.
  void everywhere(const std::string& uuid, const std::function<void(Screen&)>& change) {
    const std::string key = screen(uuid).physicalID;
    change(screen(uuid));
    Screen again = remembered(key);
    profile.nativeProjection->screens.erase(key);
    change(again);
    profile.nativeProjection->screens[again.physicalID] = again;
    const Frame position = profile.positions.at(key);
    profile.positions.erase(key);
    profile.positions[again.physicalID] = position;
  }

  Expected<RoutingConfiguration, QuorvaneError> make() const {
    return RoutingConfiguration::make(profile, live, local, peers, addresses);
  }
  std::string digest() const {
    auto configuration = make();
    EXPECT_TRUE(configuration) << configuration.error().message;
    return configuration ? configuration->configDigest : "";
  }
};

TEST(RoutingConfiguration, PicturesTheRememberedDesk) {
  const auto configuration = Desk().make();
  ASSERT_TRUE(configuration) << configuration.error().message;
  const std::vector<RoutingDisplay> expected = {
      {"edid:laptop:L1", "laptop", {0, 0, 1470, 956}, {-1470, 0, 1470, 956}},
      {"edid:studio:S1", "studio", {0, 0, 1512, 982}, {0, 0, 1512, 982}},
      {"edid:studio:S2", "studio", {1512, 0, 2560, 1440}, {1512, -200, 2560, 1440}},
  };
  EXPECT_EQ(configuration->displays, expected);
  EXPECT_EQ(configuration->localDisplays(), (std::vector<RoutingDisplay>{expected[1], expected[2]}));
  EXPECT_EQ(configuration->screenByID.at("edid:laptop:L1").uuid, "L1");
  EXPECT_EQ(configuration->peers, (std::map<std::string, std::string>{{"laptop", "user@laptop.local"}}));
  EXPECT_TRUE(configuration->unavailableDeviceIDs.empty());
  EXPECT_TRUE(configuration->canReceive("laptop"));
  EXPECT_TRUE(configuration->canReceive("studio"));
  EXPECT_FALSE(configuration->canReceive("elsewhere"));
}

TEST(RoutingConfiguration, RefusesADeskThatDiffersFromTheRememberedOne) {
  const struct {
    const char* name;
    std::function<void(Desk&)> change;
    const char* message;  // none: it builds
  } cases[] = {
      {"no native arrangement, and no screens either",
       [](Desk& d) {
         d.profile.nativeProjection.reset();
         d.live.clear();
       },
       kNoNativeArrangement},
      {"a native arrangement without screens", [](Desk& d) { d.profile.nativeProjection->screens.clear(); },
       kNoNativeArrangement},
      {"no device of this Mac", [](Desk& d) { d.local = ""; }, kNoNativeArrangement},
      {"only other Macs connected",
       [](Desk& d) {
         d.screen("S1").connected = false;
         d.screen("S2").connected = false;
       },
       kNoLocalScreens},
      {"one screen seen twice", [](Desk& d) { d.live.push_back(d.screen("S2")); }, kNoLocalScreens},
      {"a screen moved by one point", [](Desk& d) { d.screen("S2").localFrame.x += 1; }, kArrangementChanged},
      {"another main display",
       [](Desk& d) {
         d.screen("S1").primary = false;
         d.screen("S2").primary = true;
       },
       kArrangementChanged},
      {"a screen without saved position", [](Desk& d) { d.profile.positions.erase("edid:studio:S2"); },
       kArrangementChanged},
      {"a screen the arrangement does not hold",
       [](Desk& d) { d.profile.nativeProjection->screens.erase("edid:studio:S2"); }, kArrangementChanged},
      {"a screen remembered as disconnected", [](Desk& d) { d.remembered("edid:studio:S2").connected = false; },
       kArrangementChanged},
      {"a screen remembered on another Mac", [](Desk& d) { d.remembered("edid:studio:S2").uuid = "S3"; },
       kArrangementChanged},
      {"a remembered screen now missing", [](Desk& d) { d.live.pop_back(); }, kScreensSettling},
      {"a screen remembered as disconnected and still absent",
       [](Desk& d) {
         Screen gone = makeScreen("studio", "S9", {9000, 0, 100, 100});
         gone.connected = false;
         d.profile.nativeProjection->screens[gone.physicalID] = gone;
       },
       nullptr},
      {"saved positions that overlap", [](Desk& d) { d.profile.positions["edid:laptop:L1"] = {-1000, 0, 1470, 956}; },
       kDisplaysOverlap},
      {"a hyphen first, even as a peer's address",
       [](Desk& d) {
         d.addresses["laptop"] = "-oProxyCommand=x";
         d.peers.front().address = "-oProxyCommand=x";
       },
       kUncheckedAddress},
      {"a space in a peer's address",
       [](Desk& d) {
         d.addresses["laptop"] = "a b";
         d.peers.front().address = "a b";
       },
       kUncheckedAddress},
      {"a slash in a peer's address",
       [](Desk& d) {
         d.addresses["laptop"] = "a/b";
         d.peers.front().address = "a/b";
       },
       kUncheckedAddress},
      {"an address of no peer", [](Desk& d) { d.addresses["laptop"] = "other.local"; }, kUncheckedAddress},
  };
  for (const auto& c : cases) {
    Desk desk;
    c.change(desk);
    const auto configuration = desk.make();
    if (!c.message) {
      EXPECT_TRUE(configuration) << c.name << ": " << configuration.error().message;
    } else {
      ASSERT_FALSE(configuration) << c.name;
      EXPECT_EQ(configuration.error().message, c.message) << c.name;
    }
  }
}

TEST(RoutingConfiguration, AcceptsPeerAddressesOfTheSSHForm) {
  for (const char* address : {"user@host-1.local", "[fe80::1]", "10.0.0.5:22"}) {
    Desk desk;
    desk.addresses["laptop"] = address;
    desk.peers.front().address = address;
    const auto configuration = desk.make();
    ASSERT_TRUE(configuration) << address << ": " << configuration.error().message;
    EXPECT_EQ(configuration->peers.at("laptop"), address);
  }
}

TEST(RoutingConfiguration, MarksMacsThatCannotReceive) {
  Desk unaddressed;
  unaddressed.addresses.erase("laptop");
  const auto withoutAddress = unaddressed.make();
  ASSERT_TRUE(withoutAddress) << withoutAddress.error().message;
  EXPECT_TRUE(withoutAddress->peers.empty());
  EXPECT_EQ(withoutAddress->unavailableDeviceIDs, (std::set<std::string>{"laptop"}));
  EXPECT_FALSE(withoutAddress->canReceive("laptop"));

  Desk helperless;
  helperless.screen("L1").helperAvailable = false;
  helperless.screen("S2").helperAvailable = false;
  const auto withoutHelpers = helperless.make();
  ASSERT_TRUE(withoutHelpers) << withoutHelpers.error().message;
  EXPECT_TRUE(withoutHelpers->peers.empty());
  EXPECT_EQ(withoutHelpers->helperlessDeviceIDs, (std::set<std::string>{"laptop", "studio"}));
  EXPECT_EQ(withoutHelpers->unavailableDeviceIDs, (std::set<std::string>{"laptop", "studio"}));
  EXPECT_FALSE(withoutHelpers->canReceive("studio"));
}

TEST(RoutingConfiguration, DigestsTheDisplaysInOneFixedForm) {
  Desk one;
  one.live.resize(1);
  one.profile.positions = {{"edid:studio:S1", {10.5, -3, 1512, 982}}};
  one.profile.nativeProjection->screens.erase("edid:studio:S2");
  one.profile.nativeProjection->screens.erase("edid:laptop:L1");
  const std::string text =
      R"([{"deviceID":"studio","native":{"height":982.0,"width":1512.0,"x":0.0,"y":0.0},)"
      R"("physical":{"height":982.0,"width":1512.0,"x":10.5,"y":-3.0},"physicalID":"edid:studio:S1","uuid":"S1"}])";
  const std::string digest = one.digest();
  EXPECT_EQ(digest, platform::crypto::sha256Hex(text));
  EXPECT_EQ(digest.size(), 64u);
  EXPECT_TRUE(std::all_of(digest.begin(), digest.end(),
                          [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }));

  const std::string standing = Desk().digest();
  Desk reversed;
  std::reverse(reversed.live.begin(), reversed.live.end());
  EXPECT_EQ(reversed.digest(), standing);
  Desk negativeZero;
  negativeZero.profile.positions["edid:studio:S1"].x = -0.0;
  negativeZero.everywhere("S1", [](Screen& s) { s.localFrame.y = -0.0; });
  EXPECT_EQ(negativeZero.digest(), standing);

  const std::pair<const char*, std::function<void(Desk&)>> changes[] = {
      {"uuid", [](Desk& d) { d.everywhere("S2", [](Screen& s) { s.uuid = "S2b"; }); }},
      {"id", [](Desk& d) { d.everywhere("S2", [](Screen& s) { s.physicalID = "edid:studio:S2b"; }); }},
      {"device", [](Desk& d) { d.everywhere("L1", [](Screen& s) { s.device = "laptop2"; }); }},
      {"physical frame", [](Desk& d) { d.profile.positions["edid:studio:S2"].y = -199; }},
      {"native frame", [](Desk& d) { d.everywhere("S2", [](Screen& s) { s.localFrame.height = 1439; }); }},
  };
  for (const auto& [name, change] : changes) {
    Desk desk;
    change(desk);
    EXPECT_NE(desk.digest(), standing) << name;
  }
}

}  // namespace
}  // namespace tw
