// Closing notifications on a simulated Mac: the notification centre is a stub
// application whose Accessibility tree `tarnwick-sim notifications` and
// `ax load` shape, and every press shows in its ax-log.jsonl.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <atomic>
#include <fstream>
#include <memory>
#include <set>

#include "app/input/notification_dismisser.hpp"
#include "platform/runtime/clock/uptime_seconds.hpp"
#include "platform/sim/apps/sim_accessibility.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/sim/displays/sim_displays.hpp"
#include "platform/sim/security/sim_permissions.hpp"
#include "platform/sim/state/jsonl_log.hpp"
#include "platform/sim/state/sim_clock.hpp"
#include "tests/simulated_mac.hpp"

namespace tw {
namespace {

using namespace notification_dismiss_messages;
using platform::sim::SimHome;

constexpr const char* kCentre = "com.apple.notificationcenterui";
constexpr const char* kOwnID = "com.vesk.Quorvane";
constexpr const char* kNeedsAccess = "접근성 권한이 필요합니다";
constexpr const char* kExpired = "원격 권한이 만료되어 작업을 중단했습니다";

json::Json banner(const std::string& id, double x, double y, json::Json extra = json::Json::object()) {
  json::Json element = {{"id", id},
                        {"role", "AXGroup"},
                        {"subrole", "AXNotificationCenterBanner"},
                        {"identifier", id},
                        {"position", {x, y}},
                        {"size", {300, 80}},
                        {"actions",
                         {{{"name", "AXPress"}, {"description", "press"}},
                          {{"name", "Name:Close\nTarget:0x0\nSelector:(null)"},
                           {"description", "Close"},
                           {"effect", {{"kind", "remove"}}}}}}};
  element.update(extra);
  return element;
}

json::Json window(json::Json children) {
  return {{"id", "w"}, {"role", "AXWindow"}, {"children", std::move(children)}};
}

// Elements nested `levels` deep below the window, the innermost with `inner`.
json::Json nested(int levels, json::Json inner) {
  json::Json element = std::move(inner);
  for (int level = levels; level > 0; --level) {
    element = {{"id", "g" + std::to_string(level)}, {"role", "AXGroup"}, {"children", {std::move(element)}}};
  }
  return element;
}

class NotificationDismisserSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mac_.initialized());
    home_ = std::make_unique<testing::ScopedHome>(mac_.home());
    for (const char* number : {"2", "1"}) ASSERT_EQ(sim({"display", "remove", number}).exit, 0);
    ASSERT_EQ(sim({"display", "add", "--external", "--mode", "1920x1080@60", "--at", "0,0"}).exit, 0);
    ASSERT_EQ(sim({"permissions", "set", kOwnID, "accessibility", "on"}).exit, 0);
    ASSERT_EQ(sim({"notifications", "clear"}).exit, 0);
    launch();
  }
  void TearDown() override { sim({"app", "quit", kCentre}); }

  platform::sim::CommandResult sim(std::vector<std::string> words) const {
    words.insert(words.end(), {"--home", mac_.home(), "--quiet"});
    return platform::sim::runCommand(words);
  }
  void launch() const { ASSERT_EQ(sim({"app", "launch", kCentre, "--hidden"}).exit, 0); }
  void load(const json::Json& tree) const {
    const std::string file = mac_.home() + "/tree.json";
    std::ofstream(file) << tree.dump();
    const auto loaded = sim({"ax", "load", kCentre, file});
    ASSERT_EQ(loaded.exit, 0) << loaded.err;
  }
  std::string post(double x, double y, std::vector<std::string> more = {}) const {
    std::vector<std::string> words = {"notifications", "post", "--app", "org.example.mail", "--title", "Lunch?",
                                      "--at", std::to_string(x) + "," + std::to_string(y), "--json"};
    words.insert(words.end(), more.begin(), more.end());
    const auto posted = sim(words);
    EXPECT_EQ(posted.exit, 0) << posted.err;
    return json::Json::parse(posted.out)["id"];
  }
  // The elements pressed, in order, with the action names used.
  std::vector<std::pair<std::string, std::string>> presses() const {
    const auto shown = sim({"notifications", "log", "--json"});
    EXPECT_EQ(shown.exit, 0) << shown.err;
    std::vector<std::pair<std::string, std::string>> pressed;
    for (const auto& record : json::Json::parse(shown.out)) pressed.emplace_back(record["element"], record["name"]);
    return pressed;
  }
  std::vector<std::string> pressedElements() const {
    std::vector<std::string> elements;
    for (const auto& [element, name] : presses()) elements.push_back(element);
    return elements;
  }
  // Every element the dismisser touched.
  std::set<std::string> accessed() const {
    std::set<std::string> elements;
    const auto records = platform::sim::readRecords(SimHome(mac_.home()), "ax-log.jsonl");
    if (records) {
      for (const auto& record : *records) elements.insert(record.value("element", std::string()));
    }
    return elements;
  }

  // The attributes read and operations done on one element.
  std::set<std::string> readsOf(const std::string& element) const {
    std::set<std::string> reads;
    const auto records = platform::sim::readRecords(SimHome(mac_.home()), "ax-log.jsonl");
    if (records) {
      for (const auto& record : *records) {
        if (record.value("element", std::string()) != element) continue;
        const std::string op = record.value("op", std::string());
        reads.insert(op == "attribute" ? record.value("name", std::string()) : op);
      }
    }
    return reads;
  }

  // The simulated Mac's facilities. The pause after a pass moves the
  // simulated clock by `pauseAdvance`, so that a deadline is reached by
  // moving time, never by waiting for it; the sleeps between scan tries are
  // recorded, not slept.
  NotificationDismisser dismisser(std::string pauseAdvance = "500ms") {
    NotificationDismisser::System system;
    system.accessibility = &ax_;
    system.displays = &displays_;
    system.trusted = [this] { return permissions_.accessibilityTrusted(kOwnID, false); };
    system.runningApplications = [] { return platform::Workspace::runningApplications(); };
    system.now = [this] { return platform::uptimeSeconds(clock_); };
    system.pause = [this, pauseAdvance] {
      ++pauses_;
      sim({"clock", "advance", pauseAdvance});
    };
    system.sleep = [this](double seconds) { sleeps_.push_back(seconds); };
    return NotificationDismisser(std::move(system), NotificationActionVocabulary(std::nullopt, {}));
  }
  DismissReport dismiss(std::string pauseAdvance = "500ms", std::function<bool()> admission = [] { return true; }) {
    QElapsedTimer elapsed;
    elapsed.start();
    const DismissReport report = dismisser(std::move(pauseAdvance)).dismissVisibleNotifications(admission);
    longestRunMs_ = std::max<int64_t>(longestRunMs_, elapsed.elapsed());
    RecordProperty("runMs", static_cast<int>(elapsed.elapsed()));
    return report;
  }

  testing::SimulatedMac mac_;
  std::unique_ptr<testing::ScopedHome> home_;
  platform::sim::SimAccessibility ax_{SimHome(mac_.home())};
  platform::sim::SimDisplays displays_{SimHome(mac_.home())};
  platform::sim::SimPermissions permissions_{SimHome(mac_.home())};
  platform::sim::SimClock clock_{SimHome(mac_.home())};
  std::vector<double> sleeps_;
  int pauses_ = 0;
  int64_t longestRunMs_ = 0;
};

TEST_F(NotificationDismisserSimTest, WithoutAccessibilityTrustNothingIsRead) {
  post(800, 20);
  ASSERT_EQ(sim({"permissions", "set", kOwnID, "accessibility", "off"}).exit, 0);
  bool asked = false;
  EXPECT_EQ(dismiss("500ms", [&] { return asked = true; }), DismissReport::failure(kNeedsAccess, 0));
  EXPECT_FALSE(asked);
  EXPECT_TRUE(accessed().empty());
}

TEST_F(NotificationDismisserSimTest, WithoutANotificationCentreThreeScansFail) {
  ASSERT_EQ(sim({"app", "quit", kCentre}).exit, 0);
  EXPECT_EQ(dismiss(), DismissReport::failure(kNoAnswer, 0));
  EXPECT_EQ(sleeps_, (std::vector<double>{0.06, 0.06}));
}

TEST_F(NotificationDismisserSimTest, ClosesRowsTopToBottomAndRightToLeft) {
  const std::string left = post(800, 20);
  const std::string upperRight = post(1100, 20.9);
  const std::string lower = post(1100, 120);
  EXPECT_EQ(dismiss(), (DismissReport{true, 3, "알림 또는 스택 3개를 닫았습니다"}));
  // One pass: the three are handed to their workers in the order
  // upperRight, left, lower, and the workers press at once, so the log
  // holds them in the order they happened to arrive.
  const auto pressed = pressedElements();
  EXPECT_EQ(std::set<std::string>(pressed.begin(), pressed.end()), (std::set<std::string>{upperRight, left, lower}));
  EXPECT_EQ(pressed.size(), 3u);
  for (const auto& [element, name] : presses()) EXPECT_EQ(name, "Name:Close\nTarget:0x0\nSelector:(null)");
  EXPECT_EQ(dismisser().diagnosticVisibleCandidateSnapshot().count, 0u);
  EXPECT_EQ(pauses_, 0);

  post(1500, 21.5);
  post(100, 20);
  EXPECT_EQ(dismiss(), DismissReport::success(2));
  EXPECT_EQ(pressedElements().size(), 5u);
}

TEST_F(NotificationDismisserSimTest, ANotificationThatStaysIsPressedOnceUntilTheDeadline) {
  ASSERT_EQ(sim({"notifications", "stuck", "on"}).exit, 0);
  post(800, 20);
  EXPECT_EQ(dismiss("2s"), DismissReport::failure(kSomeRemain, 1));
  EXPECT_EQ(presses().size(), 1u);
  EXPECT_EQ(pauses_, 1);
}

TEST_F(NotificationDismisserSimTest, AStackIsClearedAsAWholeOrWalkedInto) {
  json::Json members = json::Json::array();
  for (const char* id : {"m1", "m2", "m3"}) members.push_back(banner(id, 800, 20));
  const json::Json clearAll = {{"name", "Name:Alle löschen\nTarget:0x0\nSelector:(null)"},
                               {"description", "Alle löschen"},
                               {"effect", {{"kind", "remove"}}}};
  json::Json stack = {{"id", "stack"},
                      {"subrole", "AXNotificationCenterBannerStack"},
                      {"identifier", "stack"},
                      {"position", {800, 20}},
                      {"size", {300, 120}},
                      {"actions", {{{"name", "AXPress"}, {"description", "press"}}, clearAll}},
                      {"children", members}};
  load({{"windows", {window(json::Json::array({stack}))}}});
  EXPECT_EQ(dismiss(), DismissReport::success(1));
  EXPECT_EQ(presses(), (std::vector<std::pair<std::string, std::string>>{
                           {"stack", "Name:Alle löschen\nTarget:0x0\nSelector:(null)"}}));
  // The panel check looks at every element; the candidate walk never at the members.
  for (const char* member : {"m1", "m2", "m3"}) {
    for (const auto& read : readsOf(member)) EXPECT_TRUE(read == "AXIdentifier" || read == "AXSubrole" || read.starts_with("AXChildren") || read == "AXVisibleChildren") << member << " " << read;
  }

  stack["id"] = stack["identifier"] = "plain-stack";
  stack["actions"] = {{{"name", "AXPress"}, {"description", "press"}}};
  load({{"windows", {window(json::Json::array({stack}))}}});
  EXPECT_EQ(dismiss(), DismissReport::success(3));
  const auto pressed = pressedElements();
  ASSERT_FALSE(pressed.empty());
  EXPECT_EQ(std::set<std::string>(pressed.begin() + 1, pressed.end()), (std::set<std::string>{"m1", "m2", "m3"}));
}

TEST_F(NotificationDismisserSimTest, AnOpenPanelHoldsEveryAction) {
  const json::Json markers[] = {
      {{"id", "x"}, {"identifier", "xmark"}},
      {{"id", "x"}, {"identifier", "widget-editor-button"}},
      {{"id", "x"}, {"subrole", "AXOpaqueProviderGrid"}},
  };
  for (const auto& marker : markers) {
    SCOPED_TRACE(marker.dump());
    // Depth 20 below the application: the window at 1, its groups down to 20.
    load({{"windows", {window({banner("b", 800, 20), nested(18, marker)})}}});
    EXPECT_EQ(dismiss(), DismissReport::success(0));
    EXPECT_TRUE(presses().empty());
  }
  load({{"windows", json::Json::array()}});
  post(800, 20);
  ASSERT_EQ(sim({"notifications", "open-panel"}).exit, 0);
  EXPECT_EQ(dismiss(), DismissReport::success(0));
  ASSERT_EQ(sim({"notifications", "close-panel"}).exit, 0);
  EXPECT_EQ(dismiss(), DismissReport::success(1));
}

TEST_F(NotificationDismisserSimTest, AnElementBelowTheDepthLimitMakesEveryScanUnreliable) {
  // The window is at depth 1; its innermost group sits at depth 21.
  load({{"windows", {window({banner("b", 800, 20), nested(19, {{"id", "deep"}, {"role", "AXGroup"}})})}}});
  EXPECT_EQ(dismiss(), DismissReport::failure(kNoAnswer, 0));
  EXPECT_FALSE(accessed().contains("deep"));
  EXPECT_TRUE(presses().empty());
  EXPECT_EQ(sleeps_.size(), 2u);
}

TEST_F(NotificationDismisserSimTest, OnlyUsableFramesOnADisplayAreCandidates) {
  const auto inside = [](const std::string& id) { return json::Json{{"children", {banner(id, 800, 200)}}}; };
  json::Json thin = banner("thin", 800, 20, inside("under-thin"));
  thin["size"] = {1, 80};
  json::Json flat = banner("flat", 800, 20, inside("under-flat"));
  flat["size"] = {300, 1};
  const json::Json hidden = banner("hidden", 800, 20, {{"attributes", {{"AXHidden", {{"bool", true}}}}},
                                                       {"children", {banner("under-hidden", 800, 200)}}});
  const json::Json away = banner("away", 2000, 20, inside("under-away"));
  load({{"windows", {window({thin, flat, hidden, away})}}});
  EXPECT_EQ(dismiss(), DismissReport::success(4));
  const auto pressed = pressedElements();
  EXPECT_EQ(std::set<std::string>(pressed.begin(), pressed.end()),
            (std::set<std::string>{"under-thin", "under-flat", "under-hidden", "under-away"}));

  // Without a display list, a usable frame anywhere counts as on screen.
  load({{"windows", {window(json::Json::array({banner("away", 2000, 20)}))}}});
  ASSERT_EQ(sim({"fault", "add", "api:displays.active", "--error", "failed"}).exit, 0);
  EXPECT_EQ(dismiss(), DismissReport::success(1));
  EXPECT_EQ(pressedElements().back(), "away");
}

TEST_F(NotificationDismisserSimTest, KeysTellNotificationsApart) {
  // Empty identifiers: each element keyed by its own hash, so both are pressed.
  load({{"windows", {window({banner("e1", 800, 20, {{"identifier", ""}}), banner("e2", 800, 120, {{"identifier", ""}})})}}});
  EXPECT_EQ(dismiss(), DismissReport::success(2));
  const auto pressed = pressedElements();
  EXPECT_EQ(std::set<std::string>(pressed.begin(), pressed.end()), (std::set<std::string>{"e1", "e2"}));
  // One identifier for two elements: one notification, the first found pressed.
  load({{"windows", {window({banner("s1", 800, 20, {{"identifier", "same"}}),
                             banner("s2", 800, 120, {{"identifier", "same"}})})}}});
  const auto before = presses().size();
  EXPECT_EQ(dismisser().diagnosticVisibleCandidateSnapshot().count, 1u);
  EXPECT_EQ(presses().size(), before);
}

TEST_F(NotificationDismisserSimTest, AnApplicationWithoutWindowsIsWalkedFromItsElement) {
  load({{"errors", {{"AXWindows", platform::kAXErrorCannotComplete}}},
        {"windows", {{{"id", "group"}, {"role", "AXGroup"}, {"children", {banner("b", 800, 20)}}}}}});
  EXPECT_EQ(dismiss(), DismissReport::success(1));
  EXPECT_EQ(pressedElements(), std::vector<std::string>{"b"});
}

TEST_F(NotificationDismisserSimTest, AnAdmissionWithdrawnDuringTheRunStopsIt) {
  post(800, 20);
  post(1100, 20);
  // Asked at the start, before the pass, then once per notification: the
  // second notification's worker finds it withdrawn.
  std::atomic<int> asked = 0;
  EXPECT_EQ(dismiss("2s", [&] { return ++asked <= 3; }), DismissReport::failure(kExpired, 2));
  EXPECT_EQ(presses().size(), 1u);
}

TEST_F(NotificationDismisserSimTest, TheDiagnosticSnapshotPressesNothing) {
  post(800, 20);
  post(1100, 20);
  const auto taken = dismisser().diagnosticVisibleCandidateSnapshot();
  EXPECT_EQ(taken.count, 2u);
  EXPECT_TRUE(taken.reliable);
  EXPECT_TRUE(presses().empty());
}

}  // namespace
}  // namespace tw
