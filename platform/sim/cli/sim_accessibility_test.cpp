#include "platform/sim/apps/sim_accessibility.hpp"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <fstream>

#include "platform/runtime/tasks/testing_time_limit.hpp"
#include "platform/sim/apps/sim_apps.hpp"
#include "platform/sim/cli/testing_sim_mac.hpp"
#include "platform/sim/state/jsonl_log.hpp"

namespace tw::platform::sim {
namespace {

constexpr const char* kStubApp = "org.example.ax-stub";

class SimAccessibilityTest : public testing::SimMacTest {
 protected:
  void TearDown() override { command({"app", "quit", kStubApp}); }

  void load(const json::Json& tree) const {
    const std::string file = home() + "/tree.json";
    std::ofstream(file) << tree.dump();
    const auto loaded = command({"ax", "load", kStubApp, file});
    ASSERT_EQ(loaded.exit, 0) << loaded.err;
  }
  pid_t launch() const {
    const auto launched = runCommand({"app", "launch", kStubApp, "--hidden", "--home", home(), "--json"});
    EXPECT_EQ(launched.exit, 0) << launched.err;
    return json::Json::parse(launched.out)["pid"].get<pid_t>();
  }
  std::vector<json::Json> axLog() const {
    auto records = readRecords(SimHome(home()), "ax-log.jsonl");
    return records ? *records : std::vector<json::Json>{};
  }

};

json::Json rowTree() {
  return {{"windows",
           {{{"id", "w1"},
             {"role", "AXWindow"},
             {"title", "Displays"},
             {"minimized", false},
             {"settable", {"AXMinimized"}},
             {"delayMs", 500},
             {"children",
              {{{"id", "r1"},
                {"role", "AXMenuItem"},
                {"title", "Desk Display"},
                {"enabled", true},
                {"markChar", nullptr},
                {"value", {{"int", 3}}},
                {"errors", {{"AXDescription", -25205}}},
                {"actions", {{{"name", "AXPress"}, {"effect", {{"kind", "toggleMark"}, {"delayMs", 800}}}}}}},
               {{"id", "gone"}, {"role", "AXMenu"}, {"hidden", true}}}}}}}};
}

TEST_F(SimAccessibilityTest, ReadsTypedAttributesAndLogsEveryAccess) {
  load(rowTree());
  const pid_t pid = launch();
  SimAccessibility ax{SimHome(home())};
  const AXElement app = ax.application(pid);
  const auto windows = ax.attribute(app, "AXWindows");
  ASSERT_TRUE(windows);
  ASSERT_EQ(std::get<std::vector<AXElement>>(*windows), (std::vector<AXElement>{{pid, "w1"}}));
  const AXElement window{pid, "w1"};
  // The hidden menu is no part of the tree.
  EXPECT_EQ(std::get<std::vector<AXElement>>(*ax.attribute(window, "AXChildren")),
            (std::vector<AXElement>{{pid, "r1"}}));
  EXPECT_EQ(ax.attribute({pid, "gone"}, "AXRole").error(), kAXErrorInvalidUIElement);

  const AXElement row{pid, "r1"};
  EXPECT_EQ(std::get<std::string>(*ax.attribute(row, "AXTitle")), "Desk Display");
  EXPECT_EQ(std::get<bool>(*ax.attribute(row, "AXEnabled")), true);
  EXPECT_EQ(std::get<int64_t>(*ax.attribute(row, "AXValue")), 3);
  EXPECT_EQ(ax.attribute(row, "AXMenuItemMarkChar").error(), kAXErrorNoValue);
  EXPECT_EQ(ax.attribute(row, "AXDescription").error(), kAXErrorAttributeUnsupported);
  EXPECT_EQ(ax.attribute(row, "AXSubrole").error(), kAXErrorAttributeUnsupported);
  EXPECT_EQ(ax.perform(row, "AXShowMenu"), kAXErrorActionUnsupported);
  EXPECT_EQ(ax.setAttribute(row, "AXTitle", std::string("x")), kAXErrorAttributeUnsupported);

  const auto log = axLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front()["element"], "application");
  EXPECT_EQ(log.front()["name"], "AXWindows");
  EXPECT_EQ(log.back()["op"], "setAttribute");
  EXPECT_EQ(log.back()["result"], kAXErrorAttributeUnsupported);
}

TEST_F(SimAccessibilityTest, ReadsFramesNavigationOrderOverridesAndStagedStatuses) {
  load({{"errors", {{"AXWindows", kAXErrorCannotComplete}}},
        {"windows",
         {{{"id", "b1"},
           {"subrole", "AXNotificationCenterBanner"},
           {"position", {800, 20.5}},
           {"size", {300, 80}},
           {"navigationOrder", {"b2", "b1"}},
           {"attributes", {{"AXHidden", {{"bool", true}}}, {"AXSize", {{"size", {1, 2}}}}}},
           {"children", {{{"id", "b2"}, {"attributes", {{"AXPosition", {{"string", "800,20"}}}}}}}}},
          {{"id", "b3"}, {"errors", {{"AXSubrole", kAXErrorCannotComplete}}}}}}});
  const pid_t pid = launch();
  SimAccessibility ax{SimHome(home())};
  const AXElement banner{pid, "b1"};
  EXPECT_EQ(std::get<AXPoint>(*ax.attribute(banner, "AXPosition")), (AXPoint{800, 20.5}));
  // An override wins over the plain member.
  EXPECT_EQ(std::get<AXSize>(*ax.attribute(banner, "AXSize")), (AXSize{1, 2}));
  EXPECT_EQ(std::get<bool>(*ax.attribute(banner, "AXHidden")), true);
  // A navigation order may name any element, the element itself included.
  EXPECT_EQ(std::get<std::vector<AXElement>>(*ax.attribute(banner, "AXChildrenInNavigationOrder")),
            (std::vector<AXElement>{{pid, "b2"}, {pid, "b1"}}));
  EXPECT_EQ(std::get<std::string>(*ax.attribute({pid, "b2"}, "AXPosition")), "800,20");
  EXPECT_EQ(ax.attribute({pid, "b2"}, "AXSize").error(), kAXErrorNoValue);
  EXPECT_EQ(ax.attribute({pid, "b3"}, "AXSubrole").error(), kAXErrorCannotComplete);
  EXPECT_EQ(ax.attribute(ax.application(pid), "AXWindows").error(), kAXErrorCannotComplete);
  EXPECT_EQ(std::get<std::vector<AXElement>>(*ax.attribute(ax.application(pid), "AXChildren")).size(), 2u);
}

TEST_F(SimAccessibilityTest, DelayedEffectsWaitForTheSimulatedClock) {
  load(rowTree());
  const pid_t pid = launch();
  SimAccessibility ax{SimHome(home())};
  const AXElement row{pid, "r1"};
  const AXElement window{pid, "w1"};
  ASSERT_EQ(ax.perform(row, "AXPress"), kAXErrorSuccess);
  ASSERT_EQ(ax.setAttribute(window, "AXMinimized", true), kAXErrorSuccess);
  EXPECT_EQ(ax.attribute(row, "AXMenuItemMarkChar").error(), kAXErrorNoValue);  // not yet
  EXPECT_FALSE(std::get<bool>(*ax.attribute(window, "AXMinimized")));

  ASSERT_EQ(command({"clock", "advance", "600ms"}).exit, 0);
  EXPECT_TRUE(std::get<bool>(*ax.attribute(window, "AXMinimized")));  // its 500 ms have passed
  EXPECT_EQ(ax.attribute(row, "AXMenuItemMarkChar").error(), kAXErrorNoValue);
  ASSERT_EQ(command({"clock", "advance", "300ms"}).exit, 0);
  EXPECT_EQ(std::get<std::string>(*ax.attribute(row, "AXMenuItemMarkChar")), "✓");
}

TEST_F(SimAccessibilityTest, ASlowApplicationFailsAtTheMessagingTimeLimit) {
  load(rowTree());
  ASSERT_EQ(command({"ax", "delay", kStubApp, "2000"}).exit, 0);
  const pid_t pid = launch();
  SimAccessibility ax{SimHome(home())};
  AXElement app = ax.application(pid);
  ax.setMessagingTimeout(app, 0.2);
  QElapsedTimer elapsed;
  elapsed.start();
  EXPECT_EQ(ax.attribute(app, "AXWindows").error(), kAXErrorCannotComplete);
  EXPECT_GE(elapsed.elapsed(), 150);
  EXPECT_LT(elapsed.elapsed(), testing::realTimeLimit(1'500));
  EXPECT_EQ(axLog().back()["result"], kAXErrorCannotComplete);
}

TEST_F(SimAccessibilityTest, AnApplicationThatQuitIsNoLongerReachable) {
  load(rowTree());
  const pid_t pid = launch();
  const auto listed = foreignApplications(SimHome(home()));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].bundleID, kStubApp);
  EXPECT_TRUE(listed[0].hidden);
  EXPECT_FALSE(listed[0].active);
  EXPECT_EQ(launch(), pid);  // launching again starts nothing

  ASSERT_EQ(command({"app", "quit", kStubApp}).exit, 0);
  EXPECT_TRUE(foreignApplications(SimHome(home())).empty());
  SimAccessibility ax{SimHome(home())};
  EXPECT_EQ(ax.attribute(ax.application(pid), "AXWindows").error(), kAXErrorCannotComplete);
  EXPECT_EQ(command({"app", "quit", kStubApp}).exit, 1);
}

TEST_F(SimAccessibilityTest, TheElementAtAPositionIsTheDeepestOfTheFrontmostWindowThere) {
  constexpr const char* kBehind = "org.example.behind";
  const auto window = [](const std::string& id, json::Json children) {
    return json::Json{{"id", id}, {"role", "AXWindow"}, {"position", {0, 0}}, {"size", {400, 300}},
                      {"children", std::move(children)}};
  };
  load({{"windows",
         {window("front", {{{"id", "closed"}, {"hidden", true}, {"position", {0, 0}}, {"size", {50, 50}}},
                           {{"id", "group"},
                            {"position", {10, 10}},
                            {"size", {100, 100}},
                            {"children", {{{"id", "leaf"}, {"position", {20, 20}}, {"size", {10, 10}}}}}}})}}});
  const std::string file = home() + "/behind.json";
  std::ofstream(file) << json::Json{{"windows", {window("back", json::Json::array())}}}.dump();
  ASSERT_EQ(command({"ax", "load", kBehind, file}).exit, 0);
  const pid_t front = launch();
  ASSERT_EQ(command({"app", "launch", kBehind}).exit, 0);  // in front of the first now
  const pid_t behind = foreignApplications(SimHome(home())).back().pid;

  SimAccessibility ax{SimHome(home())};
  AXElement systemWide = ax.systemWide();
  ax.setMessagingTimeout(systemWide, 0.5);
  EXPECT_EQ(*ax.elementAtPosition(systemWide, 25, 25), (AXElement{behind, "back"}));
  ASSERT_EQ(command({"app", "frontmost", kStubApp}).exit, 0);
  const auto leaf = ax.elementAtPosition(systemWide, 25, 25);
  ASSERT_TRUE(leaf);
  EXPECT_EQ(*leaf, (AXElement{front, "leaf"}));
  EXPECT_EQ(leaf->messagingTimeout, 0.5);
  EXPECT_EQ(*ax.elementAtPosition(systemWide, 5, 5), (AXElement{front, "front"}));  // the hidden one is not there
  EXPECT_EQ(*ax.elementAtPosition(systemWide, 30, 25), (AXElement{front, "group"}));  // right edges are outside
  EXPECT_EQ(ax.elementAtPosition(systemWide, 400, 10).error(), kAXErrorNoValue);
  EXPECT_EQ(*ax.elementAtPosition(ax.application(behind), 25, 25), (AXElement{behind, "back"}));
  EXPECT_EQ(ax.elementAtPosition({front, "leaf"}, 25, 25).error(), kAXErrorIllegalArgument);
  EXPECT_EQ(axLog().back()["op"], "elementAtPosition");
  command({"app", "quit", kBehind});
}

TEST_F(SimAccessibilityTest, WindowsNameTheirElementsAndMoveAsTheirMembersSay) {
  load({{"windows",
         {{{"id", "w1"},
           {"position", {100, 100}},
           {"size", {300, 200}},
           {"settable", {"AXPosition"}},
           {"adjustPosition", {0, 22}},
           {"resizeOnMove", {-10, 0}},
           {"attributes", {{"AXCloseButton", {{"element", "c1"}}}, {"AXTitleUIElement", {{"element", "nowhere"}}}}},
           {"children", {{{"id", "c1"}}}}},
          {{"id", "w2"}, {"position", {0, 0}}, {"size", {10, 10}}, {"settable", {"AXPosition"}}, {"refusePosition", true}},
          {{"id", "w3"}, {"position", {0, 0}}, {"size", {10, 10}}}}}});
  const pid_t pid = launch();
  SimAccessibility ax{SimHome(home())};
  const AXElement window{pid, "w1"};
  EXPECT_EQ(std::get<AXElement>(*ax.attribute(window, "AXCloseButton")), (AXElement{pid, "c1"}));
  EXPECT_EQ(ax.attribute(window, "AXTitleUIElement").error(), kAXErrorNoValue);

  EXPECT_EQ(ax.setAttribute(window, "AXPosition", AXPoint{50, 60}), kAXErrorSuccess);
  EXPECT_EQ(std::get<AXPoint>(*ax.attribute(window, "AXPosition")), (AXPoint{50, 82}));
  EXPECT_EQ(std::get<AXSize>(*ax.attribute(window, "AXSize")), (AXSize{290, 200}));
  EXPECT_EQ(ax.setAttribute(window, "AXPosition", std::string("50,60")), kAXErrorIllegalArgument);
  EXPECT_EQ(ax.setAttribute({pid, "w2"}, "AXPosition", AXPoint{5, 5}), kAXErrorCannotComplete);
  EXPECT_EQ(std::get<AXPoint>(*ax.attribute({pid, "w2"}, "AXPosition")), (AXPoint{0, 0}));
  EXPECT_EQ(ax.setAttribute({pid, "w3"}, "AXPosition", AXPoint{5, 5}), kAXErrorAttributeUnsupported);
}

}  // namespace
}  // namespace tw::platform::sim
