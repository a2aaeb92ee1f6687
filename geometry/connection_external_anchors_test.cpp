#include "geometry/connection_external_anchors.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "model/testing_screens.hpp"

namespace tw {
namespace {

using testing::makeScreen;

constexpr char kBroken[] = "연결 중 외장 위치 기록을 확인할 수 없습니다.";
constexpr char kTooMany[] = "연결 중 외장 위치 기록이 너무 많습니다.";
constexpr char kNoReference[] = "외장 위치의 기준을 확인할 수 없어 자동 복원을 보류했습니다.";

Screen monitor(const std::string& id, Frame frame, const std::string& device = "D") {
  Screen s = makeScreen(device, id, frame);
  s.physicalID = "edid:" + id;
  return s;
}

ConnectionExternalAnchors withEntries(size_t count) {
  ConnectionExternalAnchors record;
  for (size_t i = 0; i < count; ++i) {
    record.entries.push_back({"old:" + std::to_string(i), {double(i), 0, 100, 100}});
  }
  return record;
}

TEST(ConnectionExternalAnchorsTest, CodingKeepsBrokenRecordsForPositionsToRefuse) {
  const ConnectionExternalAnchors fresh;
  EXPECT_TRUE(fresh.positions()->empty());
  EXPECT_EQ(json::encode(fresh), R"({"version":1,"entries":[]})");

  const auto decoded = json::decode<ConnectionExternalAnchors>(
      R"({"version":2,"entries":[{"physicalID":"edid:a","frame":{"x":1,"y":2,"width":3,"height":4}}]})");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->entries[0].frame, (Frame{1, 2, 3, 4}));
  EXPECT_EQ(decoded->positions().error().message, kBroken);

  EXPECT_FALSE(json::decode<ConnectionExternalAnchors>(R"({"version":1})"));
  EXPECT_FALSE(json::decode<ConnectionExternalAnchors>(
      R"({"version":1,"entries":[{"physicalID":"edid:a"}]})"));
  EXPECT_FALSE(json::decode<ConnectionExternalAnchors>(R"({"version":1.5,"entries":[]})"));
}

TEST(ConnectionExternalAnchorsTest, BrokenRecordsFailAndStayUnchanged) {
  const double huge = std::numeric_limits<double>::max();
  struct Case {
    const char* what;
    std::function<void(ConnectionExternalAnchors&)> breakIt;
  };
  const Case cases[] = {
      {"version 2", [](auto& r) { r.version = 2; }},
      {"version 0", [](auto& r) { r.version = 0; }},
      {"129 entries", [](auto& r) { r = withEntries(129); }},
      {"repeated monitor", [](auto& r) { r.entries.push_back(r.entries[0]); }},
      {"empty identifier", [](auto& r) { r.entries[1].physicalID.clear(); }},
      {"zero width", [](auto& r) { r.entries[1].frame.width = 0; }},
      {"negative height", [](auto& r) { r.entries[1].frame.height = -1; }},
      {"far edge beyond doubles", [=](auto& r) { r.entries[1].frame = {huge, 0, huge, 1}; }},
  };
  const std::vector<Screen> screens{monitor("new", {0, 0, 100, 100})};
  for (const Case& c : cases) {
    ConnectionExternalAnchors record = withEntries(2);
    c.breakIt(record);
    const ConnectionExternalAnchors before = record;
    EXPECT_EQ(record.positions().error().message, kBroken) << c.what;
    const auto remembered = record.remember(screens, {});
    ASSERT_FALSE(remembered) << c.what;
    EXPECT_EQ(remembered.error().message, kBroken) << c.what;
    EXPECT_EQ(record, before) << c.what;
  }
  EXPECT_TRUE(withEntries(128).positions());
}

TEST(ConnectionExternalAnchorsTest, RemembersNewTrustedExternalsOnce) {
  Screen builtIn = monitor("panel", {0, 0, 100, 100});
  builtIn.physicalID = "builtin:panel";
  Screen builtInByHardware = monitor("laptop", {0, 0, 100, 100});
  builtInByHardware.hardware = DisplayHardware{.builtIn = true};
  Screen unverified = monitor("unverified", {0, 0, 100, 100});
  unverified.verifiedIdentity = false;
  Screen helperless = monitor("helperless", {0, 0, 100, 100});
  helperless.helperAvailable = false;
  Screen gone = monitor("gone", {0, 0, 100, 100});
  gone.connected = false;
  Screen twinA = monitor("twin-a", {0, 0, 100, 100});
  Screen twinB = monitor("twin-b", {0, 0, 100, 100});
  twinA.physicalID = twinB.physicalID = "edid:twin";
  Screen nameless = monitor("nameless", {0, 0, 100, 100});
  nameless.physicalID.clear();
  const std::vector<Screen> screens{
      monitor("zeta", {2000, 0, 100, 100}), builtIn, builtInByHardware, unverified, helperless,
      gone, twinA, twinB, nameless, monitor("start", {0, 0, 100, 100}),
      monitor("flat", {0, 0, 100, 0}), monitor("alpha", {1000, 0, 100, 100})};
  // The disconnected copy of a monitor does not make it a twin.
  Screen goneTwin = monitor("alpha", {0, 0, 1, 1});
  goneTwin.connected = false;
  std::vector<Screen> observed = screens;
  observed.push_back(goneTwin);

  ConnectionExternalAnchors record;
  ASSERT_TRUE(record.remember(observed, {"||edid:start|D/start"}));
  const std::vector<ConnectionExternalAnchors::Entry> expected{
      {"edid:alpha", {1000, 0, 100, 100}}, {"edid:zeta", {2000, 0, 100, 100}}};
  EXPECT_EQ(record.entries, expected);

  // A second sighting never moves or repeats a remembered monitor.
  std::vector<Screen> later = observed;
  later[0].frame.x = 5000;
  later.push_back(monitor("beta", {3000, 0, 100, 100}));
  ASSERT_TRUE(record.remember(later, {}));
  ASSERT_EQ(record.entries.size(), 4u);
  EXPECT_EQ(record.entries[1], expected[1]);
  EXPECT_EQ(record.entries[2].physicalID, "edid:beta");
  EXPECT_EQ(record.entries[3].physicalID, "edid:start");
}

TEST(ConnectionExternalAnchorsTest, RefusesToGrowPastTheLimit) {
  const std::vector<Screen> two{monitor("a", {0, 0, 100, 100}), monitor("b", {100, 0, 100, 100})};
  ConnectionExternalAnchors record = withEntries(127);
  const auto failed = record.remember(two, {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, kTooMany);
  EXPECT_EQ(record, withEntries(127));
  ASSERT_TRUE(record.remember({two[0]}, {}));
  EXPECT_EQ(record.entries.size(), 128u);
}

TEST(ConnectionExternalAnchorsTest, InSavedSpaceShiftsByTheAnchors) {
  Screen left = monitor("left", {0, 0, 100, 100}, "A");
  Screen right = monitor("right", {100, 0, 100, 100}, "B");
  right.primary = true;
  Screen unplugged = monitor("unplugged", {500, 500, 10, 10});
  unplugged.connected = false;
  unplugged.localFrame = {7, 7, 10, 10};
  const std::vector<Screen> screens{left, right, unplugged};
  const std::set<std::string> original{"edid:left|A/left", "edid:right|B/right"};

  // One anchor saved 100 points right moves everything, unplugged included.
  const auto moved = ConnectionExternalAnchors::inSavedSpace(
      screens, original, {{"edid:left", {100, 0, 100, 100}}}, std::nullopt);
  ASSERT_TRUE(moved);
  EXPECT_EQ((*moved)[1].frame, (Frame{200, 0, 100, 100}));
  EXPECT_EQ((*moved)[2].frame, (Frame{600, 500, 10, 10}));
  EXPECT_EQ((*moved)[2].localFrame, unplugged.localFrame);

  struct Case {
    const char* what;
    double rightX;  // saved x of the right monitor; the left one is saved 100 right
    std::optional<std::string> sourceDevice;
    std::optional<double> expectedShift;
  };
  const Case cases[] = {
      {"half a point apart agree", 200.5, std::nullopt, 100},
      {"two points apart disagree", 202, std::nullopt, std::nullopt},
      {"the source's primary decides", 202, "B", 102},
      {"a source without a primary anchor", 202, "A", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::map<std::string, Frame> saved{{"edid:left", {100, 0, 100, 100}},
                                             {"edid:right", {c.rightX, 0, 100, 100}}};
    const auto result = ConnectionExternalAnchors::inSavedSpace(screens, original, saved, c.sourceDevice);
    if (!c.expectedShift) {
      ASSERT_FALSE(result) << c.what;
      EXPECT_EQ(result.error().message, kNoReference) << c.what;
      continue;
    }
    ASSERT_TRUE(result) << c.what;
    EXPECT_EQ((*result)[0].frame.x, *c.expectedShift) << c.what;
  }
}

TEST(ConnectionExternalAnchorsTest, InSavedSpaceNeedsAUsableAnchor) {
  const Screen m = monitor("m", {0, 0, 100, 100});
  Screen lost = monitor("m", {std::numeric_limits<double>::quiet_NaN(), 0, 100, 100});
  lost.primary = true;
  struct Case {
    const char* what;
    std::vector<Screen> screens;
    std::set<std::string> original;
    std::map<std::string, Frame> saved;
  };
  const Case cases[] = {
      {"not in the starting topology", {m}, {"edid:other|D/other"}, {{"edid:m", {1, 0, 100, 100}}}},
      {"no saved frame", {m}, {"edid:m|D/m"}, {}},
      {"an unusable saved frame", {m}, {"edid:m|D/m"}, {{"edid:m", {1, 0, 0, 100}}}},
      {"a disconnected copy makes it ambiguous", {m, [&] { Screen s = m; s.connected = false; return s; }()},
       {"edid:m|D/m"}, {{"edid:m", {1, 0, 100, 100}}}},
      {"its own frame unknown", {lost}, {"edid:m|D/m"}, {{"edid:m", {1, 0, 100, 100}}}},
  };
  for (const Case& c : cases) {
    const auto result = ConnectionExternalAnchors::inSavedSpace(c.screens, c.original, c.saved, "D");
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().message, kNoReference) << c.what;
  }
}

}  // namespace
}  // namespace tw
