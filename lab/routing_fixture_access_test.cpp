#include "lab/routing_fixture_access.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "lab/routing_lab.hpp"
#include "platform/sim/apps/sim_accessibility.hpp"
#include "platform/sim/apps/sim_apps.hpp"
#include "platform/sim/apps/sim_window_server.hpp"
#include "platform/sim/cli/testing_sim_mac.hpp"

namespace tw {
namespace {

using platform::sim::PublishedWindow;
using platform::sim::SimHome;

constexpr pid_t kProbe = 7001;
constexpr pid_t kFixture = 7002;
constexpr const char* kStub = "org.example.fixture-cover";
constexpr const char* kExecutable = "/Applications/Tarnwick.app/Contents/MacOS/Tarnwick";

platform::RunningApplication copy(pid_t pid, std::optional<std::string> bundleID, std::string executable) {
  platform::RunningApplication application;
  application.pid = pid;
  application.bundleIdentifier = std::move(bundleID);
  application.executableURL = std::move(executable);
  application.finishedLaunching = true;
  return application;
}

class RoutingFixtureAccessTest : public testing::SimMacTest {
 protected:
  void TearDown() override { command({"app", "quit", kStub}); }

  SimHome mac() const { return SimHome(home()); }

  void publish(PublishedWindow window, const std::string& subrole = "AXStandardWindow",
               bool settable = true) const {
    json::Json element = platform::sim::publishedWindowElement(window);
    element["subrole"] = subrole;
    if (!settable) element["settable"] = json::Json::array();
    ASSERT_TRUE(platform::sim::publishWindows(mac(), kFixture, json::Json::array({element})));
  }
  static PublishedWindow fixtureWindow() { return {7, RoutingLab::fixtureTitle, "QuorvaneRoutingFixture", 100, 80, 360, 232}; }

  RoutingFixtureAccess::System system(std::vector<platform::RunningApplication> running) {
    RoutingFixtureAccess::System system;
    system.accessibility = &ax_;
    system.runningApplications = [running] { return running; };
    system.ownPID = kProbe;
    return system;
  }
  RoutingFixtureAccess::System sameExecutable() {
    return system({copy(kProbe, "com.tarnwick.app", kExecutable),
                   copy(kFixture, "com.tarnwick.app", "/Applications/Tarnwick.app/Contents/MacOS/../MacOS/Tarnwick")});
  }

  platform::sim::SimAccessibility ax_{SimHome(home())};
};

TEST_F(RoutingFixtureAccessTest, BindsOnlyToAnotherCopyOfThisExecutable) {
  publish(fixtureWindow());
  const std::string refused = "같은 앱 실행 파일의 테스트용 창 프로세스만 이동할 수 있습니다.";
  const struct {
    const char* name;
    std::vector<platform::RunningApplication> running;
    pid_t pid;
  } cases[] = {
      {"own pid", {copy(kProbe, "com.tarnwick.app", kExecutable)}, kProbe},
      {"not running", {copy(kProbe, "com.tarnwick.app", kExecutable)}, kFixture},
      {"other bundle", {copy(kProbe, "com.tarnwick.app", kExecutable), copy(kFixture, "org.example", kExecutable)},
       kFixture},
      {"other executable",
       {copy(kProbe, "com.tarnwick.app", kExecutable),
        copy(kFixture, "com.tarnwick.app", "/Applications/Tarnwick.app/Contents/MacOS/Other")},
       kFixture},
      {"caller unlisted", {copy(kFixture, std::nullopt, kExecutable)}, kFixture},
  };
  for (const auto& c : cases) {
    const auto bound = RoutingFixtureAccess::bind(system(c.running), c.pid);
    ASSERT_FALSE(bound) << c.name;
    EXPECT_EQ(bound.error().message, refused) << c.name;
  }
  const auto absentIDs = RoutingFixtureAccess::bind(
      system({copy(kProbe, std::nullopt, kExecutable), copy(kFixture, std::nullopt, kExecutable)}), kFixture);
  ASSERT_TRUE(absentIDs) << absentIDs.error().message;

  const auto bound = RoutingFixtureAccess::bind(sameExecutable(), kFixture);
  ASSERT_TRUE(bound) << bound.error().message;
  EXPECT_EQ(bound->cachedFrame(), (Frame{100, 80, 360, 232}));
  EXPECT_EQ(bound->window(), (platform::AXElement{kFixture, "window-7"}));
  EXPECT_EQ(bound->window().messagingTimeout, 0.02);
}

TEST_F(RoutingFixtureAccessTest, RefusesWindowsThatAreNotTheStandardMovableFixture) {
  const std::string notFound = "표준 테스트 창을 찾지 못했습니다.";
  EXPECT_EQ(RoutingFixtureAccess::bind(sameExecutable(), kFixture).error().message, notFound);  // nothing published

  PublishedWindow other = fixtureWindow();
  other.title = "Other";
  publish(other);
  EXPECT_EQ(RoutingFixtureAccess::bind(sameExecutable(), kFixture).error().message, notFound);
  publish(fixtureWindow(), "AXDialog");
  EXPECT_EQ(RoutingFixtureAccess::bind(sameExecutable(), kFixture).error().message, notFound);
  publish(fixtureWindow(), "AXStandardWindow", false);
  EXPECT_EQ(RoutingFixtureAccess::bind(sameExecutable(), kFixture).error().message,
            "테스트 창의 위치를 변경할 수 없습니다.");
}

TEST_F(RoutingFixtureAccessTest, MovesAndReportsWhatTheWindowServerDid) {
  publish(fixtureWindow());
  auto bound = RoutingFixtureAccess::bind(sameExecutable(), kFixture);
  ASSERT_TRUE(bound) << bound.error().message;
  const std::string pid = std::to_string(kFixture);

  const auto moved = bound->move({300, 150});
  ASSERT_TRUE(moved) << moved.error().message;
  EXPECT_EQ(*moved, (Frame{300, 150, 360, 232}));

  EXPECT_EQ(bound->move({std::nan(""), 1}).error().message, "잘못된 창 좌표입니다.");
  EXPECT_EQ(bound->move({1, INFINITY}).error().message, "잘못된 창 좌표입니다.");

  ASSERT_EQ(command({"ax", "quirk", pid, "adjust", "0.5,-0.5"}).exit, 0);
  const auto nearly = bound->move({400, 200});
  ASSERT_TRUE(nearly) << nearly.error().message;
  EXPECT_EQ(*nearly, (Frame{400.5, 199.5, 360, 232}));

  ASSERT_EQ(command({"ax", "quirk", pid, "adjust", "0,2"}).exit, 0);
  EXPECT_EQ(bound->move({500, 200}).error().message, "macOS가 테스트 창의 요청 위치를 변경했습니다.");
  EXPECT_EQ(bound->cachedFrame(), (Frame{500, 202, 360, 232}));

  ASSERT_EQ(command({"ax", "quirk", pid, "refuse"}).exit, 0);
  EXPECT_EQ(bound->move({10, 10}).error().message, "테스트 창의 위치를 변경하지 못했습니다.");
  EXPECT_EQ(bound->cachedFrame(), (Frame{500, 202, 360, 232}));

  ASSERT_EQ(command({"ax", "quirk", pid, "none"}).exit, 0);
  EXPECT_TRUE(bound->move({10, 10}));
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"ax", "quirk", pid, "adjust", "1"}, {"ax", "quirk", pid, "adjust", "x,1"}, {"ax", "quirk", "0", "none"},
           {"ax", "quirk", pid, "sideways"}}) {
    EXPECT_EQ(command(bad).exit, 2) << bad.back();
  }
  EXPECT_EQ(command({"ax", "quirk", "99999", "none"}).exit, 1);  // publishes nothing
}

TEST_F(RoutingFixtureAccessTest, HitsTheFixtureOnlyWhereNothingLiesAboveIt) {
  publish(fixtureWindow());
  const auto bound = RoutingFixtureAccess::bind(sameExecutable(), kFixture);
  ASSERT_TRUE(bound) << bound.error().message;
  EXPECT_TRUE(bound->hitIsFixture({280, 95}));   // the title bar
  EXPECT_TRUE(bound->hitIsFixture({115, 95}));   // the close button, whose window is the fixture
  EXPECT_FALSE(bound->hitIsFixture({90, 95}));   // beside it
  EXPECT_FALSE(bound->hitIsFixture({460, 95}));  // its right edge lies outside

  const std::string file = home() + "/cover.json";
  const json::Json cover = {{"windows",
                             {{{"id", "cover"},
                               {"role", "AXWindow"},
                               {"subrole", "AXStandardWindow"},
                               {"position", {250, 60}},
                               {"size", {100, 100}}}}}};
  std::ofstream(file) << cover.dump();
  ASSERT_EQ(command({"ax", "load", kStub, file}).exit, 0);
  ASSERT_EQ(command({"app", "launch", kStub, "--hidden"}).exit, 0);
  EXPECT_FALSE(bound->hitIsFixture({280, 95}));
  EXPECT_TRUE(bound->hitIsFixture({200, 95}));

  ASSERT_TRUE(platform::sim::withdrawWindows(mac(), kFixture));
  EXPECT_FALSE(bound->hitIsFixture({200, 95}));
  EXPECT_FALSE(platform::sim::publishesWindows(mac(), kFixture));
}

}  // namespace
}  // namespace tw
