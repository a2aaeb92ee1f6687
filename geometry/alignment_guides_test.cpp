#include "geometry/alignment_guides.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "model/testing_screens.hpp"

namespace tw {
namespace {

using testing::makeScreen;

const Screen kResting = makeScreen("D", "R", {0, 0, 1920, 1080});

std::vector<Screen> dragged(Frame frame, std::vector<Screen> others = {kResting}) {
  others.insert(others.begin(), makeScreen("D", "M", frame));
  return others;
}

std::vector<std::string> ids(const std::vector<AlignmentGuide>& guides) {
  std::vector<std::string> out;
  for (const auto& g : guides) out.push_back(g.id);
  return out;
}

// "id" for a matching guide, "id!" for an exact one.
std::vector<std::string> flagged(const std::vector<AlignmentGuide>& guides) {
  std::vector<std::string> out;
  for (const auto& g : guides) {
    if (g.matching) out.push_back(g.id + (g.exact ? "!" : ""));
  }
  return out;
}

TEST(AlignmentGuidesTest, FreeModeShowsCentresAndMatchingEdges) {
  const auto guides = AlignmentGuides::make(dragged({3, 1000, 800, 600}), {"D/M"}, 1, false);
  EXPECT_EQ(ids(guides), (std::vector<std::string>{
                             "D/M/vertical/center", "D/M/horizontal/center", "D/M/vertical/min",
                             "D/R/vertical/center", "D/R/horizontal/center", "D/R/vertical/min"}));
  EXPECT_EQ(flagged(guides), (std::vector<std::string>{"D/M/vertical/min", "D/R/vertical/min"}));
  const AlignmentGuide expected{"D/M/vertical/min", "D/M", AlignmentGuide::Axis::vertical,
                                AlignmentGuide::Kind::edge, 3, 1000, 1600, true, false};
  EXPECT_EQ(guides[2], expected);
  const AlignmentGuide centre{"D/R/horizontal/center", "D/R", AlignmentGuide::Axis::horizontal,
                              AlignmentGuide::Kind::center, 540, 0, 1920, false, false};
  EXPECT_EQ(guides[4], centre);
}

TEST(AlignmentGuidesTest, FreeModeReachFollowsTheScale) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double scale;
    double offset;  // of the dragged left edge from the resting one
    bool matches;
    bool exact;
  };
  const Case cases[] = {
      {1, 5, true, false},       {1, 5.1, false, false},    {2, 2.5, true, false},
      {2, 2.6, false, false},    {0.5, 10, true, false},    {0, 5, true, false},
      {0, 5.1, false, false},    {-2, 5, true, false},      {nan, 5, true, false},
      {1, 0.005, true, true},    {1e6, 0.01, true, true},   {1e6, 0.02, false, false},
  };
  for (const Case& c : cases) {
    const auto guides =
        AlignmentGuides::make(dragged({c.offset, 1000, 800, 600}), {"D/M"}, c.scale, false);
    const std::string at = std::to_string(c.scale) + " " + std::to_string(c.offset);
    ASSERT_GE(guides.size(), 3u) << at;
    EXPECT_EQ(guides[2].id == "D/M/vertical/min" && guides[2].matching, c.matches) << at;
    EXPECT_EQ(guides[2].exact, c.exact) << at;
  }
}

TEST(AlignmentGuidesTest, NoDraggedScreenGivesNothing) {
  for (bool contactOnly : {false, true}) {
    EXPECT_TRUE(AlignmentGuides::make({kResting}, {"D/X"}, 1, contactOnly).empty());
    EXPECT_TRUE(AlignmentGuides::make({}, {"D/R"}, 1, contactOnly).empty());
  }
}

TEST(AlignmentGuidesTest, FreeModePairsAnyLinesOnAnAxis) {
  // The dragged left edge on the resting right edge, not touching.
  const auto guides = AlignmentGuides::make(dragged({1920, 2000, 800, 600}), {"D/M"}, 1, false);
  EXPECT_EQ(flagged(guides), (std::vector<std::string>{"D/M/vertical/min!", "D/R/vertical/max!"}));
}

TEST(AlignmentGuidesTest, ContactModeMarksOnlyWhatTheSnapLinesUp) {
  // Above the dragged screen at x 1920, one point clear of its top.
  const Screen above = makeScreen("D", "A", {1920, -100, 800, 101});
  // Level with the resting screen's top but touching nothing.
  const Screen far = makeScreen("D", "F", {5000, 0, 100, 100});
  // Left of the resting screen: its right edge is where the snap takes the
  // dragged screen's left edge when that sits below both.
  const Screen leftOf = makeScreen("D", "L", {-1000, 0, 1000, 1080});
  struct Case {
    const char* what;
    std::vector<Screen> screens;
    double scale;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"side by side, tops flush; left on right never pairs",
       dragged({1920, 0, 800, 600}), 1, {"D/M/horizontal/min!", "D/R/horizontal/min!"}},
      {"side by side, tops two apart", dragged({1920, 2, 800, 600}), 1,
       {"D/M/horizontal/min", "D/R/horizontal/min"}},
      {"the tolerance shrinks with the scale", dragged({1920, 2, 800, 600}), 2, {}},
      {"stacked, left edges three apart", dragged({3, 1080, 800, 600}), 1,
       {"D/M/vertical/min", "D/R/vertical/min"}},
      {"a line the snap reaches on a screen not touched", dragged({1920, 2, 800, 600}, {kResting, far}),
       1, {"D/M/horizontal/min", "D/R/horizontal/min"}},
      {"a min edge never pairs with a max edge", dragged({-2, 1080, 800, 600}, {kResting, leftOf}),
       1, {"D/M/vertical/min", "D/R/vertical/min"}},
      {"touching nothing", dragged({1921, 2, 800, 600}), 1, {}},
      {"the only snap would overlap a resting screen",
       dragged({1920, 2, 800, 600}, {kResting, above}), 1, {}},
  };
  for (const Case& c : cases) {
    const auto guides = AlignmentGuides::make(c.screens, {"D/M"}, c.scale, true);
    EXPECT_EQ(guides.size(), 6 * c.screens.size()) << c.what;
    EXPECT_EQ(flagged(guides), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace tw
