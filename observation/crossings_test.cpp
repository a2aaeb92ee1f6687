#include "observation/crossings.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "model/testing_screens.hpp"

namespace tw::WorldLayout {
namespace {

using testing::makeScreen;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Endpoint end(const std::string& device, const std::string& display, const std::string& edge, double offset) {
  return {device, display, {edge, offset}};
}

// Two 1000-point squares of two Macs sharing A's whole right edge.
const std::vector<Screen> kSideBySide = {makeScreen("A", "A1", {0, 0, 1000, 1000}),
                                         makeScreen("B", "B1", {1000, 0, 1000, 1000})};

TEST(CrossingsTest, LinksGiveOneTextPerContactWhateverTheOrder) {
  const Crossing ab = {end("A", "A1", "right", 0.5), end("B", "B1", "left", 0.25)};
  const Crossing ba = {ab[1], ab[0]};
  const Crossing cd = {end("C", "C1", "top", 0), end("D", "D1", "bottom", 1)};
  const struct {
    const char* what;
    std::vector<Crossing> input;
    std::vector<std::string> expected;
  } cases[] = {
      {"offsets in 65535ths, halves away from zero", {ab}, {"A/A1/right/32768=B/B1/left/16384"}},
      {"ends swapped", {ba}, {"A/A1/right/32768=B/B1/left/16384"}},
      {"offsets differ", {{end("A", "A1", "right", 0.5), end("B", "B1", "left", 0.75)}},
       {"A/A1/right/32768=B/B1/left/49151"}},
      {"links sorted", {cd, ba}, {"A/A1/right/32768=B/B1/left/16384", "C/C1/top/0=D/D1/bottom/65535"}},
      {"a rounded negative zero is 0", {{end("A", "A1", "left", -1e-9)}}, {"A/A1/left/0"}},
      {"malformed links keep whatever endpoints they hold",
       {{}, {ab[1], ab[0], end("A", "A2", "top", 0)}},
       {"", "A/A1/right/32768=A/A2/top/0=B/B1/left/16384"}},
  };
  for (const auto& c : cases) EXPECT_EQ(links(c.input), c.expected) << c.what;
}

TEST(CrossingsTest, CrossingFitsGeometryOnlyOnTheSharedStretch) {
  std::vector<Screen> lowered = kSideBySide;
  lowered[1].frame.y = 500;  // shares A's right edge from 500 to 1000
  std::vector<Screen> apart = kSideBySide;
  apart[1].frame.x = 1002;

  const struct {
    const char* what;
    Crossing crossing;
    std::vector<Screen> geometry;
    bool expected;
  } cases[] = {
      {"both ends at the middle", {end("A", "A1", "right", 0.5), end("B", "B1", "left", 0.5)}, kSideBySide, true},
      {"7 points apart (at most 12)", {end("A", "A1", "right", 0.5), end("B", "B1", "left", 0.507)}, kSideBySide,
       true},
      {"20 points apart", {end("A", "A1", "right", 0.5), end("B", "B1", "left", 0.52)}, kSideBySide, false},
      {"offset beyond the edge", {end("A", "A1", "right", 1.02), end("B", "B1", "left", 1)}, kSideBySide, false},
      {"offset not a number", {end("A", "A1", "right", kNaN), end("B", "B1", "left", 0.5)}, kSideBySide, false},
      {"three endpoints",
       {end("A", "A1", "right", 0.5), end("B", "B1", "left", 0.5), end("B", "B1", "left", 0.5)},
       kSideBySide,
       false},
      {"edge other than the contact's", {end("A", "A1", "left", 0.5), end("B", "B1", "right", 0.5)}, kSideBySide,
       false},
      {"display missing from the geometry", {end("A", "A1", "right", 0.5), end("B", "B2", "left", 0.5)},
       kSideBySide, false},
      {"screens 2 points apart", {end("A", "A1", "right", 0.5), end("B", "B1", "left", 0.5)}, apart, false},
      {"on the shared stretch", {end("A", "A1", "right", 0.75), end("B", "B1", "left", 0.25)}, lowered, true},
      {"A's end outside the shared stretch", {end("A", "A1", "right", 0.25), end("B", "B1", "left", 0)}, lowered,
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(crossingFitsGeometry(c.crossing, c.geometry), c.expected) << c.what;
}

TEST(CrossingsTest, CornerCrossingJoinsTouchingCornersThroughEdgeEnds) {
  const Screen a = makeScreen("A", "A1", {0, 0, 100, 100});
  auto withB = [&](double x, double y, const std::string& device = "B") {
    return std::vector<Screen>{a, makeScreen(device, "B1", {x, y, 100, 100})};
  };
  const Crossing corner = {end("A", "A1", "right", 1), end("B", "B1", "left", 0)};

  const struct {
    const char* what;
    Crossing crossing;
    std::vector<Screen> geometry;
    bool expected;
  } cases[] = {
      {"corners touch", corner, withB(100, 100), true},
      {"corners 2^-7 apart", corner, withB(100.0078125, 100), true},
      {"corners 2^-6 apart", corner, withB(100.015625, 100), false},
      {"corners 1 point apart", corner, withB(101, 100), false},
      {"offset not an edge end", {end("A", "A1", "right", 0.999), end("B", "B1", "left", 0)}, withB(100, 100),
       false},
      {"edges not opposite", {end("A", "A1", "right", 1), end("B", "B1", "top", 0)}, withB(100, 100), false},
      {"screens in edge contact", {end("A", "A1", "right", 1), end("B", "B1", "left", 1)}, withB(100, 0), false},
      {"one device", {end("A", "A1", "right", 1), end("A", "B1", "left", 0)}, withB(100, 100, "A"), false},
      {"display missing", corner, {a}, false},
      {"three endpoints", {corner[0], corner[1], corner[1]}, withB(100, 100), false},
  };
  for (const auto& c : cases) EXPECT_EQ(isCornerCrossing(c.crossing, c.geometry), c.expected) << c.what;
}

TEST(CrossingsTest, SameCrossingsComparesContactsNotOffsets) {
  // A has two displays stacked; B's tall display touches both.
  const std::vector<Screen> geometry = {makeScreen("A", "A1", {0, 0, 1000, 500}),
                                        makeScreen("A", "A2", {0, 500, 1000, 500}),
                                        makeScreen("B", "B1", {1000, 0, 1000, 1000})};
  const Crossing upper = {end("A", "A1", "right", 0.5), end("B", "B1", "left", 0.25)};
  const Crossing upperMoved = {end("A", "A1", "right", 0.25), end("B", "B1", "left", 0.125)};
  const Crossing upperReversed = {upper[1], upper[0]};
  const Crossing lower = {end("A", "A2", "right", 0.5), end("B", "B1", "left", 0.75)};
  const Crossing unfit = {end("A", "A1", "right", 0.5), end("B", "B1", "left", 0.9)};

  const struct {
    const char* what;
    std::vector<Crossing> a, b;
    std::optional<std::vector<Screen>> geometry;
    bool expected;
  } cases[] = {
      {"both empty, no geometry", {}, {}, std::nullopt, true},
      {"one each, no geometry", {upper}, {upper}, std::nullopt, false},
      {"different counts", {upper}, {upper, lower}, geometry, false},
      {"offsets differ", {upper, lower}, {lower, upperMoved}, geometry, true},
      {"ends swapped", {upper}, {upperReversed}, geometry, true},
      {"another display", {upper}, {lower}, geometry, false},
      {"a crossing that does not fit", {upper}, {unfit}, geometry, false},
      {"a repeat leaves the other list's crossing unmatched", {upper, upper}, {upper, lower}, geometry, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sameCrossings(c.a, c.b, c.geometry), c.expected) << c.what;
    EXPECT_EQ(sameCrossings(c.b, c.a, c.geometry), c.expected) << c.what << " (swapped)";
  }
  // The texts tell moved offsets apart where the comparison does not.
  EXPECT_NE(links({upper}), links({upperMoved}));
}

}  // namespace
}  // namespace tw::WorldLayout
