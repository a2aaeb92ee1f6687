#include "app/status_menu/views/monitor_hud.hpp"

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <chrono>

#include "app/qml/qml_view_loader.hpp"
#include "app/qml/testing_gui_application.hpp"
#include "app/qml/testing_input.hpp"
#include "platform/mac/displays/displays.hpp"
#include "platform/mac/services/appearance.hpp"
#include "platform/runtime/clock/manual_clock.hpp"

namespace tw {
namespace {

using Phase = MonitorHUD::Phase;
using platform::DisplayBounds;
using platform::ScreenEntry;

class HUDAppearance final : public platform::Appearance {
 public:
  platform::AppearanceSettings settings;
  platform::AppearanceSettings current() override { return settings; }
};

// The screen list alone, which the HUD reads.
class HUDScreens final : public platform::Displays {
 public:
  std::vector<ScreenEntry> list;
  platform::DisplayListing online() const override { return {}; }
  platform::DisplayListing active() const override { return {}; }
  std::optional<platform::DisplayFacts> facts(uint32_t) const override { return std::nullopt; }
  std::vector<platform::DisplayMode> modes(uint32_t, bool) const override { return {}; }
  std::optional<platform::DisplayMode> currentMode(uint32_t) const override { return std::nullopt; }
  std::vector<platform::RegistryService> registry(uint32_t) const override { return {}; }
  std::vector<ScreenEntry> screens() const override { return list; }
};

// A screen in the list's coordinates (y up) with its menu bar, Dock and safe-area insets.
ScreenEntry screen(uint32_t number, DisplayBounds frame, double menuBar = 25, double dock = 0, double safe = 0) {
  ScreenEntry entry{json::Json(number), "Screen " + std::to_string(number), frame};
  entry.visibleFrame = {frame.x, frame.y + dock, frame.width, frame.height - menuBar - dock};
  entry.safeAreaTop = safe;
  return entry;
}

MonitorControlState row(uint32_t displayID, double brightness = 0.5, std::optional<double> volume = 0.25) {
  return {"UUID-" + std::to_string(displayID), displayID, "Display " + std::to_string(displayID), false,
          brightness, MonitorBrightnessMethod::ddc, volume, std::nullopt};
}

class MonitorHUDTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gui_ = testing::guiApplicationForTest();
    if (!testing::hasGuiApplication()) GTEST_SKIP() << "another application object runs";
    screens_.list = {screen(1, {0, 0, 1920, 1080}), screen(2, {1920, 1080, 1280, 800})};
    loader_ = std::make_unique<QmlViewLoader>();
    hud_ = std::make_unique<MonitorHUD>(*loader_, appearance_, clock_, screens_);
  }
  void TearDown() override {
    hud_.reset();
    testing::drainEvents();
  }

  double now() const { return std::chrono::duration<double>(clock_.uptime()).count(); }
  // Moves time and lets woken sleepers run.
  void wait(double seconds) {
    clock_.advance(std::chrono::round<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
    testing::drainEvents();
  }
  // Moves time, then draws one frame.
  void frame(double seconds) {
    wait(seconds);
    hud_->advance();
  }
  bool onScreen() const { return hud_->panel() && hud_->panel()->isVisible(); }
  void expectPose(MonitorHUD::Pose expected) const {
    const auto pose = hud_->pose(now());
    EXPECT_NEAR(pose.scale, expected.scale, 0.00001);
    EXPECT_NEAR(pose.opacity, expected.opacity, 0.00001);
  }

  std::unique_ptr<QGuiApplication> gui_;
  HUDAppearance appearance_;
  platform::ManualClock clock_;
  HUDScreens screens_;
  std::unique_ptr<QmlViewLoader> loader_;
  std::unique_ptr<MonitorHUD> hud_;
};

TEST_F(MonitorHUDTest, PhasesFollowTheFramesAndTheFadeRunsFromTheDeadline) {
  hud_->show(row(1), false);
  EXPECT_EQ(hud_->phase(), Phase::appearing);
  EXPECT_EQ(hud_->phaseStart(), now());
  EXPECT_EQ(hud_->lastInput(), now());
  EXPECT_TRUE(onScreen());
  EXPECT_TRUE(hud_->ticking());
  EXPECT_EQ(hud_->surface()->transformOrigin(), QQuickItem::Top);
  EXPECT_DOUBLE_EQ(hud_->surface()->scale(), 0.9);
  EXPECT_DOUBLE_EQ(hud_->panel()->opacity(), 0);
  EXPECT_TRUE(hud_->panel()->flags().testFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                               Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput));
  EXPECT_EQ(hud_->panel()->size(), QSize(292, 64));

  wait(0.1);
  expectPose({0.93374, 0.59399});
  frame(0.54);
  EXPECT_EQ(hud_->phase(), Phase::appearing);
  // A repeat while appearing moves nothing but the hide delay.
  hud_->show(row(1), false);
  EXPECT_EQ(hud_->phaseStart(), 0);
  EXPECT_EQ(hud_->lastInput(), now());
  frame(0.01);
  EXPECT_EQ(hud_->phase(), Phase::visible);
  hud_->show(row(1), false);
  EXPECT_EQ(hud_->phase(), Phase::visible);
  const double last = hud_->lastInput();
  frame(0.97);
  EXPECT_EQ(hud_->phase(), Phase::visible);

  // A late frame starts the fade where it should have begun.
  frame(0.2);
  EXPECT_EQ(hud_->phase(), Phase::disappearing);
  EXPECT_NEAR(hud_->phaseStart(), last + 0.98, 1e-9);
  // The fade's last pose, which the expiry at the same moment never lets show.
  const auto end = hud_->pose(last + 0.98 + 0.55);
  EXPECT_NEAR(end.scale, 0.90058, 0.00001);
  EXPECT_NEAR(end.opacity, 0.01758, 0.00001);
  frame(last + 0.98 + 0.549 - now());
  EXPECT_EQ(hud_->phase(), Phase::disappearing);
  frame(0.002);
  EXPECT_EQ(hud_->phase(), Phase::hidden);
  EXPECT_FALSE(onScreen());
  EXPECT_FALSE(hud_->content().value());
  EXPECT_FALSE(hud_->ticking());
  expectPose({0.9, 0});
}

TEST_F(MonitorHUDTest, AShowDuringTheFadeTurnsAroundFromWhereItIs) {
  hud_->show(row(1), false);
  frame(0.7);
  frame(0.98 - 0.7);
  ASSERT_EQ(hud_->phase(), Phase::disappearing);
  frame(0.3);
  hud_->show(row(1), false);
  EXPECT_EQ(hud_->phase(), Phase::appearing);
  EXPECT_EQ(hud_->phaseStart(), now());
  EXPECT_NEAR(hud_->surface()->scale(), 0.9095, 0.0001);
  EXPECT_NEAR(hud_->panel()->opacity(), 0.1799, 0.0001);
  frame(0.66);
  EXPECT_EQ(hud_->phase(), Phase::visible);
}

TEST_F(MonitorHUDTest, ReduceMotionShowsAtFullPoseAndHidesWithoutAFade) {
  appearance_.settings.reduceMotion = true;
  hud_->show(row(1), true);
  EXPECT_DOUBLE_EQ(hud_->surface()->scale(), 1);
  EXPECT_DOUBLE_EQ(hud_->panel()->opacity(), 1);
  frame(0.01);
  EXPECT_EQ(hud_->phase(), Phase::visible);
  frame(0.96);
  EXPECT_TRUE(onScreen());
  frame(0.01);
  EXPECT_EQ(hud_->phase(), Phase::hidden);
  EXPECT_FALSE(onScreen());
  expectPose({1, 0});
}

TEST_F(MonitorHUDTest, TheExpiryHidesWithoutFramesUnlessANewerShowOrACloseCame) {
  hud_->show(row(1), false);
  wait(1.52);
  EXPECT_TRUE(onScreen());
  wait(0.01);
  EXPECT_FALSE(onScreen());
  EXPECT_FALSE(hud_->content().value());

  // The expiry counts continuous time, which goes on while the Mac sleeps.
  hud_->show(row(1), false);
  clock_.sleep(std::chrono::milliseconds(1530));
  testing::drainEvents();
  EXPECT_FALSE(onScreen());

  hud_->show(row(1), false);
  wait(1.0);
  hud_->show(row(1), false);
  wait(0.6);
  EXPECT_TRUE(onScreen());
  wait(0.93);
  EXPECT_FALSE(onScreen());

  hud_->show(row(1), false);
  wait(1.0);
  hud_->close();
  hud_->show(row(1), false);
  wait(0.6);
  EXPECT_TRUE(onScreen());
}

TEST_F(MonitorHUDTest, PlacesThePanelAtTheTopCentreOfTheRowsScreen) {
  const struct {
    std::vector<ScreenEntry> screens;
    uint32_t display;
    QPoint origin;
  } cases[] = {
      {{screen(1, {0, 0, 1920, 1080})}, 1, {814, 33}},
      {{screen(1, {0, 0, 1920, 1080}, 25, 0, 32)}, 1, {814, 40}},
      {{screen(1, {0, 0, 1920, 1080}, 25, 70)}, 1, {814, 33}},
      // A secondary screen above the main one, under its own menu bar.
      {{screen(1, {0, 0, 1920, 1080}), screen(2, {1920, 1080, 1280, 800}, 40)}, 2, {2414, -752}},
      // One to the left, lower down, without a menu bar.
      {{screen(1, {0, 0, 1920, 1080}), screen(3, {-1440, -300, 1440, 900}, 0)}, 3, {-866, 488}},
  };
  for (const auto& c : cases) {
    screens_.list = c.screens;
    hud_->close();
    hud_->show(row(c.display), false);
    ASSERT_TRUE(hud_->panel());
    EXPECT_EQ(hud_->panel()->position(), c.origin) << c.display;
  }

  // A display without a screen (or whose number is not a number) touches nothing.
  const uint64_t generation = hud_->generation();
  const double last = hud_->lastInput();
  screens_.list.push_back(screen(4, {0, 2000, 100, 100}));
  screens_.list.back().number = json::Json("4");
  for (uint32_t missing : {4u, 9u}) {
    wait(0.5);
    hud_->show(row(missing), true);
    EXPECT_EQ(hud_->generation(), generation);
    EXPECT_EQ(hud_->lastInput(), last);
    EXPECT_EQ(hud_->content().value()->displayID, 3u);
  }
  // The expiry of the last accepted show still holds.
  wait(0.6);
  EXPECT_FALSE(onScreen());
}

TEST_F(MonitorHUDTest, TheSeedRestartsOnlyWhenTheBarCannotGoOn) {
  auto seed = [&] { return std::pair(hud_->diagnostics()["seedLevel"], hud_->diagnostics()["seedGeneration"]); };
  using Seed = std::pair<json::Json, json::Json>;
  const struct {
    const char* name;
    bool hideFirst;
    MonitorControlState row;
    bool volume;
    std::optional<double> baseline;
    bool rebase;
    Seed expected;  // after a relative show of display 1's brightness from 0.4 (generation 1)
  } cases[] = {
      {"same display and quantity", false, row(1), false, 0.3, false, {0.4, 1}},
      {"rebase", false, row(1), false, 0.3, true, {0.3, 2}},
      {"another display", false, row(2), false, 0.3, false, {0.3, 2}},
      {"the other quantity", false, row(1), true, 0.3, false, {0.3, 2}},
      {"while not visible", true, row(1), false, 0.3, false, {0.3, 2}},
      {"absolute after relative", false, row(1), false, std::nullopt, false, {nullptr, 2}},
  };
  for (const auto& c : cases) {
    hud_ = std::make_unique<MonitorHUD>(*loader_, appearance_, clock_, screens_);
    hud_->show(row(1), false, 0.4);
    ASSERT_EQ(seed(), (Seed{0.4, 1})) << c.name;
    if (c.hideFirst) hud_->finishHiding();
    hud_->show(c.row, c.volume, c.baseline, c.rebase);
    EXPECT_EQ(seed(), c.expected) << c.name;
  }
  // A second absolute show changes nothing.
  hud_->show(row(1), false);
  EXPECT_EQ(seed(), (Seed{nullptr, 2}));
}

TEST_F(MonitorHUDTest, UpdateRefreshesOnlyTheShownValueAndDiagnosticsSayWhatIsShown) {
  EXPECT_EQ(hud_->diagnostics(), (json::Json{{"visible", false}}));
  hud_->update(row(1, 0.9), false);
  EXPECT_FALSE(hud_->content().value());

  hud_->show(row(1, 0.5), false);
  const double last = hud_->lastInput();
  wait(0.2);
  hud_->update(row(2, 0.9), false);
  hud_->update(row(1, 0.9, 0.8), true);
  EXPECT_EQ(hud_->content().value()->level, 0.5);
  hud_->update(row(1, 0.7), false);
  EXPECT_EQ(hud_->content().value()->level, 0.7);
  EXPECT_EQ(hud_->lastInput(), last);

  const auto pose = hud_->pose(now());
  const json::Json expected = {{"visible", true},
                               {"phase", "appearing"},
                               {"presentationScale", pose.scale},
                               {"presentationOpacity", pose.opacity},
                               {"title", "Display 1"},
                               {"level", 0.7},
                               {"seedLevel", nullptr},
                               {"seedGeneration", 0},
                               {"displayID", 1},
                               {"volume", false}};
  EXPECT_EQ(hud_->diagnostics(), expected);
}

TEST_F(MonitorHUDTest, CloseHidesAtOnceAndTheNextShowBuildsForTheNewLayout) {
  hud_->show(row(1), false);
  frame(0.7);
  frame(0.5);
  ASSERT_EQ(hud_->phase(), Phase::disappearing);
  const uint64_t generation = hud_->generation();
  hud_->close();
  EXPECT_EQ(hud_->generation(), generation + 1);
  EXPECT_EQ(hud_->phase(), Phase::hidden);
  EXPECT_FALSE(hud_->panel());
  EXPECT_FALSE(hud_->ticking());
  EXPECT_FALSE(hud_->content().value());
  hud_->advance();

  screens_.list = {screen(1, {0, 0, 2560, 1440})};
  hud_->show(row(1), false);
  ASSERT_TRUE(onScreen());
  EXPECT_EQ(hud_->panel()->position(), QPoint(1134, 33));
  EXPECT_EQ(hud_->phase(), Phase::appearing);
}

TEST(MonitorHUDPhaseTest, NamesAreTheFourRawValues) {
  for (Phase phase : {Phase::hidden, Phase::appearing, Phase::visible, Phase::disappearing}) {
    EXPECT_EQ(MonitorHUD::phaseNamed(MonitorHUD::phaseName(phase)), phase);
  }
  EXPECT_EQ(MonitorHUD::phaseName(Phase::disappearing), "disappearing");
  for (const char* text : {"", "Hidden", "shown", "visible "}) EXPECT_FALSE(MonitorHUD::phaseNamed(text)) << text;
}

}  // namespace
}  // namespace tw
