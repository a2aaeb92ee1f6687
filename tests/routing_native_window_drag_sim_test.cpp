// The window drag against a simulated Mac: another application is a stub
// whose windows `ax load` lays out, and every move shows in its tree.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <algorithm>
#include <fstream>
#include <limits>
#include <memory>

#include "platform/runtime/clock/manual_clock.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/sim/apps/sim_accessibility.hpp"
#include "routing/native/routing_native_window_drag.hpp"
#include "tests/simulated_mac.hpp"
#include "platform/runtime/tasks/testing_time_limit.hpp"

namespace tw {
namespace {

using platform::AXElement;
using platform::sim::SimHome;

constexpr const char* kEditor = "org.example.editor";
constexpr const char* kWindowGone = "이동 중인 창을 더 이상 확인할 수 없습니다.";
constexpr const char* kNotMovable = "현재 상태에서는 창을 이동할 수 없습니다.";
constexpr const char* kMoveFailed = "창 위치를 변경하거나 확인하지 못했습니다.";
constexpr const char* kSystemChanged = "macOS가 요청한 창 위치 또는 크기를 변경했습니다.";

// A standard window at (100, 100, 360, 200) with its close button at
// (108, 106, 14, 14), its title text in the title strip, another text
// beside it, and a button lower down. `window` adds to or replaces the
// window's members.
json::Json editorTree(const json::Json& window = json::Json::object()) {
  json::Json element = {
      {"id", "w1"},
      {"role", "AXWindow"},
      {"subrole", "AXStandardWindow"},
      {"minimized", false},
      {"position", {100, 100}},
      {"size", {360, 200}},
      {"settable", {"AXPosition"}},
      {"attributes",
       {{"AXFullScreen", {{"bool", false}}},
        {"AXCloseButton", {{"element", "close"}}},
        {"AXTitleUIElement", {{"element", "title"}}}}},
      {"children",
       {{{"id", "close"}, {"role", "AXButton"}, {"subrole", "AXCloseButton"}, {"position", {108, 106}}, {"size", {14, 14}}},
        {{"id", "title"},
         {"role", "AXStaticText"},
         {"position", {200, 103}},
         {"size", {60, 16}},
         {"attributes", {{"AXWindow", {{"element", "w1"}}}}}},
        {{"id", "badge"},
         {"role", "AXStaticText"},
         {"position", {320, 103}},
         {"size", {40, 16}},
         {"attributes", {{"AXWindow", {{"element", "w1"}}}}}},
        {{"id", "ok"}, {"role", "AXButton"}, {"position", {380, 260}}, {"size", {60, 24}}}}}};
  element.update(window);
  return {{"windows", {element}}};
}

// An Accessibility interface that moves a test's clock once, just before
// one named attribute is read: a slow moment in the middle of a drag.
class ClockMovingAccessibility final : public platform::Accessibility {
 public:
  ClockMovingAccessibility(platform::Accessibility& inner, platform::ManualClock& clock, std::string before)
      : inner_(inner), clock_(clock), before_(std::move(before)) {}

  bool trusted(const std::string& id, bool prompt) override { return inner_.trusted(id, prompt); }
  AXElement application(pid_t pid) override { return inner_.application(pid); }
  AXElement systemWide() override { return inner_.systemWide(); }
  platform::AXResult<AXElement> elementAtPosition(const AXElement& element, double x, double y) override {
    return inner_.elementAtPosition(element, x, y);
  }
  void setMessagingTimeout(AXElement& element, double seconds) override { inner_.setMessagingTimeout(element, seconds); }
  platform::AXResult<platform::AXValue> attribute(const AXElement& element, const std::string& name) override {
    if (name == before_) clock_.advance(std::chrono::milliseconds(170));
    return inner_.attribute(element, name);
  }
  platform::AXResult<std::vector<std::string>> attributeNames(const AXElement& element) override {
    return inner_.attributeNames(element);
  }
  platform::AXResult<bool> attributeSettable(const AXElement& element, const std::string& name) override {
    return inner_.attributeSettable(element, name);
  }
  platform::AXResult<std::vector<std::string>> actionNames(const AXElement& element) override {
    return inner_.actionNames(element);
  }
  platform::AXResult<std::string> actionDescription(const AXElement& element, const std::string& action) override {
    return inner_.actionDescription(element, action);
  }
  int32_t perform(const AXElement& element, const std::string& action) override {
    return inner_.perform(element, action);
  }
  int32_t setAttribute(const AXElement& element, const std::string& name, const platform::AXValue& value) override {
    return inner_.setAttribute(element, name, value);
  }

 private:
  platform::Accessibility& inner_;
  platform::ManualClock& clock_;
  std::string before_;
};

class RoutingNativeWindowDragSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mac_.initialized());
    home_ = std::make_unique<testing::ScopedHome>(mac_.home());
    ax_ = std::make_unique<platform::sim::SimAccessibility>(SimHome(mac_.home()));
  }
  void TearDown() override { sim({"app", "quit", kEditor}); }

  platform::sim::CommandResult sim(std::vector<std::string> words) const {
    words.insert(words.end(), {"--home", mac_.home(), "--quiet"});
    return platform::sim::runCommand(words);
  }
  void load(const json::Json& tree) const {
    const std::string file = mac_.home() + "/tree.json";
    std::ofstream(file) << tree.dump();
    const auto loaded = sim({"ax", "load", kEditor, file});
    ASSERT_EQ(loaded.exit, 0) << loaded.err;
  }
  pid_t launch(std::vector<std::string> options = {}) const {
    std::vector<std::string> words = {"app", "launch", kEditor, "--json"};
    words.insert(words.end(), options.begin(), options.end());
    const auto launched = sim(words);
    EXPECT_EQ(launched.exit, 0) << launched.err;
    return json::Json::parse(launched.out)["pid"].get<pid_t>();
  }
  // The window's frame as the stub's tree holds it.
  Frame storedFrame() const {
    const auto shown = sim({"ax", "show", kEditor, "--json"});
    EXPECT_EQ(shown.exit, 0) << shown.err;
    const auto window = json::Json::parse(shown.out)["windows"][0];
    return {window["position"][0], window["position"][1], window["size"][0], window["size"][1]};
  }
  RoutingNativeWindowDrag::System system(platform::Accessibility* accessibility = nullptr) {
    RoutingNativeWindowDrag::System system;
    system.accessibility = accessibility ? accessibility : ax_.get();
    system.clock = &clock_;
    system.trusted = [] { return true; };
    system.runningApplications = [] { return platform::Workspace::runningApplications(); };
    system.ownPID = ::getpid();
    return system;
  }
  std::optional<RoutingNativeWindowDrag> acquire(RoutingNativePoint point, RoutingNativeWindowDrag::System with) {
    auto acquired = RoutingNativeWindowDrag::acquire(std::move(with), point);
    EXPECT_TRUE(acquired) << acquired.error().message;
    return acquired ? std::move(*acquired) : std::nullopt;
  }
  std::optional<RoutingNativeWindowDrag> acquire(RoutingNativePoint point) { return acquire(point, system()); }
  // A drag begun at (195, 110) on the tree `window` describes.
  std::optional<RoutingNativeWindowDrag> dragOf(const json::Json& window = json::Json::object()) {
    load(editorTree(window));
    launch();
    return acquire({195, 110});
  }

  testing::SimulatedMac mac_;
  std::unique_ptr<testing::ScopedHome> home_;
  std::unique_ptr<platform::sim::SimAccessibility> ax_;
  // Deadlines read this clock, so a busy machine never runs a test out of
  // time; only the test that means to moves it.
  platform::ManualClock clock_;
};

TEST_F(RoutingNativeWindowDragSimTest, APressOnTheTitleBarStartsADragAtItsGrabOffset) {
  load(editorTree());
  const pid_t pid = launch();
  const auto onWindow = acquire({195, 110});
  ASSERT_TRUE(onWindow);
  EXPECT_EQ(onWindow->grabOffset(), (RoutingNativePoint{95, 10}));
  EXPECT_EQ(onWindow->ownerPID(), pid);
  EXPECT_EQ(onWindow->cachedFrame(), (Frame{100, 100, 360, 200}));
  EXPECT_EQ(onWindow->originalFrame(), onWindow->cachedFrame());
  EXPECT_EQ(onWindow->window(), (AXElement{pid, "w1"}));

  // The title text drags the window too; other text in the strip does not,
  // and neither do presses elsewhere on the window.
  const auto onTitle = acquire({220, 110});
  ASSERT_TRUE(onTitle);
  EXPECT_EQ(onTitle->grabOffset(), (RoutingNativePoint{120, 10}));
  EXPECT_EQ(onTitle->window(), (AXElement{pid, "w1"}));
  for (const RoutingNativePoint point : {RoutingNativePoint{330, 110}, RoutingNativePoint{180, 110},
                                         RoutingNativePoint{195, 130}, RoutingNativePoint{390, 270},
                                         RoutingNativePoint{600, 110}}) {
    EXPECT_FALSE(acquire(point)) << point.x << "," << point.y;
  }
}

TEST_F(RoutingNativeWindowDragSimTest, WindowsThatCannotBeDraggedGiveNoDrag) {
  const json::Json refused[] = {
      {{"subrole", "AXDialog"}},
      {{"minimized", true}},
      {{"settable", json::Json::array()}},
      {{"attributes", {{"AXFullScreen", {{"bool", true}}}, {"AXCloseButton", {{"element", "close"}}}}}},
      {{"attributes", {{"AXCloseButton", {{"element", "close"}}}}}},  // full screen unknown
      {{"attributes", {{"AXFullScreen", {{"bool", false}}}}}},        // no close button
  };
  load(editorTree());
  launch();
  for (const auto& window : refused) {
    load(editorTree(window));
    EXPECT_FALSE(acquire({195, 110})) << window.dump();
  }
}

TEST_F(RoutingNativeWindowDragSimTest, OwnWindowsProhibitedApplicationsAndSlowOnesGiveNoDrag) {
  load(editorTree());
  const pid_t pid = launch();
  auto own = system();
  own.ownPID = pid;
  EXPECT_FALSE(acquire({195, 110}, own));
  auto untrusted = system();
  untrusted.trusted = [] { return false; };
  const auto refused = RoutingNativeWindowDrag::acquire(untrusted, {195, 110});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "창 이동을 위한 손쉬운 사용 권한이 필요합니다.");

  // An application that answers after 50 ms is too slow; one that takes
  // seconds holds the press no longer than one call's limit.
  ASSERT_EQ(sim({"ax", "delay", kEditor, "50"}).exit, 0);
  EXPECT_FALSE(acquire({195, 110}));
  ASSERT_EQ(sim({"ax", "delay", kEditor, "3000"}).exit, 0);
  QElapsedTimer elapsed;
  elapsed.start();
  EXPECT_FALSE(acquire({195, 110}));
  EXPECT_LT(elapsed.elapsed(), testing::realTimeLimit(1'500));
  ASSERT_EQ(sim({"ax", "delay", kEditor, "0"}).exit, 0);
  EXPECT_TRUE(acquire({195, 110}));

  ASSERT_EQ(sim({"app", "quit", kEditor}).exit, 0);
  const pid_t prohibited = launch({"--prohibited"});
  const auto running = platform::Workspace::runningApplications();
  const auto listed = std::find_if(running.begin(), running.end(), [&](const auto& app) { return app.pid == prohibited; });
  ASSERT_NE(listed, running.end());
  EXPECT_EQ(listed->activationPolicy, platform::ActivationPolicy::prohibited);
  EXPECT_FALSE(acquire({195, 110}));
}

TEST_F(RoutingNativeWindowDragSimTest, AcquisitionGivesUpOnceItsDeadlineHasPassed) {
  load(editorTree());
  launch();
  for (const char* slowRead : {"AXSubrole", "AXSize", "AXTitleUIElement"}) {
    ClockMovingAccessibility slow(*ax_, clock_, slowRead);
    EXPECT_FALSE(acquire({220, 110}, system(&slow))) << slowRead;
  }
  ClockMovingAccessibility unrelated(*ax_, clock_, "AXDescription");
  EXPECT_TRUE(acquire({220, 110}, system(&unrelated)));
}

TEST_F(RoutingNativeWindowDragSimTest, MovingThePointerMovesTheWindowInItsFile) {
  auto drag = dragOf();
  ASSERT_TRUE(drag);
  const auto moved = drag->move({205, 110});
  ASSERT_TRUE(moved) << moved.error().message;
  EXPECT_EQ(*moved, (Frame{110, 100, 360, 200}));
  EXPECT_EQ(drag->cachedFrame(), *moved);
  EXPECT_EQ(storedFrame(), *moved);
  ASSERT_TRUE(drag->move({195, 300}));
  EXPECT_EQ(storedFrame(), (Frame{100, 290, 360, 200}));
}

TEST_F(RoutingNativeWindowDragSimTest, TheSystemChangingTheMoveBeyondAPointFailsIt) {
  struct Case {
    json::Json window;
    const char* expected;  // none: accepted
    Frame cached;
  };
  const std::vector<Case> cases = {
      {{{"refusePosition", true}}, kMoveFailed, {100, 100, 360, 200}},
      {{{"resizeOnMove", {2, 0}}}, kSystemChanged, {110, 100, 362, 200}},
      {{{"adjustPosition", {0, 2}}}, kSystemChanged, {110, 102, 360, 200}},
      {{{"resizeOnMove", {0, 0.5}}}, nullptr, {110, 100, 360, 200.5}},
      {{{"adjustPosition", {0.5, 0}}}, nullptr, {110.5, 100, 360, 200}},
  };
  for (const auto& c : cases) {
    auto drag = dragOf(c.window);
    ASSERT_TRUE(drag) << c.window.dump();
    const auto moved = drag->move({205, 110});
    if (c.expected) {
      ASSERT_FALSE(moved) << c.window.dump();
      EXPECT_EQ(moved.error().message, c.expected) << c.window.dump();
    } else {
      EXPECT_TRUE(moved) << c.window.dump();
    }
    EXPECT_EQ(drag->cachedFrame(), c.cached) << c.window.dump();
    sim({"app", "quit", kEditor});
  }
}

TEST_F(RoutingNativeWindowDragSimTest, AWindowThatIsGoneOrMinimizedOrAPointerOutOfBoundsEndsTheDrag) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto drag = dragOf();
  ASSERT_TRUE(drag);
  for (const RoutingNativePoint pointer : {RoutingNativePoint{1'000'200, 110}, RoutingNativePoint{195, -1'000'100},
                                           RoutingNativePoint{nan, 110}}) {
    const auto moved = drag->move(pointer);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().message, kWindowGone);
  }
  EXPECT_EQ(storedFrame(), (Frame{100, 100, 360, 200}));  // never set

  load(editorTree({{"minimized", true}}));
  auto minimized = drag->move({205, 110});
  ASSERT_FALSE(minimized);
  EXPECT_EQ(minimized.error().message, kNotMovable);

  load(editorTree());
  ASSERT_TRUE(drag->move({205, 110}));
  ASSERT_EQ(sim({"app", "quit", kEditor}).exit, 0);
  const auto quit = drag->move({215, 110});
  ASSERT_FALSE(quit);
  EXPECT_EQ(quit.error().message, kWindowGone);
}

}  // namespace
}  // namespace tw
