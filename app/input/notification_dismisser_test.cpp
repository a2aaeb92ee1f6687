#include "app/input/notification_dismisser.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "app/input/testing_fake_accessibility.hpp"
#include "platform/mac/displays/displays.hpp"

namespace tw {
namespace {

using platform::AXElement;
using platform::AXValue;
using testing::FakeAccessibility;

constexpr pid_t kCentrePid = 77;
constexpr pid_t kOtherCentrePid = 78;

// One display of 1920 × 1080 at the origin.
class OneDisplay final : public platform::Displays {
 public:
  platform::DisplayListing online() const override { return {0, {1}}; }
  platform::DisplayListing active() const override { return {0, {1}}; }
  std::optional<platform::DisplayFacts> facts(uint32_t number) const override {
    platform::DisplayFacts facts;
    facts.number = number;
    facts.active = true;
    facts.bounds = {0, 0, 1920, 1080};
    return facts;
  }
  std::vector<platform::DisplayMode> modes(uint32_t, bool) const override { return {}; }
  std::optional<platform::DisplayMode> currentMode(uint32_t) const override { return std::nullopt; }
  std::vector<platform::RegistryService> registry(uint32_t) const override { return {}; }
  std::vector<platform::ScreenEntry> screens() const override { return {}; }
};

AXElement centreElement(const std::string& id) { return {kCentrePid, id, 0.75}; }
platform::AXResult<AXValue> elementList(std::vector<std::string> ids) {
  std::vector<AXElement> elements;
  for (auto& id : ids) elements.push_back(centreElement(id));
  return AXValue(std::move(elements));
}

FakeAccessibility::Node bannerNode(const std::string& identifier, double x, double y) {
  return {.attributes = {{"AXSubrole", AXValue(std::string("AXNotificationCenterBanner"))},
                         {"AXIdentifier", AXValue(identifier)},
                         {"AXPosition", AXValue(platform::AXPoint{x, y})},
                         {"AXSize", AXValue(platform::AXSize{300, 80})}},
          .actions = {{"AXPress", std::string("press")}, {"Name:Close\nTarget:0x0\nSelector:(null)", std::string("Close")}}};
}

NotificationCandidate at(const std::string& key, double x, double y) {
  NotificationCandidate candidate;
  candidate.stableKey = key;
  candidate.frame = {{x, y}, {300, 80}};
  return candidate;
}

std::vector<std::string> keysOf(const std::vector<NotificationCandidate>& candidates) {
  std::vector<std::string> keys;
  for (const auto& candidate : candidates) keys.push_back(candidate.stableKey);
  return keys;
}

TEST(NotificationCandidateOrderTest, SortsRowsWithoutAStrictOrdering) {
  struct Case {
    const char* name;
    std::vector<NotificationCandidate> found;
    std::vector<std::string> order;
  };
  const Case cases[] = {
      {"rows within a point, right to left", {at("a", 800, 20), at("b", 1100, 20.9), at("c", 1100, 120)}, {"b", "a", "c"}},
      {"more than a point apart: the upper first", {at("a", 1500, 21.5), at("b", 100, 20)}, {"b", "a"}},
      // 0 and 0.8 share a row, as do 0.8 and 1.6, yet 0 comes before 1.6.
      {"three overlapping rows", {at("a", 100, 1.6), at("b", 200, 0.8), at("c", 300, 0)}, {"c", "b", "a"}},
      {"three overlapping rows, discovered the other way", {at("c", 300, 0), at("b", 200, 0.8), at("a", 100, 1.6)},
       {"c", "b", "a"}},
      {"no order between them keeps discovery", {at("a", 100, 10), at("b", 100, 10.5)}, {"a", "b"}},
  };
  for (auto testCase : cases) {
    SCOPED_TRACE(testCase.name);
    sortInCandidateOrder(testCase.found);
    EXPECT_EQ(keysOf(testCase.found), testCase.order);
  }
  std::vector<NotificationCandidate> many;
  for (int i = 0; i < 200; ++i) many.push_back(at(std::to_string(i), (i * 37) % 1900, (i % 7) * 0.6));
  sortInCandidateOrder(many);
  EXPECT_EQ(many.size(), 200u);
}

TEST(NotificationPanelGateTest, AllowsScansOnlyWhenEveryCheckIsReliableAndClear) {
  using Check = NotificationPanelCheck;
  const std::pair<std::vector<Check>, std::pair<bool, bool>> cases[] = {
      {{}, {false, false}},
      {{{false, true}}, {true, true}},
      {{{true, true}}, {false, true}},
      {{{false, true}, {true, false}}, {false, false}},
      {{{false, true}, {false, true}}, {true, true}},
      {{{false, false}}, {false, false}},
  };
  for (const auto& [checks, verdict] : cases) {
    const auto gate = NotificationPanelGate::evaluate(checks);
    EXPECT_EQ(std::pair(gate.allowsCandidateScan, gate.reliable), verdict) << checks.size();
  }
}

// Two processes of the notification centre: once the first action has been
// performed, the panel opens in one while a new banner shows in the other.
TEST(NotificationDismisserTest, APanelOpeningBetweenPassesStopsTheRun) {
  FakeAccessibility ax;
  ax.set("app77", {.attributes = {{"AXChildren", elementList({"w1"})}}});
  ax.set("w1", {.attributes = {{"AXRole", AXValue(std::string("AXWindow"))}, {"AXChildren", elementList({"b1"})}}});
  ax.set("b1", bannerNode("b1", 800, 20));
  ax.set("app78", {.attributes = {{"AXChildren", elementList({"w2"})}}});
  ax.set("w2", {.attributes = {{"AXRole", AXValue(std::string("AXWindow"))}, {"AXChildren", elementList({})}}});
  ax.onPerform = [](FakeAccessibility& fake, const AXElement&, const std::string&) {
    fake.set("panel", {.attributes = {{"AXIdentifier", AXValue(std::string("widget-editor-button"))}}});
    fake.edit("w1", [](FakeAccessibility::Node& window) {
      window.attributes.insert_or_assign("AXChildren", elementList({"b1", "panel"}));
    });
    fake.set("b2", bannerNode("b2", 800, 120));
    fake.edit("w2", [](FakeAccessibility::Node& window) { window.attributes.insert_or_assign("AXChildren", elementList({"b2"})); });
  };
  const OneDisplay display;
  NotificationDismisser::System system;
  system.accessibility = &ax;
  system.displays = &display;
  system.trusted = [] { return true; };
  system.runningApplications = [] {
    std::vector<platform::RunningApplication> running;
    const std::pair<pid_t, const char*> processes[] = {
        {kCentrePid, "com.apple.notificationcenterui"}, {5, "com.apple.notificationcenter"},
        {kOtherCentrePid, "com.apple.notificationcenterui"}};
    for (const auto& [pid, bundleID] : processes) {
      platform::RunningApplication application;
      application.pid = pid;
      application.bundleIdentifier = bundleID;
      running.push_back(application);
    }
    return running;
  };
  double clock = 0;
  system.now = [&clock] { return clock; };
  system.pause = [&clock] { clock += 0.02; };
  system.sleep = [](double) {};
  std::atomic<int> admissions = 0;
  NotificationDismisser dismisser(std::move(system), NotificationActionVocabulary(std::nullopt, {}));
  const auto report = dismisser.dismissVisibleNotifications([&] {
    ++admissions;
    return true;
  });
  EXPECT_EQ(report, DismissReport::failure("알림 센터 상태가 바뀌어 작업을 중단했습니다", 2));
  EXPECT_EQ(ax.performed(), (std::vector<std::pair<std::string, std::string>>{
                                {"b1", "Name:Close\nTarget:0x0\nSelector:(null)"}}));
  // At the start, before each pass, for the one action, and at the end.
  EXPECT_EQ(admissions.load(), 5);
  // Processes of the later identifiers are not looked at while one of the first runs.
  for (const auto& read : ax.log()) EXPECT_NE(read.rfind("app5.", 0), 0u) << read;
}

}  // namespace
}  // namespace tw
