#include "geometry/edge_attachment.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "geometry/connection_group_return.hpp"
#include "model/testing_screens.hpp"

namespace tw {
namespace {

using testing::makeScreen;

TEST(EdgeAttachmentTest, BetweenSnapsAlignedEdgesAndOtherwiseTakesTheOverlapMiddle) {
  const Frame parent = {0, 0, 400, 800};
  const struct {
    const char* what;
    Frame parent;
    Frame child;
    std::optional<EdgeAttachment> expected;
  } cases[] = {
      {"flush right, tops equal", parent, {400, 0, 300, 800}, EdgeAttachment{"right", 0, 0}},
      {"0.4 points lower", parent, {400, 0.375, 300, 800}, EdgeAttachment{"right", 0, 0}},
      {"bottoms aligned", parent, {400, 300, 300, 500}, EdgeAttachment{"right", 1, 1}},
      {"centred", parent, {400, 150, 300, 500}, EdgeAttachment{"right", 0.5, 0.5}},
      {"centres half a point apart", parent, {400, 150.5, 300, 500}, EdgeAttachment{"right", 0.500625, 0.5}},
      {"the overlap middle", parent, {400, 500, 300, 500}, EdgeAttachment{"right", 0.8125, 0.3}},
      {"a child on the top edge", parent, {-100, -300, 200, 300}, EdgeAttachment{"top", 0.125, 0.75}},
      {"apart", parent, {402, 0, 300, 800}, std::nullopt},
      {"touching only at a corner", parent, {400, 800, 300, 800}, std::nullopt},
      {"zero width", parent, {400, 0, 0, 800}, std::nullopt},
      {"not finite", parent, {400, std::numeric_limits<double>::infinity(), 300, 800}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto result = EdgeAttachment::between(c.parent, c.child);
    ASSERT_EQ(result.has_value(), c.expected.has_value()) << c.what;
    if (!result) continue;
    EXPECT_EQ(result->edge, c.expected->edge) << c.what;
    EXPECT_DOUBLE_EQ(result->parentOffset, c.expected->parentOffset) << c.what;
    EXPECT_DOUBLE_EQ(result->childOffset, c.expected->childOffset) << c.what;
  }
}

TEST(EdgeAttachmentTest, PlacingRoundsAlongTheEdgeHalvesAwayFromZero) {
  const struct {
    EdgeAttachment attachment;
    Frame child;
    Frame parent;
    Frame expected;
  } cases[] = {
      {{"top", 0.25, 0.5}, {0, 0, 800, 600}, {100, 100, 1000, 700}, {-50, -500, 800, 600}},
      {{"right", 0.5, 0}, {0, 0, 50, 50}, {0, 0, 100, 101}, {100, 51, 50, 50}},
      {{"left", 0.5, 0}, {0, 0, 50, 50}, {0, -101, 100, 101}, {-50, -51, 50, 50}},
      {{"bottom", 0.5, 0.5}, {0, 0, 1920, 1080}, {0, 0, 1512, 982}, {-204, 982, 1920, 1080}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.attachment.placing(c.child, c.parent), c.expected) << c.attachment.edge;
}

TEST(EdgeAttachmentTest, SlidingOffersPlacesAlongTheEdgeClearOfObstaclesThePlainPlacementLast) {
  const EdgeAttachment middle{"right", 0.5, 0.5};
  auto at = [](double y) { return Frame{100, y, 50, 200}; };
  EXPECT_EQ(middle.sliding({0, 0, 50, 200}, {0, 0, 100, 1000}, {{100, 450, 100, 100}}),
            (std::vector<Frame>{at(250), at(550), at(0), at(800), at(400)}));
  // An obstacle covering the placement leaves the placement last all the same.
  EXPECT_EQ(middle.sliding({0, 0, 50, 200}, {0, 0, 100, 1000}, {{100, 0, 100, 1000}}), (std::vector<Frame>{at(400)}));
  // A parent shorter than the child: the parent stays within the child's span.
  EXPECT_EQ(EdgeAttachment({"right", 0, 0}).sliding({0, 0, 50, 200}, {0, 0, 100, 100}, {}),
            (std::vector<Frame>{at(-100), at(0)}));
  // No whole position keeps the largest overlap: only the plain placement.
  const Frame parent = {0, 0.5, 100, 10.2};
  const EdgeAttachment top{"right", 0, 0};
  EXPECT_EQ(top.sliding({0, 0, 50, 10.5}, parent, {}), (std::vector<Frame>{top.placing({0, 0, 50, 10.5}, parent)}));
}

TEST(EdgeAttachmentTest, LaptopTargetsPreferTheSavedParentThenTheNearestExternal) {
  Screen laptop = makeScreen("D", "L", {0, 600, 100, 100});
  laptop.physicalID = "builtin:L";
  const Screen e1 = makeScreen("D", "E1", {300, 0, 300, 200});
  const Screen e0 = makeScreen("D", "E0", {300, 400, 300, 200});
  Screen spare = makeScreen("D", "S", {0, 900, 100, 100});
  spare.physicalID = "builtin:S";
  Screen unsaved = makeScreen("D", "U", {0, 1200, 100, 100});
  const std::vector<Screen> screens = {laptop, e1, e0, spare, unsaved};
  const std::map<std::string, Frame> saved = {{"builtin:L", {300, 200, 100, 100}},
                                              {"edid:D:E1", {300, 0, 300, 200}},
                                              {"edid:G", {400, 200, 300, 200}},
                                              {"builtin:S", {5000, 5000, 10, 10}}};
  const std::set<std::string> movable = {"D/L", "D/S", "D/U"};

  const auto targets = EdgeAttachment::laptopTargets(screens, saved, movable);
  ASSERT_EQ(targets.size(), 2u) << "every movable screen with a saved frame, and no other";
  EXPECT_EQ(targets.at("D/S"), std::vector<Frame>{}) << "no saved neighbour to attach to";

  // Below E1 where it is saved (rank 0); then left of the monitor "edid:G",
  // which is gone, against each unmoved external, equally far: E0 by id first.
  const auto belowE1 = *EdgeAttachment::between(saved.at("edid:D:E1"), saved.at("builtin:L"));
  const auto leftOfG = *EdgeAttachment::between(saved.at("edid:G"), saved.at("builtin:L"));
  std::vector<Frame> expected = belowE1.sliding(laptop.frame, e1.frame, {e0.frame});
  for (const auto& f : leftOfG.sliding(laptop.frame, e0.frame, {e1.frame})) expected.push_back(f);
  for (const auto& f : leftOfG.sliding(laptop.frame, e1.frame, {e0.frame})) expected.push_back(f);
  EXPECT_EQ(targets.at("D/L"), expected);
}

TEST(EdgeAttachmentTest, BuiltInPanelsByHardwareOrName) {
  auto screenNamed = [](const std::string& name, const std::string& physicalID) {
    Screen s = makeScreen("D", "1", {0, 0, 100, 100});
    s.name = name;
    s.physicalID = physicalID;
    return s;
  };
  Screen externalByHardware = screenNamed("Color LCD", "edid:1");
  externalByHardware.hardware = DisplayHardware{};
  externalByHardware.hardware->builtIn = false;
  const struct {
    const char* what;
    Screen screen;
    bool builtIn;
  } cases[] = {
      {"named \"Color LCD\"", screenNamed("Color LCD", "edid:1"), true},
      {"named in Korean", screenNamed("내장 Retina 디스플레이", "edid:1"), true},
      {"a built-in identity", screenNamed("Studio Display", "builtin:D"), true},
      {"hardware says external", externalByHardware, false},
      {"a name with a trailing space", screenNamed("Color LCD ", "edid:1"), false},
      {"an external monitor", screenNamed("Studio Display", "edid:1"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(ConnectionGroupReturn::builtIn(c.screen), c.builtIn) << c.what;
}

}  // namespace
}  // namespace tw
