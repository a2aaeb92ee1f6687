#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "desk/layout_memory.hpp"
#include "desk/testing_displays.hpp"

namespace tw {
namespace {

using testing::external;
using testing::screenKeys;
using testing::unidentified;

const char* const kSettling = "화면 연결이 안정되기를 기다리고 있습니다.";
const char* const kWaiting = "저장된 화면이 다시 연결되기를 기다리고 있습니다.";
const char* const kDuplicateRestore = "물리 모니터 식별자가 중복되어 연결이 안정되기를 기다리고 있습니다.";

const Frame kSaved1{100, 50, 1920, 1080};
const Frame kSaved2{-1920, 0, 1920, 1080};

Profile savedDesk() {
  Profile profile;
  profile.positions = {{"edid:1", kSaved1}, {"edid:2", kSaved2}};
  profile.screenRecords = {{{"edid:1", external("A", "1", "edid:1", kSaved1, false)},
                            {"edid:2", external("A", "2", "edid:2", kSaved2, false)}}};
  return profile;
}

TEST(LayoutMemoryRestoreTest, RestoredMovesEveryScreenToItsSavedOriginAndKeepsItsSize) {
  const Screen one = external("A", "1", "edid:1", {0, 0, 2560, 1440});
  const Screen two = external("A", "2", "edid:2", {2560, 0, 1920, 1080});
  auto result = LayoutMemory::restored({one, two}, savedDesk());
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ((*result)[0].frame, (Frame{100, 50, 2560, 1440}));
  EXPECT_EQ((*result)[1].frame, kSaved2);
  EXPECT_EQ((*result)[0].localFrame, one.localFrame);

  const struct {
    const char* what;
    std::vector<Screen> screens;
    const char* message;
  } failures[] = {
      {"a saved display still missing", {one}, kWaiting},
      {"nothing connected", {}, kWaiting},
      {"a display without saved position", {one, two, external("B", "1", "edid:3")}, kSettling},
      {"two displays on one saved position", {one, two, unidentified("A", "1", {}, true)}, kSettling},
  };
  for (const auto& f : failures) {
    auto failed = LayoutMemory::restored(f.screens, savedDesk());
    ASSERT_FALSE(failed) << f.what;
    EXPECT_EQ(failed.error().message, f.message) << f.what;
  }
}

TEST(LayoutMemoryRestoreTest, RestoredAvailablePlacesWhatIsKnownAmongConnectedScreens) {
  const Screen one = external("A", "1", "edid:1", {0, 0, 2560, 1440});
  const Screen gone = external("A", "2", "edid:2", {0, 0, 1920, 1080}, false);
  const Screen unknown = external("B", "1", "edid:3", {5, 5, 800, 600});
  auto result = LayoutMemory::restoredAvailable({one, gone, unknown}, savedDesk());
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(screenKeys(*result), (std::vector<std::string>{"A/1", "B/1"}));
  EXPECT_EQ((*result)[0].frame, (Frame{100, 50, 2560, 1440}));
  EXPECT_EQ((*result)[1], unknown);
  EXPECT_TRUE(LayoutMemory::restoredAvailable({}, savedDesk()));

  const struct {
    const char* what;
    std::vector<Screen> screens;
    const char* message;
  } failures[] = {
      {"one identifier twice", {one, external("B", "2", "edid:1")}, kDuplicateRestore},
      {"two displays on one saved position", {one, unidentified("A", "1", {}, true)}, kSettling},
  };
  for (const auto& f : failures) {
    auto failed = LayoutMemory::restoredAvailable(f.screens, savedDesk());
    ASSERT_FALSE(failed) << f.what;
    EXPECT_EQ(failed.error().message, f.message) << f.what;
  }
}

TEST(LayoutMemoryRestoreTest, InSavedSpaceShiftsByTheSourceMainDisplay) {
  Screen main = external("A", "1", "edid:1", {0, 0, 1920, 1080});
  main.primary = true;
  const Screen side = external("A", "9", "edid:9", {1920, 0, 1920, 1080});
  const auto moved = LayoutMemory::inSavedSpace({side, main}, savedDesk(), "A");
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_EQ(moved[0].frame, (Frame{2020, 50, 1920, 1080}));
  EXPECT_EQ(moved[0].localFrame, side.localFrame);
  EXPECT_EQ(moved[1].frame, kSaved1);

  EXPECT_EQ(LayoutMemory::inSavedSpace({side, main}, savedDesk(), "B"), (std::vector<Screen>{side, main}));
  EXPECT_EQ(LayoutMemory::inSavedSpace({side, main}, std::nullopt, "A"), (std::vector<Screen>{side, main}));
}

TEST(LayoutMemoryRestoreTest, CanvasAddsEachRememberedMonitorOnceAndDisconnected) {
  // Monitor edid:1 was on Mac A's port 1 and is live again on Mac B.
  const Screen live = external("B", "7", "edid:1", {0, 0, 1920, 1080});
  // The known screen of monitor edid:2 still says connected.
  const std::vector<Screen> remembered = {external("A", "1", "edid:1", {9, 9, 1920, 1080}, false),
                                          external("A", "2", "edid:2", {9, 9, 1920, 1080})};

  const auto drawn = LayoutMemory::canvas({live}, remembered, savedDesk(), {});
  EXPECT_EQ(screenKeys(drawn), (std::vector<std::string>{"B/7", "A/2"}));
  ASSERT_EQ(drawn.size(), 2u);
  EXPECT_EQ(drawn[0], live);
  EXPECT_EQ(drawn[1].connected, false);
  EXPECT_EQ(drawn[1].frame, kSaved2);

  // A remembered display that was never identified is drawn under the monitor
  // the catalog knows for its screen key, once.
  DisplayIdentityCatalog catalog;
  catalog.physicalIDsByDisplay["A/2"] = {"edid:2"};
  Profile profile = savedDesk();
  profile.screenRecords->erase("edid:2");
  const auto recognised = LayoutMemory::canvas({}, {unidentified("A", "2", {9, 9, 1920, 1080})}, profile, catalog);
  EXPECT_EQ(screenKeys(recognised), (std::vector<std::string>{"A/1", "A/2"}));
  ASSERT_EQ(recognised.size(), 2u);
  EXPECT_EQ(recognised[1].physicalID, "edid:2");
  EXPECT_TRUE(recognised[1].verifiedIdentity);
  EXPECT_EQ(recognised[1].frame, kSaved2);
  EXPECT_EQ(recognised[1].connected, false);

  // A display the catalog cannot tell apart is still found under the saved
  // position of the monitor last identified on its screen key; that monitor
  // is live elsewhere, so nothing more is drawn.
  DisplayIdentityCatalog ambiguous;
  ambiguous.physicalIDsByDisplay["A/2"] = {"edid:2", "edid:8"};
  const auto once =
      LayoutMemory::canvas({external("X", "1", "edid:2")}, {unidentified("A", "2")}, savedDesk(), ambiguous);
  EXPECT_EQ(screenKeys(once), (std::vector<std::string>{"X/1", "A/1"}));
}

}  // namespace
}  // namespace tw
