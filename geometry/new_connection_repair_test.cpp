#include "geometry/new_connection_repair.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "geometry/arrangement_validation.hpp"
#include "geometry/external_layout.hpp"
#include "model/testing_screens.hpp"

namespace tw::ApplyLayout {
namespace {

using testing::makeScreen;

constexpr char kUnreadableObservedPosition[] = "연결 중 외장 위치 기록을 확인할 수 없습니다.";
constexpr char kReturningGroupHeld[] = "돌아온 화면의 기존 접촉 관계를 유지할 수 없어 자동 복원을 보류했습니다.";
constexpr char kContactsUnverifiable[] = "현재 접촉 관계를 확인할 수 없어 자동 복원을 보류했습니다.";
constexpr char kReflowHeld[] = "기존 접촉 관계를 유지할 수 없어 자동 복원을 보류했습니다.";
constexpr char kNoEdgeForNewScreen[] = "기존 모니터의 접촉을 유지하며 새 화면을 붙일 빈 변을 찾지 못했습니다.";
constexpr char kExternalWouldMove[] = "외장 모니터 위치를 유지할 수 없어 자동 복원을 보류했습니다.";

Screen repairScreen(const std::string& device, const std::string& uuid, const std::string& physicalID, Frame frame,
                    bool helper = true) {
  Screen s = makeScreen(device, uuid, frame);
  s.physicalID = physicalID;
  s.helperAvailable = helper;
  return s;
}

std::string connectionKey(const Screen& s) { return s.physicalID + "|" + s.id(); }

// Everything the repair is given, with the fields the tests change.
struct Reconnection {
  std::vector<Screen> screens;
  std::set<std::string> original;
  std::map<std::string, Frame> savedPositions;
  std::map<std::string, Screen> savedScreens;
  std::optional<std::map<std::string, Frame>> attachmentPositions;
  std::map<std::string, Frame> observedExternalPositions;
  bool requireExternalReflow = false;
  std::vector<Screen> connectionReference;

  Expected<std::optional<std::vector<Screen>>, QuorvaneError> repair() const {
    return repairNewConnections(screens, original, savedPositions, savedScreens, attachmentPositions,
                                observedExternalPositions, requireExternalReflow, connectionReference);
  }
};

std::vector<Screen> withFrame(std::vector<Screen> screens, size_t index, Frame frame) {
  screens[index].frame = frame;
  return screens;
}

// Mac P's panel B with monitor E to its right, both there before; Mac Q's new
// monitor X below B. E was saved left of B, with another size.
Reconnection monitorSavedElsewhere() {
  Reconnection r;
  Screen b = repairScreen("P", "B", "builtin:P", {0, 0, 1000, 1000});
  b.primary = true;
  r.screens = {b, repairScreen("P", "E", "edid:E", {1000, 0, 800, 600}),
               repairScreen("Q", "X", "edid:X", {0, 1000, 500, 500})};
  r.original = {connectionKey(r.screens[0]), connectionKey(r.screens[1])};
  r.savedPositions = {{"edid:E", {-800, 0, 900, 650}}};
  return r;
}

TEST(NewConnectionRepairTest, NothingToRepair) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* what;
    std::function<void(Reconnection&)> change;
  } cases[] = {
      {"every screen there before", [](Reconnection& r) { r.original.insert(connectionKey(r.screens[2])); }},
      {"no screen there before", [](Reconnection& r) { r.original.clear(); }},
      {"the old keys under other screen keys",
       [](Reconnection& r) { r.original = {"builtin:P|P/B2", "edid:E|P/E2"}; }},
      {"a disconnected screen", [](Reconnection& r) { r.screens[2].connected = false; }},
      {"two screens with one id", [](Reconnection& r) { r.screens[2].device = "P", r.screens[2].uuid = "E"; }},
      {"a position that is not a number", [nan](Reconnection& r) { r.screens[2].frame.x = nan; }},
      {"an infinite width",
       [](Reconnection& r) { r.screens[2].frame.width = std::numeric_limits<double>::infinity(); }},
      {"a height of 0", [](Reconnection& r) { r.screens[2].frame.height = 0; }},
      {"a negative width", [](Reconnection& r) { r.screens[2].frame.width = -500; }},
      {"no screens", [](Reconnection& r) { r.screens.clear(); }},
  };
  ASSERT_TRUE(monitorSavedElsewhere().repair().hasValue());
  ASSERT_NE(*monitorSavedElsewhere().repair(), std::nullopt) << "the unchanged fixture has something to repair";
  for (const auto& c : cases) {
    Reconnection r = monitorSavedElsewhere();
    c.change(r);
    const auto repaired = r.repair();
    ASSERT_TRUE(repaired.hasValue()) << c.what;
    EXPECT_EQ(*repaired, std::nullopt) << c.what;
  }
}

TEST(NewConnectionRepairTest, ServedMonitorGoesWhereLastObservedElseWhereSaved) {
  const Reconnection base = monitorSavedElsewhere();
  const struct {
    const char* what;
    std::map<std::string, Frame> observed;
    Frame expected;
  } cases[] = {
      {"no observed positions: the saved origin", {}, {-800, 0, 800, 600}},
      {"observed elsewhere, with another size", {{"edid:E", {0, -600, 1000, 700}}}, {0, -600, 800, 600}},
      {"only other monitors observed: the saved origin", {{"edid:gone", {0, -600, 800, 600}}}, {-800, 0, 800, 600}},
  };
  for (const auto& c : cases) {
    Reconnection r = base;
    r.observedExternalPositions = c.observed;
    const auto repaired = r.repair();
    ASSERT_TRUE(repaired.hasValue()) << c.what;
    EXPECT_EQ(*repaired, withFrame(base.screens, 1, c.expected)) << c.what << "; sizes stay as observed";
  }

  for (const Frame unreadable : {Frame{0, -600, 0, 600}, Frame{std::nan(""), -600, 800, 600}}) {
    Reconnection r = base;
    r.observedExternalPositions = {{"edid:E", unreadable}};
    const auto repaired = r.repair();
    ASSERT_FALSE(repaired.hasValue());
    EXPECT_EQ(repaired.error().message, kUnreadableObservedPosition);
  }
}

// Helper Mac P's monitor M, observed where it stands, with a new monitor N
// below it; helperless Mac H's single panel L, as tall as M, saved right of
// M at M's saved place, now shown left of M.
Reconnection helperlessPanelReturning() {
  Reconnection r;
  const Screen m = repairScreen("P", "M", "edid:M", {0, 200, 1000, 1000});
  const Screen n = repairScreen("P", "N", "edid:N", {0, 1200, 500, 500});
  const Screen l = repairScreen("H", "L", "builtin:H", {-500, 0, 500, 1000}, false);
  r.screens = {m, n, l};
  r.original = {connectionKey(m), connectionKey(l)};
  r.savedPositions = {{"edid:M", {0, 0, 1000, 1000}}, {"builtin:H", {1000, 0, 500, 1000}}};
  r.savedScreens = {{"builtin:H", l}};
  r.observedExternalPositions = {{"edid:M", m.frame}};
  return r;
}

TEST(NewConnectionRepairTest, HelperlessPanelReturningAsRememberedGoesBackAndMoves) {
  // Back to its saved origin, then along with M: it may move.
  const Reconnection base = helperlessPanelReturning();
  const auto expected = withFrame(base.screens, 2, {1000, 200, 500, 1000});
  auto repaired = base.repair();
  ASSERT_TRUE(repaired.hasValue());
  EXPECT_EQ(*repaired, expected);

  // Built in by its name alone.
  Reconnection named = base;
  named.screens[2].physicalID = "edid:H:L";
  named.screens[2].name = "Color LCD";
  named.savedScreens = {{"edid:H:L", named.screens[2]}};
  named.savedPositions = {{"edid:M", {0, 0, 1000, 1000}}, {"edid:H:L", {1000, 0, 500, 1000}}};
  named.original = {connectionKey(named.screens[0]), connectionKey(named.screens[2])};
  repaired = named.repair();
  ASSERT_TRUE(repaired.hasValue());
  ASSERT_TRUE(repaired->has_value());
  EXPECT_EQ((**repaired)[2].frame, (Frame{1000, 200, 500, 1000}));

  // Otherwise a helperless screen stays where macOS shows it.
  const struct {
    const char* what;
    std::function<void(Reconnection&)> change;
  } stays[] = {
      {"it had a helper when saved", [](Reconnection& r) { r.savedScreens["builtin:H"].helperAvailable = true; }},
      {"saved on another screen key", [](Reconnection& r) { r.savedScreens["builtin:H"].uuid = "L2"; }},
      {"no saved record", [](Reconnection& r) { r.savedScreens.clear(); }},
      {"no saved position", [](Reconnection& r) { r.savedPositions.erase("builtin:H"); }},
      {"not there before", [](Reconnection& r) { r.original.erase(connectionKey(r.screens[2])); }},
      {"not built in",
       [](Reconnection& r) {
         r.screens[2].physicalID = r.savedScreens["builtin:H"].physicalID = "edid:H:L";
         r.original = {connectionKey(r.screens[0]), connectionKey(r.screens[2])};
         r.savedPositions = {{"edid:M", {0, 0, 1000, 1000}}, {"edid:H:L", {1000, 0, 500, 1000}}};
         r.savedScreens = {{"edid:H:L", r.screens[2]}};
       }},
  };
  for (const auto& c : stays) {
    Reconnection r = base;
    c.change(r);
    repaired = r.repair();
    ASSERT_TRUE(repaired.hasValue()) << c.what;
    EXPECT_EQ(*repaired, std::nullopt) << c.what;
  }

  // A second screen on the Mac: both keep their places.
  Reconnection two = base;
  two.screens.push_back(repairScreen("H", "K", "edid:K", {-500, -300, 500, 300}, false));
  repaired = two.repair();
  ASSERT_TRUE(repaired.hasValue());
  EXPECT_EQ(*repaired, std::nullopt);
}

// Mac M (helper) with panel m1 and monitor E, which came back from
// helperless Mac H; H's monitor K and panel L still stand where they stood
// against E, which the reference remembers on H.
Reconnection returningGroup() {
  auto screen = [](const std::string& device, const std::string& uuid, const std::string& physicalID, Frame frame,
                   Frame local, bool helper) {
    Screen s = repairScreen(device, uuid, physicalID, frame, helper);
    s.localFrame = local;
    return s;
  };
  Reconnection r;
  Screen m1 = screen("M", "m1", "builtin:M", {0, 0, 1000, 1000}, {0, 0, 1000, 1000}, true);
  m1.primary = true;
  const Screen e = screen("H", "e", "edid:E", {1000, 0, 500, 500}, {0, 0, 500, 500}, false);
  const Screen k = screen("H", "k", "edid:K", {1500, 0, 500, 500}, {500, 0, 500, 500}, false);
  const Screen l = screen("H", "l", "builtin:H", {1500, 500, 500, 300}, {500, 500, 500, 300}, false);
  const Screen e2 = screen("M", "e2", "edid:E", {0, 1000, 500, 500}, {0, 1000, 500, 500}, true);
  r.connectionReference = {m1, e, k, l};
  r.original = ExternalLayout::topology(r.connectionReference);
  r.screens = {m1, e2, withFrame({k}, 0, {1000, 0, 500, 500})[0], withFrame({l}, 0, {1000, 500, 500, 300})[0]};
  return r;
}

TEST(NewConnectionRepairTest, ReturningGroupTakesItsFormerPlace) {
  const Reconnection base = returningGroup();
  std::vector<Screen> expected = base.screens;
  expected[2].frame = {500, 1000, 500, 500};
  expected[3].frame = {500, 1500, 500, 300};
  auto repaired = base.repair();
  ASSERT_TRUE(repaired.hasValue());
  EXPECT_EQ(*repaired, expected);

  // Already there: nothing to do, unless an answer is asked for anyway.
  Reconnection there = base;
  there.screens = expected;
  repaired = there.repair();
  ASSERT_TRUE(repaired.hasValue());
  EXPECT_EQ(*repaired, std::nullopt);
  there.requireExternalReflow = true;
  repaired = there.repair();
  ASSERT_TRUE(repaired.hasValue());
  EXPECT_EQ(*repaired, expected);

  // Mac Q's monitor hangs on K where K now stands: once the group returns,
  // no screen that may move can bring Q back.
  Reconnection stranded = base;
  stranded.screens.push_back(repairScreen("Q", "z", "edid:Z", {1500, 0, 500, 500}));
  repaired = stranded.repair();
  ASSERT_FALSE(repaired.hasValue());
  EXPECT_EQ(repaired.error().message, kReturningGroupHeld);
}

// Helper Mac P: monitor T and panel B. Helperless laptop H: panel L and
// monitor R, which was saved on P left of T, 200 points right of where it
// came back on H.
Reconnection leftBehindMonitor() {
  Reconnection r;
  const Screen t = repairScreen("P", "T", "edid:T", {1000, 0, 1000, 1000});
  const Screen b = repairScreen("P", "B", "builtin:P", {800, 600, 200, 200});
  const Screen rNow = repairScreen("H", "R", "edid:R", {0, 0, 800, 600}, false);
  const Screen l = repairScreen("H", "L", "builtin:H", {0, 600, 800, 500}, false);
  const Screen rSaved = repairScreen("P", "R", "edid:R", {200, 0, 800, 600});
  r.screens = {t, b, rNow, l};
  r.original = ExternalLayout::topology({t, l, rSaved});
  r.savedPositions = {{"edid:T", t.frame}, {"edid:R", rSaved.frame}};
  r.savedScreens = {{"edid:R", rSaved}, {"builtin:H", l}};
  return r;
}

TEST(NewConnectionRepairTest, ExternalReflow) {
  // H moves as a whole to put R back against T; B makes way.
  auto repaired = leftBehindMonitor().repair();
  ASSERT_TRUE(repaired.hasValue());
  ASSERT_TRUE(repaired->has_value());
  const std::vector<Screen>& reflowed = **repaired;
  EXPECT_EQ(reflowed[0].frame, (Frame{1000, 0, 1000, 1000}));
  EXPECT_EQ(reflowed[2].frame, (Frame{200, 0, 800, 600}));
  EXPECT_EQ(reflowed[3].frame, (Frame{200, 600, 800, 500}));
  EXPECT_TRUE(validate(reflowed).hasValue());

  // Mac Q's monitor touched only L where L stood.
  Reconnection stranded = leftBehindMonitor();
  stranded.screens.push_back(repairScreen("Q", "Z", "edid:Z", {-500, 600, 500, 500}));
  repaired = stranded.repair();
  ASSERT_FALSE(repaired.hasValue());
  EXPECT_EQ(repaired.error().message, kReflowHeld);

  // R came back overlapping T: the contacts cannot be told.
  Reconnection overlapping = leftBehindMonitor();
  overlapping.screens[2].frame.x = 300;
  overlapping.screens[3].frame.x = 300;
  repaired = overlapping.repair();
  ASSERT_FALSE(repaired.hasValue());
  EXPECT_EQ(repaired.error().message, kContactsUnverifiable);
}

// Mac A's monitor a1 enclosed by Mac B's monitors b1 (right), b2 (top), b3
// (left) and, unless `openBelow`, b4 (below); A's new monitor a2 was last
// observed right of b1.
Reconnection enclosedMonitor(bool openBelow) {
  Reconnection r;
  const Screen a1 = repairScreen("A", "a1", "edid:a1", {0, 0, 100, 100});
  r.screens = {a1,
               repairScreen("B", "b1", "edid:b1", {100, -100, 100, 300}),
               repairScreen("B", "b2", "edid:b2", {-100, -100, 200, 100}),
               repairScreen("B", "b3", "edid:b3", {-100, 0, 100, 200})};
  if (!openBelow) r.screens.push_back(repairScreen("B", "b4", "edid:b4", {0, 100, 100, 100}));
  r.original = ExternalLayout::topology(r.screens);
  for (const Screen& s : r.screens) r.observedExternalPositions[s.physicalID] = s.frame;
  r.screens.push_back(repairScreen("A", "a2", "edid:a2", {200, 0, 100, 100}));
  r.observedExternalPositions["edid:a2"] = r.screens.back().frame;
  return r;
}

TEST(NewConnectionRepairTest, NewMonitorAttachesBesideTheMonitorThatJoinsTheMacs) {
  const Reconnection open = enclosedMonitor(true);
  auto repaired = open.repair();
  ASSERT_TRUE(repaired.hasValue());
  EXPECT_EQ(*repaired, withFrame(open.screens, 4, {0, 100, 100, 100}));

  repaired = enclosedMonitor(false).repair();
  ASSERT_FALSE(repaired.hasValue());
  EXPECT_EQ(repaired.error().message, kNoEdgeForNewScreen);

  // Already attached: an answer only when it is asked for.
  Reconnection attached = open;
  attached.screens[4].frame = attached.observedExternalPositions["edid:a2"] = {0, 100, 100, 100};
  repaired = attached.repair();
  ASSERT_TRUE(repaired.hasValue());
  EXPECT_EQ(*repaired, std::nullopt);
  attached.requireExternalReflow = true;
  repaired = attached.repair();
  ASSERT_TRUE(repaired.hasValue());
  EXPECT_EQ(*repaired, attached.screens);

  // Last observed overlapping b1, but shown attached: the screen stays as
  // shown rather than being placed anew.
  attached.observedExternalPositions["edid:a2"] = {150, 0, 100, 100};
  repaired = attached.repair();
  ASSERT_TRUE(repaired.hasValue());
  EXPECT_EQ(*repaired, attached.screens);
}

TEST(NewConnectionRepairTest, FallbackNeverMovesAnObservedMonitor) {
  // b1 was last observed away from a1: following it would split the Macs.
  Reconnection r;
  r.screens = {repairScreen("A", "a1", "edid:a1", {0, 0, 100, 100}),
               repairScreen("B", "b1", "edid:b1", {100, 0, 100, 100})};
  r.original = ExternalLayout::topology(r.screens);
  r.screens.push_back(repairScreen("A", "a2", "edid:a2", {0, 100, 100, 100}));
  r.observedExternalPositions = {{"edid:a1", {0, 0, 100, 100}}, {"edid:b1", {500, 0, 100, 100}}};
  auto repaired = r.repair();
  ASSERT_FALSE(repaired.hasValue());
  EXPECT_EQ(repaired.error().message, kExternalWouldMove);

  r.requireExternalReflow = true;
  repaired = r.repair();
  ASSERT_TRUE(repaired.hasValue());
  EXPECT_EQ(*repaired, std::nullopt);
}

}  // namespace
}  // namespace tw::ApplyLayout
