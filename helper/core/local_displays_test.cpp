#include "helper/core/local_displays.hpp"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>

#include "platform/sim/cli/commands.hpp"
#include "platform/sim/cli/mac_setup.hpp"
#include "platform/sim/displays/sim_displays.hpp"
#include "platform/sim/displays/sim_registry.hpp"
#include "platform/sim/services/sim_host.hpp"
#include "platform/sim/state/transaction.hpp"

namespace tw {
namespace {

class LocalDisplaysTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(platform::sim::initMac(home_, {})); }

  void sim(std::vector<std::string> words) {
    words.insert(words.end(), {"--home", home_.home(), "--quiet"});
    const auto result = platform::sim::runCommand(words);
    ASSERT_EQ(result.exit, 0) << result.err;
  }
  LocalDisplays::Facilities facilities() const {
    return {displays_, host_, {displays_, registry_, &coreDisplay_}, [] { return std::string("MID"); }};
  }
  std::string inventoryError() const {
    const auto inventory = LocalDisplays::localInventory(facilities());
    return inventory ? std::string("no failure") : inventory.error().message;
  }

  QTemporaryDir dir_;
  platform::sim::SimHome home_{dir_.path().toStdString()};
  platform::sim::SimDisplays displays_{home_};
  platform::sim::SimHost host_{home_};
  platform::sim::SimRegistry registry_{home_};
  platform::sim::SimCoreDisplay coreDisplay_{home_};
};

TEST_F(LocalDisplaysTest, TheInventoryDescribesEveryOnlineDisplay) {
  sim({"display", "add", "--external", "--vendor", "35516", "--model", "7", "--serial", "9", "--mode",
       "1920x1080@60", "--at", "10000,0"});
  sim({"display", "add", "--external", "--serial", "0", "--no-name", "--mode", "1920x1080@60", "--at", "20000,0"});
  const auto inventory = LocalDisplays::localInventory(facilities());
  ASSERT_TRUE(inventory) << inventory.error().message;
  ASSERT_EQ(inventory->size(), 4u);
  const Screen& panel = (*inventory)[0];
  EXPECT_EQ(panel.physicalID, "builtin:MID");
  EXPECT_TRUE(panel.primary);
  EXPECT_TRUE(panel.verifiedIdentity);
  EXPECT_EQ(panel.macName, "Mac");
  EXPECT_EQ((*inventory)[2].physicalID, "edid:2748:7:9");
  const Screen& unnamed = (*inventory)[3];
  EXPECT_EQ(unnamed.name, "디스플레이 4");
  EXPECT_EQ(unnamed.physicalID, "unverified:MID:" + unnamed.uuid);
  EXPECT_FALSE(unnamed.verifiedIdentity);
  for (const Screen& screen : *inventory) {
    EXPECT_EQ(screen.device, "");
    EXPECT_EQ(screen.frame, screen.localFrame);
    EXPECT_TRUE(screen.helperAvailable);
    EXPECT_FALSE(screen.connected);
    EXPECT_EQ(screen.isVirtual, false);
    EXPECT_EQ(screen.rotationDegrees, 0);
    EXPECT_TRUE(screen.hardware);
  }
  EXPECT_EQ(unnamed.frame, (Frame{20000, 0, 1920, 1080}));
}

TEST_F(LocalDisplaysTest, StagedScreenNumbersVirtualFlagsNamesAndRegistryReachTheInventory) {
  sim({"display", "set", "1", "screen-number", "string"});
  sim({"display", "set", "2", "core-display-virtual", R"({"real": 0.5})"});
  sim({"mac", "set", "name", "none"});
  sim({"mac", "set", "host-name", "desk.local"});
  sim({"display", "registry", "2", "set", "IODisplayConnect", "Marker", R"({"int": 1})"});
  const auto inventory = LocalDisplays::localInventory(facilities());
  ASSERT_TRUE(inventory) << inventory.error().message;
  EXPECT_EQ((*inventory)[0].name, "디스플레이 1") << "a screen number given as text names nothing";
  EXPECT_EQ((*inventory)[0].macName, "desk.local");
  EXPECT_EQ((*inventory)[1].isVirtual, std::nullopt);
  const auto connect = registry_.services("IODisplayConnect");
  ASSERT_TRUE(connect);
  ASSERT_EQ(connect->size(), 1u);
  EXPECT_EQ((*connect)[0].properties["Marker"], 1);
}

TEST_F(LocalDisplaysTest, AMirroredOrUnnamedDisplayFailsTheWholeInventory) {
  sim({"display", "set", "2", "mirror", "1"});
  EXPECT_EQ(inventoryError(), "현재 버전에서는 미러링된 화면의 개별 배치를 지원하지 않습니다.");
  sim({"display", "set", "2", "mirror", "off"});
  auto transaction = platform::sim::Transaction::begin(home_);
  ASSERT_TRUE(transaction);
  (**transaction->edit("displays"))["displays"][1]["uuid"] = nullptr;
  ASSERT_TRUE(transaction->commit());
  EXPECT_EQ(inventoryError(), "화면 식별자를 읽을 수 없습니다.");
}

TEST_F(LocalDisplaysTest, AsleepOnlyWhenEveryOnlineDisplaySleeps) {
  sim({"display", "set", "1", "asleep", "on"});
  EXPECT_EQ(LocalDisplays::localDisplaysAsleep(displays_), false);
  sim({"display", "set", "2", "asleep", "on"});
  EXPECT_EQ(LocalDisplays::localDisplaysAsleep(displays_), true);
  sim({"display", "unplug", "1"});
  sim({"display", "unplug", "2"});
  EXPECT_EQ(LocalDisplays::localDisplaysAsleep(displays_), std::nullopt);
}

TEST(LocalDisplaysFilesTest, TheSavedDeviceIsOneUuidAndWhiteSpace) {
  QTemporaryDir dir;
  const std::filesystem::path folder = dir.path().toStdString();
  EXPECT_FALSE(LocalDisplays::savedOwnDevice(folder)) << "no file";
  const struct {
    std::string text;
    std::optional<std::string> device;
  } cases[] = {
      {"  0e0e6c1a-9b7d-4c21-8e55-3f00a1b2c3d4 \n", "0E0E6C1A-9B7D-4C21-8E55-3F00A1B2C3D4"},
      {"0E0E6C1A-9B7D-4C21-8E55-3F00A1B2C3D4", "0E0E6C1A-9B7D-4C21-8E55-3F00A1B2C3D4"},
      {"not a uuid", std::nullopt},
      {"0E0E6C1A-9B7D-4C21-8E55-3F00A1B2C3D4" + std::string(300, ' '), std::nullopt},
  };
  for (const auto& c : cases) {
    std::ofstream(folder / "own-device.txt", std::ios::trunc) << c.text;
    EXPECT_EQ(LocalDisplays::savedOwnDevice(folder), c.device) << c.text;
  }
}

Screen localScreen(const std::string& uuid, Frame frame, bool primary) {
  Screen screen;
  screen.uuid = uuid;
  screen.localFrame = frame;
  screen.frame = frame;
  screen.primary = primary;
  return screen;
}

TEST(LocalDisplaysResolutionTest, TheOwnDeviceComesFromTheSavedValueFramesOrLinks) {
  const std::vector<Screen> locals = {localScreen("P", {0, 0, 100, 100}, true), localScreen("Q", {100, 0, 50, 50}, false)};
  const auto resolve = [&](const UCLinks& links, const std::vector<FrameEntry>& frames,
                           const std::optional<std::string>& saved) {
    const auto device = LocalDisplays::resolveOwnDevice(locals, links, frames, saved);
    return device ? *device : "error: " + device.error().message;
  };
  EXPECT_EQ(resolve({}, {}, "0e0e6c1a-9b7d-4c21-8e55-3f00a1b2c3d4"), "0E0E6C1A-9B7D-4C21-8E55-3F00A1B2C3D4");
  EXPECT_EQ(resolve({}, {{"A", "P", {500.99, 700.99, 100, 100}}, {"A", "P", {0.99, -0.99, 100, 100}}}, "x"), "A");
  EXPECT_EQ(resolve({}, {{"A", "P", {1.0, 0, 100, 100}}}, std::nullopt),
            "error: 이 Mac의 유니버설 컨트롤 식별자를 확정할 수 없습니다. 연결 후 다시 불러와 주세요.");

  // Two devices at the origin: the links decide, unless they name two as well.
  const std::vector<FrameEntry> both = {{"A", "P", {0, 0, 100, 100}}, {"B", "P", {0, 0, 100, 100}}};
  const Endpoint other{"C", "R", {"left", 0}};
  EXPECT_EQ(resolve({{{"B", "Q", {"right", 0}}, other}}, both, std::nullopt), "B");
  EXPECT_EQ(resolve({{{"B", "Q", {"right", 0}}, other}, {{"A", "P", {"top", 0}}, other}}, both, std::nullopt),
            "error: 이 Mac의 유니버설 컨트롤 식별자를 확정할 수 없습니다. 연결 후 다시 불러와 주세요.");

  const auto noPrimary = LocalDisplays::resolveOwnDevice({localScreen("P", {}, false)}, {}, {}, std::nullopt);
  EXPECT_EQ(noPrimary.error().message, "기준 화면을 찾을 수 없습니다.");
}

TEST(LocalDisplaysResolutionTest, GlobalFramesPlaceOtherMacsRoundedAndThisMacLocally) {
  const std::vector<Screen> locals = {localScreen("P", {0, 0, 100, 100}, true)};
  const std::vector<FrameEntry> observed = {
      {"Z", "D2", {-10.5, 3.4, 50.5, 60}},
      {"Own", "P", {900, 900, 100, 100}},
      {"B", "D1", {10.5, -2.5, 40, 30}},
  };
  EXPECT_EQ(LocalDisplays::resolvedGlobalFrames("Own", locals, observed),
            (std::vector<FrameEntry>{{"B", "D1", {11, -3, 40, 30}},
                                     {"Own", "P", {0, 0, 100, 100}},
                                     {"Z", "D2", {-11, 3, 50.5, 60}}}));
}

}  // namespace
}  // namespace tw
