#include "geometry/external_layout.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "model/layout_attachment_reference.hpp"
#include "model/testing_screens.hpp"
#include "platform/runtime/crypto/sha256.hpp"

namespace tw {
namespace {

Screen screen(std::string uuid, std::string physicalID, std::optional<bool> connected) {
  Screen s;
  s.device = "D";
  s.uuid = std::move(uuid);
  s.physicalID = std::move(physicalID);
  s.connected = connected;
  return s;
}

TEST(ExternalLayoutTest, TopologyKeysEveryConnectedScreenByIdentityAndKey) {
  const std::vector<Screen> screens = {screen("1", "builtin:M", std::nullopt), screen("2", "edid:1:2:3", true),
                                       screen("3", "edid:4:5:6", false), screen("2", "edid:1:2:3", true)};
  EXPECT_EQ(ExternalLayout::topology(screens), (std::set<std::string>{"builtin:M|D/1", "edid:1:2:3|D/2"}));
  EXPECT_TRUE(ExternalLayout::topology({screen("3", "x", false)}).empty());
}

// A built-in main panel at the origin and a monitor to its right, on one Mac.
std::vector<Screen> desk() {
  Screen panel = testing::makeScreen("M", "P", {0, 0, 1512, 982});
  panel.physicalID = "builtin:M";
  panel.primary = true;
  Screen monitor = testing::makeScreen("M", "E", {1512, -98, 2560, 1440});
  monitor.connected = true;
  Screen gone = testing::makeScreen("M", "G", {-1920, 0, 1920, 1080});
  gone.connected = false;
  return {panel, monitor, gone};
}

TEST(ExternalLayoutTest, FingerprintHashesTheSortedLinesOfConnectedScreens) {
  const std::string expected =
      "builtin:M|M/P|true|0.0|0.0|1512.0|982.0\n"
      "edid:M:E|M/E|false|1512.0|-98.0|2560.0|1440.0";
  EXPECT_EQ(ExternalLayout::fingerprint(desk()), platform::crypto::sha256Hex(expected));

  auto reordered = desk();
  std::reverse(reordered.begin(), reordered.end());
  EXPECT_EQ(ExternalLayout::fingerprint(reordered), ExternalLayout::fingerprint(desk()));
  EXPECT_EQ(ExternalLayout::topology(reordered), ExternalLayout::topology(desk()));

  EXPECT_EQ(ExternalLayout::fingerprint({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(ExternalLayout::fingerprint({desk()[2]}), ExternalLayout::fingerprint({}));
}

TEST(ExternalLayoutTest, FingerprintNumbersAreShortestDecimalsWithoutExponent) {
  Screen far = testing::makeScreen("M", "F", {100000, -0.0, 0.25, 1e21});
  EXPECT_EQ(ExternalLayout::fingerprint({far}),
            platform::crypto::sha256Hex("edid:M:F|M/F|false|100000.0|-0.0|0.25|1000000000000000000000.0"));
}

TEST(ExternalLayoutTest, SmallMovesChangeTheFingerprintButNotTheArrangement) {
  const auto before = desk();
  auto disconnectedMoved = before;
  disconnectedMoved[2].frame.x += 300;
  EXPECT_EQ(ExternalLayout::fingerprint(disconnectedMoved), ExternalLayout::fingerprint(before));
  EXPECT_TRUE(ExternalLayout::same(before, disconnectedMoved));

  auto nudged = before;
  nudged[1].frame.x += 0.25;
  EXPECT_NE(ExternalLayout::fingerprint(nudged), ExternalLayout::fingerprint(before));
  EXPECT_TRUE(ExternalLayout::same(before, nudged));

  auto moved = before;
  moved[1].frame.y += 0.75;
  EXPECT_FALSE(ExternalLayout::same(before, moved));
}

TEST(ExternalLayoutTest, SameComparesMainFlagsAndIdentities) {
  const auto before = desk();
  auto mainMoved = before;
  mainMoved[0].primary = false;
  mainMoved[1].primary = true;
  EXPECT_FALSE(ExternalLayout::same(before, mainMoved));

  auto disconnectedMain = before;
  disconnectedMain[2].primary = true;
  EXPECT_FALSE(ExternalLayout::same(before, disconnectedMain));

  auto otherMonitor = before;
  otherMonitor[1].physicalID = "edid:9:9:9";
  EXPECT_FALSE(ExternalLayout::same(before, otherMonitor));

  auto extraConnected = before;
  extraConnected[2].connected = true;
  EXPECT_FALSE(ExternalLayout::same(before, extraConnected));
}

TEST(ExternalLayoutTest, RebasedCarriesTheUsersMoveOntoTheNewObservation) {
  const auto baseline = desk();
  auto draft = baseline;
  draft[1].frame.x += 100;  // the user moved the monitor right
  auto onto = baseline;
  for (Screen& s : onto) s.frame.y += 50;  // the system shifted the whole desk down
  onto.pop_back();                         // and forgot the disconnected monitor

  const auto rebased = ExternalLayout::rebased(draft, baseline, onto);
  ASSERT_EQ(rebased.size(), 2u);
  EXPECT_EQ(rebased[0], onto[0]);
  EXPECT_EQ(rebased[1].frame, (Frame{1612, -48, 2560, 1440}));

  // The monitor now hangs on another Mac: the draft's absolute origin, its new size.
  Screen elsewhere = onto[1];
  elsewhere.device = "N";
  elsewhere.frame = {5000, 5000, 1920, 1080};
  const auto moved = ExternalLayout::rebased(draft, baseline, {elsewhere});
  EXPECT_EQ(moved[0].frame, (Frame{1612, -98, 1920, 1080}));
  EXPECT_EQ(moved[0].device, "N");

  EXPECT_EQ(ExternalLayout::rebased({}, baseline, onto), onto);
  EXPECT_EQ(ExternalLayout::rebased(draft, {}, onto), onto);
  EXPECT_TRUE(ExternalLayout::rebased(draft, baseline, {}).empty());
}

TEST(LayoutAttachmentReferenceTest, NeedsBothMembers) {
  auto reference = json::decode<LayoutAttachmentReference>(R"({"version":7,"screens":[]})");
  ASSERT_TRUE(reference);
  EXPECT_EQ(reference->version, 7);
  EXPECT_EQ(json::encode(*reference), R"({"version":7,"screens":[]})");
  EXPECT_FALSE(json::decode<LayoutAttachmentReference>(R"({"version":1})"));
  EXPECT_FALSE(json::decode<LayoutAttachmentReference>(R"({"screens":[]})"));
}

}  // namespace
}  // namespace tw
