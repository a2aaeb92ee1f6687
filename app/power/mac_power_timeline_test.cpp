#include "app/power/mac_power_timeline.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/power/mac_power_timeline_canvas.hpp"
#include "app/power/testing_power_draft.hpp"

namespace tw {
namespace {

using Field = MacPowerField;
using Kind = MacPowerTimeline::LockPosition::Kind;
using Seconds = std::optional<int64_t>;
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();


TEST(MacPowerSettingsDraft, SetNormalisesEveryField) {
  struct Case {
    Field field;
    Seconds in;
    Seconds stored;
  };
  const Case cases[] = {
      {Field::screenSaver, 0, std::nullopt},   {Field::screenSaver, -5, std::nullopt},
      {Field::screenSaver, 20000, 10800},      {Field::screenSaver, kMin, std::nullopt},
      {Field::screenSaver, kMax, 10800},       {Field::screenSaver, 1, 1},
      {Field::displayOff, 0, 1},               {Field::displayOff, std::nullopt, std::nullopt},
      {Field::displayOff, kMin, 1},            {Field::displayOff, kMax, 10800},
      {Field::lock, 0, 0},                     {Field::lock, 40000, 28800},
      {Field::lock, -1, 0},                    {Field::lock, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    MacPowerSettingsDraft d;
    d.set(c.field, c.in);
    EXPECT_EQ(d.value(c.field), c.stored) << MacPowerFieldInfo::rawValue(c.field) << " " << c.in.value_or(-999);
    // The other fields keep their defaults.
    for (const auto other : MacPowerFieldInfo::allCases) {
      if (other != c.field) {
        EXPECT_EQ(d.value(other), MacPowerSettingsDraft{}.value(other));
      }
    }
  }
}

TEST(MacPowerSettingsDraft, DefaultsAndRawValues) {
  const MacPowerSettingsDraft d;
  EXPECT_EQ(d, testing::powerDraft(300, 600, 60));
  EXPECT_TRUE(d.keepWorking);
  EXPECT_NE(d, testing::powerDraft(300, 600, std::nullopt));
  for (const auto field : MacPowerFieldInfo::allCases) {
    EXPECT_EQ(MacPowerFieldInfo::fromRawValue(MacPowerFieldInfo::rawValue(field)), field);
  }
  EXPECT_FALSE(MacPowerFieldInfo::fromRawValue("Lock"));
  EXPECT_FALSE(MacPowerFieldInfo::fromRawValue("lockDelay"));
  EXPECT_EQ(MacPowerFieldInfo::sliders.size(), 2u);
}

TEST(MacPowerTimeline, TriggerLockPositionAndNodes) {
  struct Case {
    MacPowerSettingsDraft draft;
    Seconds trigger;
    MacPowerTimeline::LockPosition lock;
    std::vector<MacPowerTimeline::Node> nodes;
  };
  const Case cases[] = {
      {testing::powerDraft(std::nullopt, std::nullopt, 60),
       std::nullopt,
       {Kind::manual, 0},
       {{Field::screenSaver, std::nullopt, false}, {Field::displayOff, std::nullopt, false}}},
      {testing::powerDraft(600, 300, 60), 300, {Kind::timed, 360}, {{Field::displayOff, 300, true}, {Field::screenSaver, 600, false}}},
      {testing::powerDraft(300, 300, 0), 300, {Kind::timed, 300}, {{Field::screenSaver, 300, false}, {Field::displayOff, 300, true}}},
      {testing::powerDraft(300, std::nullopt, std::nullopt),
       300,
       {Kind::manual, 0},
       {{Field::screenSaver, 300, true}, {Field::displayOff, std::nullopt, false}}},
      {testing::powerDraft(std::nullopt, 120, 5), 120, {Kind::timed, 125}, {{Field::displayOff, 120, true},
                                                                {Field::screenSaver, std::nullopt, false}}},
      {testing::powerDraft(7200, std::nullopt, 3600), 7200, {Kind::timed, 10800}, {{Field::screenSaver, 7200, true},
                                                                        {Field::displayOff, std::nullopt, false}}},
      {testing::powerDraft(7200, 9000, 14400), 7200, {Kind::beyond, 21600}, {{Field::screenSaver, 7200, true},
                                                                 {Field::displayOff, 9000, true}}},
      // Fields set around `set` still never overflow.
      {testing::powerDraft(kMax, std::nullopt, kMax), kMax, {Kind::beyond, kMax}, {{Field::screenSaver, kMax, true},
                                                                     {Field::displayOff, std::nullopt, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.draft.screenSaverAfter.value_or(-1));
    EXPECT_EQ(c.draft.trigger(), c.trigger);
    EXPECT_EQ(MacPowerTimeline::lockPosition(c.draft), c.lock);
    EXPECT_EQ(c.draft.locksAt().has_value(), c.lock.kind != Kind::manual);
    EXPECT_EQ(MacPowerTimeline::nodes(c.draft), c.nodes);
  }
}

TEST(MacPowerTimeline, NearestAndStepped) {
  const std::vector<int64_t> stops = {60, 120, 300};
  EXPECT_EQ(MacPowerTimeline::nearest(90, stops), 60);
  EXPECT_EQ(MacPowerTimeline::nearest(91, stops), 120);
  EXPECT_EQ(MacPowerTimeline::nearest(-1e300, stops), 60);
  EXPECT_FALSE(MacPowerTimeline::nearest(kNaN, stops));
  EXPECT_FALSE(MacPowerTimeline::nearest(kInfinity, stops));
  EXPECT_FALSE(MacPowerTimeline::nearest(5, {}));

  struct Case {
    Field field;
    Seconds from;
    int direction;
    Seconds to;
  };
  const Case cases[] = {
      // 240 lies as close to 180 as to 300: it counts as 180.
      {Field::screenSaver, 240, 1, 300},
      {Field::screenSaver, 240, -1, 120},
      {Field::screenSaver, 60, -1, 60},
      {Field::displayOff, 10800, 1, std::nullopt},
      {Field::displayOff, std::nullopt, -1, 10800},
      {Field::displayOff, std::nullopt, 1, std::nullopt},
      {Field::displayOff, 1, 1, 120},
      {Field::lock, 0, -1, 0},
      {Field::lock, 28800, 1, std::nullopt},
      {Field::lock, 60, 5, 300},
      {Field::lock, 60, -7, 5},
      {Field::screenSaver, 240, 0, 240},
  };
  for (const auto& c : cases) {
    auto d = testing::powerDraft(300, 600, 60);
    if (c.field == Field::screenSaver) d.screenSaverAfter = c.from;
    if (c.field == Field::displayOff) d.displayOffAfter = c.from;
    if (c.field == Field::lock) d.lockDelay = c.from;
    const auto out = MacPowerTimeline::stepped(d, c.field, c.direction);
    EXPECT_EQ(out.value(c.field), c.to) << MacPowerFieldInfo::rawValue(c.field) << " " << c.from.value_or(-1) << " "
                                        << c.direction;
  }
  // Extreme values that bypassed `set` still find a stop.
  EXPECT_EQ(MacPowerTimeline::stepped(testing::powerDraft(kMin, 600, 60), Field::screenSaver, 1).screenSaverAfter, 120);
  EXPECT_EQ(MacPowerTimeline::stepped(testing::powerDraft(300, 600, kMax), Field::lock, -1).lockDelay, 14400);
}

TEST(MacPowerTimelineCanvas, ScaleAndLayout) {
  for (const double width : {0.0, -1.0, kNaN, kInfinity}) {
    EXPECT_EQ(MacPowerTimelineCanvas::scale(width), 0) << width;
    const auto canvas = MacPowerTimelineCanvas::layout({{Field::screenSaver, 60}}, 500, MacPowerTimelineCanvas::scale(width));
    EXPECT_TRUE(canvas.positions.empty());
    EXPECT_EQ(canvas.width, 0);
  }
  EXPECT_TRUE(MacPowerTimelineCanvas::layout({}, kNaN, 0.1).positions.empty());
  EXPECT_EQ(MacPowerTimelineCanvas::timedWidth(20), 1);
  EXPECT_DOUBLE_EQ(MacPowerTimelineCanvas::scale(20), 1.0 / 10800);

  EXPECT_TRUE(MacPowerTimelineCanvas::times(testing::powerDraft(std::nullopt, std::nullopt, 60)).empty());
  const auto times = MacPowerTimelineCanvas::times(testing::powerDraft(600, std::nullopt, 39000));
  EXPECT_EQ(times, (std::map<Field, double>{{Field::screenSaver, 600}, {Field::lock, 39600}}));

  const double scale = MacPowerTimelineCanvas::scale(1108);
  EXPECT_DOUBLE_EQ(scale, 0.1);
  const auto canvas = MacPowerTimelineCanvas::layout(times, 1108, scale);
  EXPECT_EQ(canvas.width, 1108);
  EXPECT_DOUBLE_EQ(canvas.positions.at(Field::screenSaver), 60);
  EXPECT_EQ(canvas.positions.at(Field::displayOff), 1108);
  EXPECT_DOUBLE_EQ(canvas.positions.at(Field::lock), 1080);
  EXPECT_EQ(MacPowerTimeline::positions(testing::powerDraft(600, std::nullopt, 39000), 1108), canvas.positions);
  // A lock without a time stands at the never position like the timers.
  EXPECT_EQ(MacPowerTimelineCanvas::layout({}, 1108, scale).positions.at(Field::lock), 1108);
}

TEST(MacPowerTimelineCanvas, TicksAreTheStopsInView) {
  const auto xs = [](const std::vector<MacPowerTimelineCanvas::Tick>& ticks) {
    std::vector<double> out;
    for (const auto& tick : ticks) {
      EXPECT_TRUE(tick.major);
      EXPECT_DOUBLE_EQ(tick.x, 0.1 * static_cast<double>(tick.seconds));
      out.push_back(std::round(tick.x));
    }
    return out;
  };
  EXPECT_EQ(xs(MacPowerTimelineCanvas::ticks(0.1, 1080, {0, 1080})),
            (std::vector<double>{6, 12, 18, 30, 60, 120, 180, 360, 540, 720, 900, 1080}));
  EXPECT_EQ(xs(MacPowerTimelineCanvas::ticks(0.1, 1080, {0, 500})),
            (std::vector<double>{6, 12, 18, 30, 60, 120, 180, 360}));
  EXPECT_EQ(xs(MacPowerTimelineCanvas::ticks(0.1, 1000, {0, 2000})).back(), 900);
  EXPECT_EQ(xs(MacPowerTimelineCanvas::ticks(0.1, 1080, {100, 200})), (std::vector<double>{120, 180}));
  for (const auto& [scale, width] : {std::pair{0.0, 1080.0}, {kNaN, 1080.0}, {0.1, 0.0}, {0.1, kInfinity}}) {
    EXPECT_TRUE(MacPowerTimelineCanvas::ticks(scale, width, {0, 2000}).empty());
  }
}

}  // namespace
}  // namespace tw
