#include "diagnostics/layout_apply_trace.hpp"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTemporaryDir>

#include "model/testing_screens.hpp"
#include "platform/runtime/clock/manual_clock.hpp"

namespace tw {
namespace {

Screen screen(int index, bool connected = true) {
  Screen s = testing::makeScreen("MAC-" + std::to_string(index % 3), "U" + std::to_string(index),
                                 {index * 100.0, 0, 100, 100});
  if (!connected) s.connected = false;
  return s;
}

std::vector<Screen> screens(int count, int from = 0) {
  std::vector<Screen> out;
  for (int i = from; i < from + count; ++i) out.push_back(screen(i));
  return out;
}

class LayoutApplyTraceTest : public ::testing::Test {
 protected:
  std::filesystem::path directory() const { return temporary_.path().toStdString(); }
  LayoutApplyDiagnostic::Record latest() const {
    auto loaded = LayoutApplyDiagnostic::load(directory());
    EXPECT_TRUE(loaded);
    return loaded ? loaded->latest : LayoutApplyDiagnostic::Record{};
  }

 private:
  QTemporaryDir temporary_;
};

TEST_F(LayoutApplyTraceTest, GeometryKeepsFirst32ConnectedScreensInOrder) {
  const std::vector<Screen> mixed = {screen(0), screen(1, false), screen(2)};
  const auto geometry = LayoutApplyTrace::geometry(mixed);
  ASSERT_EQ(geometry.size(), 2u);
  EXPECT_EQ(geometry[0].id, "MAC-0/U0");
  EXPECT_EQ(geometry[1].id, "MAC-2/U2");
  EXPECT_EQ(geometry[1].frame, (Frame{200, 0, 100, 100}));

  auto many = screens(40);
  many.insert(many.begin(), screen(99, false));
  const auto bounded = LayoutApplyTrace::geometry(many);
  ASSERT_EQ(bounded.size(), 32u);
  EXPECT_EQ(bounded.back().id, many[32].id());
}

TEST_F(LayoutApplyTraceTest, FinishedRecordKeepsToItsBounds) {
  LayoutApplyTrace trace("explicit", screens(40));
  for (int i = 0; i < 25; ++i)
    trace.stage("stage-" + std::to_string(i), i % 2 ? std::optional<std::string>("MAC-1") : std::nullopt);
  trace.planned(screens(40, 100));
  trace.observed = LayoutApplyTrace::geometry(screens(40, 200));
  std::vector<std::string> rollbacks;
  for (int i = 0; i < 20; ++i) rollbacks.push_back(std::to_string(i) + std::string(3000, 'r'));
  trace.finish(directory(), false, std::string(3000, 'f'), rollbacks);

  const auto record = latest();
  EXPECT_EQ(record.intent, "explicit");
  EXPECT_FALSE(record.success);
  ASSERT_EQ(record.events.size(), 24u);
  EXPECT_EQ(record.events.back().stage, "stage-23");
  EXPECT_EQ(record.events[1].device, "MAC-1");
  EXPECT_FALSE(record.events[0].device);
  EXPECT_EQ(record.failure, std::string(2048, 'f'));
  ASSERT_EQ(record.rollbackFailures.size(), 16u);
  EXPECT_EQ(record.rollbackFailures[15], "15" + std::string(2046, 'r'));
  // `planned` replaces the target; `requested` stays what was asked for.
  EXPECT_EQ(record.target, LayoutApplyTrace::geometry(screens(40, 100)));
  EXPECT_EQ(record.requested, LayoutApplyTrace::geometry(screens(40)));
  ASSERT_TRUE(record.observed);
  EXPECT_EQ(record.observed->size(), 32u);
  EXPECT_EQ(LayoutApplyDiagnostic::load(directory())->lastFailure, record);
}

TEST_F(LayoutApplyTraceTest, SuccessWithoutObservationAndCombiningTextCut) {
  LayoutApplyTrace trace("restore", screens(2));
  trace.stage("prepare");
  trace.stage("commit");
  const std::string acute = "a\xCC\x81";  // two scalars, one user-perceived character
  std::string combining;
  for (int i = 0; i < 2100; ++i) combining += acute;
  trace.finish(directory(), true, std::nullopt, {combining});

  const auto record = latest();
  EXPECT_TRUE(record.success);
  EXPECT_FALSE(record.failure);
  EXPECT_FALSE(record.observed);
  ASSERT_EQ(record.rollbackFailures.size(), 1u);
  EXPECT_EQ(record.rollbackFailures[0].size(), 2048 * acute.size());
  ASSERT_EQ(record.events.size(), 2u);
  EXPECT_GE(record.events[0].elapsed, 0);
  EXPECT_LE(record.events[0].elapsed, record.events[1].elapsed);
  EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$")
                  .match(QString::fromStdString(record.id))
                  .hasMatch());
}

TEST_F(LayoutApplyTraceTest, TimesComeFromTheCallersClock) {
  using std::chrono::milliseconds;
  platform::ManualClock clock(std::chrono::seconds(1'700'000'000), std::chrono::seconds(50));
  LayoutApplyTrace trace("explicit", screens(1), clock);
  clock.advance(milliseconds(2500));
  trace.stage("prepare");
  clock.advance(milliseconds(1000));
  trace.stage("commit");
  trace.finish(directory(), true);

  const auto record = latest();
  ASSERT_EQ(record.events.size(), 2u);
  EXPECT_DOUBLE_EQ(record.events[0].elapsed, 2.5);
  EXPECT_DOUBLE_EQ(record.events[1].elapsed, 3.5);
  EXPECT_EQ(record.completedAt, Date::fromUnixSeconds(1'700'000'003.5));
}

}  // namespace
}  // namespace tw
