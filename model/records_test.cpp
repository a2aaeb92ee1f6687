#include <gtest/gtest.h>

#include "model/anchor.hpp"
#include "model/frame.hpp"
#include "model/live_edge_region.hpp"
#include "model/origin.hpp"
#include "model/screen.hpp"

namespace tw {
namespace {

const char* kScreen =
    R"({"device":"A","uuid":"U","physicalID":"edid:1:2:3","name":"n","macName":"m",)"
    R"("frame":{"x":0,"y":0,"width":100,"height":100},)"
    R"("localFrame":{"x":0,"y":0,"width":100,"height":100},)"
    R"("primary":true,"verifiedIdentity":true,"helperAvailable":true,"zz":1})";

TEST(FrameTest, IntersectsNeedsMoreThanOnePointOfOverlap) {
  const Frame a{0, 0, 100, 100};
  EXPECT_FALSE(a.intersects({99, 0, 100, 100}));
  EXPECT_TRUE(a.intersects({98.5, 0, 100, 100}));
  EXPECT_FALSE(a.intersects({100, 0, 100, 100}));
  EXPECT_TRUE(Frame({98.5, 0, 100, 100}).intersects(a));
  EXPECT_EQ(Frame({1, 2, 3, 4}).offset(10, -5), Frame({11, -3, 3, 4}));
}

TEST(ScreenTest, DecodesIgnoringUnknownMembersAndReencodesInOrder) {
  auto screen = json::decode<Screen>(kScreen);
  ASSERT_TRUE(screen) << screen.error();
  EXPECT_EQ(screen->id(), "A/U");
  EXPECT_TRUE(screen->isConnected());
  auto encoded = json::Json::parse(json::encode(*screen));
  std::vector<std::string> keys;
  for (auto it = encoded.begin(); it != encoded.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"device", "uuid", "physicalID", "name", "macName", "frame",
                                            "localFrame", "primary", "verifiedIdentity",
                                            "helperAvailable"}));
}

TEST(ScreenTest, RefusesMissingOrMistypedMembers) {
  const auto base = json::Json::parse(kScreen);
  struct Case {
    const char* what;
    json::Json patch;
    bool erasePrimary;
  };
  const Case cases[] = {
      {"no primary", {}, true},
      {"primary as number", {{"primary", 1}}, false},
      {"number above UInt32", {{"number", 4294967296ULL}}, false},
      {"number not integral", {{"number", 1.5}}, false},
      {"number negative", {{"number", -1}}, false},
      {"null required", {{"uuid", nullptr}}, false},
      {"frame member missing", {{"frame", {{"x", 0}, {"y", 0}, {"width", 1}}}}, false},
  };
  for (const auto& c : cases) {
    auto j = base;
    if (c.erasePrimary) j.erase("primary");
    if (!c.patch.is_null()) j.update(c.patch);
    EXPECT_FALSE(json::decodeValue<Screen>(j)) << c.what;
  }
  auto j = base;
  j.update(json::Json{{"number", 4294967295ULL}, {"connected", false}, {"rotationDegrees", 0}});
  auto screen = json::decodeValue<Screen>(j);
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->number, 4294967295u);
  EXPECT_FALSE(screen->isConnected());
  Screen other = *screen;
  other.rotationDegrees.reset();
  EXPECT_NE(*screen, other);
}

TEST(ScreenTest, IdJoinsDeviceAndUuid) {
  Screen s;
  s.uuid = "B";
  EXPECT_EQ(s.id(), "/B");
  s.device = "A";
  EXPECT_EQ(s.id(), "A/B");
}

TEST(OriginTest, CoordinatesMustFitInt32) {
  EXPECT_FALSE(json::decode<Origin>(R"({"uuid":"u","x":2147483648,"y":0})"));
  auto low = json::decode<Origin>(R"({"uuid":"u","x":-2147483648,"y":0})");
  ASSERT_TRUE(low);
  EXPECT_EQ(low->x, INT32_MIN);
  EXPECT_TRUE(json::decode<Origin>(R"({"uuid":"u","x":3.0,"y":0})"));
}

TEST(AnchorTest, PointsOnEachEdge) {
  const Frame f{10, 20, 100, 50};
  EXPECT_EQ(Anchor({"left", 0.5}).point(f), (Point{10, 45}));
  EXPECT_EQ(Anchor({"right", 0}).point(f), (Point{110, 20}));
  EXPECT_EQ(Anchor({"top", 0.25}).point(f), (Point{35, 20}));
  EXPECT_EQ(Anchor({"bottom", 1}).point(f), (Point{110, 70}));
  EXPECT_FALSE(Anchor({"middle", 0}).point(f));
}

TEST(LiveEdgeRegionTest, KeepsRectAsGivenAndComparesLists) {
  auto a = json::decode<LiveEdgeRegion>(
      R"({"id":{"device":"d","display":"u"},"edge":"left","rect":[1,2,3]})");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->rect.size(), 3u);
  LiveEdgeRegion b = *a;
  b.rect.push_back(4);
  EXPECT_NE(*a, b);
}

TEST(JsonCodingTest, NonFiniteDoublesDoNotEncode) {
  Frame f{std::nan(""), 0, 1, 1};
  EXPECT_THROW(json::encode(f), json::EncodeError);
}

}  // namespace
}  // namespace tw
