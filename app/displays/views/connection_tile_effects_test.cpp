#include "app/displays/views/connection_tile_effects.hpp"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPainter>
#include <QQuickPaintedItem>
#include <chrono>
#include <memory>

#include "app/qml/canvas_appearance.hpp"
#include "app/qml/editor_palette.hpp"
#include "app/qml/offscreen_rendering.hpp"
#include "app/qml/testing_gui_application.hpp"
#include "platform/runtime/clock/manual_clock.hpp"

namespace tw {
namespace {

using Effect = CanvasConnectionFeedback::Effect;

const Date kStarted{800'000'000};

// What a date so far from the reference keeps of a fraction of a second
// shows in an opacity.
constexpr double kDateError = 1e-6;

Date after(double seconds) { return {kStarted.secondsSinceReference + seconds}; }

Effect disconnecting() {
  Effect effect;
  effect.started = kStarted;
  effect.appeared = kStarted;
  effect.requestID = "R1";
  return effect;
}

Effect connecting() {
  Effect effect = disconnecting();
  effect.connecting = true;
  return effect;
}

Effect settled(double opacity, double at) {
  Effect effect = disconnecting();
  effect.settled = after(at);
  effect.settledOpacity = opacity;
  return effect;
}

TEST(ConnectionTileEffect, OpacityAndScheduleFollowTheEffect) {
  EXPECT_TRUE(ConnectionTileEffect{}.schedule().empty());
  EXPECT_EQ(ConnectionTileEffect{}.opacity(after(0.2)), 1.0);
  // Under reduced motion: one drawing, at a constant opacity.
  const struct {
    Effect effect;
    double opacity;
  } reduced[] = {{disconnecting(), 0.45}, {connecting(), 0.72}, {settled(0.35, 1), 1.0}};
  for (const auto& c : reduced) {
    const ConnectionTileEffect effect{c.effect, true};
    EXPECT_TRUE(effect.schedule().empty());
    for (double t : {-1.0, 0.0, 0.3, 5.0}) EXPECT_EQ(effect.opacity(after(t)), c.opacity);
  }
  // A pending disconnection fades from 1 to 0.35 from when it appeared.
  Effect late = disconnecting();
  late.appeared = after(1);
  const ConnectionTileEffect fading{late, false};
  EXPECT_EQ(fading.schedule(), late.samples());
  EXPECT_EQ(fading.opacity(after(0.5)), 1.0);
  EXPECT_EQ(fading.opacity(after(1)), 1.0);
  EXPECT_NEAR(fading.opacity(after(1.3)), 1 - 0.65 * 0.5, kDateError);
  EXPECT_NEAR(fading.opacity(after(1.6)), 0.35, kDateError);
  EXPECT_NEAR(fading.opacity(after(9)), 0.35, kDateError);
  // A pending connection stays opaque; a settled one returns to 1.
  EXPECT_EQ((ConnectionTileEffect{connecting(), false}.opacity(after(0.4))), 1.0);
  const ConnectionTileEffect back{settled(0.35, 2), false};
  EXPECT_EQ(back.schedule().front(), after(2));
  EXPECT_NEAR(back.opacity(after(1)), 0.35, kDateError);
  EXPECT_NEAR(back.opacity(after(2.3)), 0.35 + 0.65 * 0.5, kDateError);
  EXPECT_NEAR(back.opacity(after(2.6)), 1.0, kDateError);
}

TEST(ConnectionDepartureEffect, FadesOutOverFourTenths) {
  EXPECT_TRUE(ConnectionDepartureEffect{}.schedule().empty());
  EXPECT_EQ(ConnectionDepartureEffect{}.opacity(after(0.1)), 1.0);
  const ConnectionDepartureEffect departure{kStarted};
  const auto dates = departure.schedule();
  ASSERT_EQ(dates.size(), 13u);
  for (size_t i = 0; i < dates.size(); ++i) {
    EXPECT_NEAR(dates[i].secondsSinceReference, after(i / 30.0).secondsSinceReference, 1e-6);
  }
  EXPECT_EQ(departure.opacity(after(-1)), 1.0);
  EXPECT_NEAR(departure.opacity(after(0.2)), 0.5, kDateError);
  EXPECT_NEAR(departure.opacity(after(0.1)), 1 - CanvasConnectionFeedback::ease(0.25), kDateError);
  EXPECT_NEAR(departure.opacity(after(0.4)), 0.0, kDateError);
  EXPECT_EQ(departure.opacity(after(3)), 0.0);
}

class ConnectionTileFadeTest : public ::testing::Test {
 protected:
  void SetUp() override { gui_ = testing::guiApplicationForTest(); }
  void moveTo(double seconds) {
    clock_.setWall(std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(after(seconds).unixSeconds())));
  }
  // Moves the clock to each redraw the fade asks for and draws there.
  std::vector<std::pair<double, double>> run() {
    std::vector<std::pair<double, double>> drawn;
    while (const auto next = fade_.nextRedraw()) {
      moveTo(next->secondsSinceReference - kStarted.secondsSinceReference);
      fade_.redraw();
      drawn.emplace_back(next->secondsSinceReference - kStarted.secondsSinceReference, fade_.opacity());
    }
    return drawn;
  }

  std::unique_ptr<QGuiApplication> gui_;
  platform::ManualClock clock_;
  ConnectionTileFade fade_{clock_};
};

TEST_F(ConnectionTileFadeTest, WithoutEffectsTheTileIsUntouchedAndNoTimerRuns) {
  moveTo(0);
  fade_.set({}, {});
  EXPECT_EQ(fade_.opacity(), 1.0);
  EXPECT_FALSE(fade_.nextRedraw());
  EXPECT_FALSE(fade_.timerActive());
  fade_.set({disconnecting(), true}, {});
  EXPECT_EQ(fade_.opacity(), 0.45);
  EXPECT_FALSE(fade_.timerActive());
}

TEST_F(ConnectionTileFadeTest, RedrawsAtTheSamplesAndHoldsTheLastValue) {
  moveTo(-0.5);
  const ConnectionTileEffect request{disconnecting(), false};
  fade_.set(request, {});
  EXPECT_EQ(fade_.opacity(), 1.0);  // before the start: the starting value
  EXPECT_TRUE(fade_.timerActive());
  const auto drawn = run();
  ASSERT_EQ(drawn.size(), 13u);
  for (const auto& [at, opacity] : drawn) EXPECT_NEAR(opacity, request.opacity(after(at)), kDateError);
  EXPECT_NEAR(drawn.back().second, 0.35, kDateError);
  EXPECT_FALSE(fade_.timerActive());
  // Between two samples the tile keeps the earlier one's value.
  moveTo(0.07);
  fade_.set(request, {});
  EXPECT_NEAR(fade_.opacity(), request.opacity(after(0.05)), kDateError);
  EXPECT_NEAR(fade_.nextRedraw()->secondsSinceReference, after(0.1).secondsSinceReference, 1e-6);
  moveTo(10);
  fade_.redraw();
  EXPECT_NEAR(fade_.opacity(), 0.35, kDateError);
}

TEST_F(ConnectionTileFadeTest, ADepartingTileShowsTheProductOfBoth) {
  moveTo(0);
  const ConnectionTileEffect request{disconnecting(), false};
  const ConnectionDepartureEffect departure{after(0.1)};
  fade_.set(request, departure);
  const auto drawn = run();
  // Both schedules, merged: 13 request samples and 13 departure dates, of
  // which those that coincide draw once.
  EXPECT_GE(drawn.size(), 20u);
  // Each effect shows its own latest date.
  const auto latest = [](const std::vector<Date>& dates, double at) {
    Date shown = dates.front();
    for (const Date date : dates) {
      if (date.secondsSinceReference <= after(at).secondsSinceReference + kDateError) shown = date;
    }
    return shown;
  };
  for (const auto& [at, opacity] : drawn) {
    EXPECT_NEAR(opacity,
                request.opacity(latest(request.schedule(), at)) *
                    departure.opacity(latest(departure.schedule(), at)),
                kDateError)
        << at;
  }
  EXPECT_NEAR(drawn.back().second, 0.0, kDateError);
}

// A plain opaque tile.
class SolidTile final : public QQuickPaintedItem {
 public:
  explicit SolidTile(QColor colour) : colour_(colour) {}
  void paint(QPainter* painter) override { painter->fillRect(boundingRect(), colour_); }

 private:
  QColor colour_;
};

TEST(ConnectionTileFadeImage, TheTileBlendsWithTheCanvasAtItsOpacity) {
  auto gui = testing::guiApplicationForTest();
  const EditorPalette palette(true, QColor("#0a84ff"));
  const QColor canvas = CanvasAppearance::style(palette).canvas;
  QQuickItem root;
  SolidTile tile(QColor(240, 200, 40));
  tile.setParentItem(&root);
  tile.setSize({40, 40});
  const auto grab = [&](double opacity) {
    tile.setOpacity(opacity);
    auto image = OffscreenRendering::grab(root, QSize(40, 40), canvas);
    EXPECT_TRUE(image);
    return image ? image->convertToFormat(QImage::Format_ARGB32_Premultiplied).pixel(20, 20) : QRgb(0);
  };
  platform::ManualClock clock;
  ConnectionTileFade fade(clock);
  Effect effect = settled(0.35, 0);
  effect.settled = Date::fromUnixSeconds(0);  // the clock's present
  fade.set({effect, false}, {});
  ASSERT_NEAR(fade.opacity(), 0.35, kDateError);
  const QRgb full = grab(1), none = grab(0), faded = grab(fade.opacity());
  const auto blend = [&](int (*channel)(QRgb)) {
    return channel(none) + 0.35 * (channel(full) - channel(none));
  };
  EXPECT_NEAR(qRed(faded), blend(qRed), 1.0);
  EXPECT_NEAR(qGreen(faded), blend(qGreen), 1.0);
  EXPECT_NEAR(qBlue(faded), blend(qBlue), 1.0);
  EXPECT_NEAR(qAlpha(faded), blend(qAlpha), 1.0);
}

}  // namespace
}  // namespace tw
