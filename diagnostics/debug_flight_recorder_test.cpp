#include "diagnostics/debug_flight_recorder.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tw {
namespace {

using Recorder = DebugFlightRecorder;
using Stage = Recorder::Stage;
using Action = Recorder::Action;
using Reason = Recorder::Reason;

std::string sortedDump(const json::Json& value) { return nlohmann::json(value).dump(); }

TEST(DebugFlightRecorderTest, DisabledRecordsNothing) {
  static_assert(!Recorder::compiled);
  Recorder& shared = Recorder::shared();
  EXPECT_FALSE(shared.enabled());
  EXPECT_EQ(shared.capacity(), 384);
  Recorder recorder(false);
  recorder.record(Stage::app, Action::begin);
  const json::Json off = {{"enabled", false}};
  EXPECT_EQ(recorder.summary(), off);
  EXPECT_EQ(recorder.snapshot(100), off);
  EXPECT_EQ(shared.summary(), off);
}

TEST(DebugFlightRecorderTest, CapacityIsClamped) {
  const std::pair<int64_t, int64_t> cases[] = {{0, 1}, {-5, 1}, {1, 1}, {7, 7}, {384, 384}, {1000, 384}};
  for (const auto& [given, expected] : cases) EXPECT_EQ(Recorder(true, given).capacity(), expected) << given;
}

TEST(DebugFlightRecorderTest, RoutineEventsNeverPushOutMilestones) {
  Recorder recorder(true);
  for (int i = 0; i < 10; ++i) recorder.record(Stage::restore, Action::defer, i, Reason::busy);
  for (int i = 0; i < 300; ++i)
    recorder.record(Stage::hint, Action::request, std::nullopt, Reason::localHint);
  const json::Json summary = recorder.summary();
  EXPECT_EQ(summary["recorded"], 310);
  EXPECT_EQ(summary["milestones"], 10);
  EXPECT_EQ(summary["recent"], 128);
  EXPECT_EQ(summary["retained"], 138);
  EXPECT_EQ(summary["evicted"], 172);
  const json::Json events = recorder.snapshot()["events"];
  ASSERT_EQ(events.size(), 138u);
  EXPECT_EQ(events[9]["sequence"], 10);
  EXPECT_EQ(events[9]["reason"], "busy");
  EXPECT_EQ(events[10]["sequence"], 183);  // the oldest routine event still held

  // With 256 milestones held, the next milestone evicts the oldest milestone.
  for (int i = 0; i < 246; ++i) recorder.record(Stage::pulse, Action::cancel);
  recorder.record(Stage::pulse, Action::settle);
  const json::Json after = recorder.summary();
  EXPECT_EQ(after["milestones"], 256);
  EXPECT_EQ(after["recent"], 128);
  EXPECT_EQ(recorder.snapshot()["events"][0]["sequence"], 2);
}

TEST(DebugFlightRecorderTest, SmallestCapacityKeepsTheFirstMilestone) {
  Recorder recorder(true, 1);
  recorder.record(Stage::app, Action::begin);
  recorder.record(Stage::hint, Action::request);
  EXPECT_EQ(recorder.summary()["retained"], 1);
  EXPECT_EQ(recorder.snapshot()["events"][0]["sequence"], 1);
  recorder.record(Stage::app, Action::complete);
  EXPECT_EQ(recorder.snapshot()["events"][0]["sequence"], 3);
}

TEST(DebugFlightRecorderTest, MilestoneClasses) {
  struct Case {
    Stage stage;
    Action action;
    bool milestone;
  };
  const Case cases[] = {
      {Stage::app, Action::request, true},        {Stage::hint, Action::begin, false},
      {Stage::restore, Action::begin, true},      {Stage::membership, Action::change, true},
      {Stage::presentation, Action::skip, false}, {Stage::observation, Action::fail, true},
      {Stage::settings, Action::complete, false}, {Stage::pulse, Action::coalesce, false},
  };
  for (const auto& c : cases) {
    Recorder recorder(true);
    recorder.record(c.stage, c.action);
    EXPECT_EQ(recorder.summary()["milestones"], c.milestone ? 1 : 0)
        << Recorder::rawValue(c.stage) << " " << Recorder::rawValue(c.action);
  }
}

TEST(DebugFlightRecorderTest, NamedValuesFollowTheKeyRule) {
  Recorder recorder(true);
  std::map<std::string, int64_t> counts = {
      {"b", 2}, {"a", 1}, {"with-hyphen", 3}, {"caf\xC3\xA9", 4}, {std::string(41, 'k'), 5}, {"", 6}};
  std::map<std::string, bool> flags;
  for (int i = 0; i < 20; ++i) flags["f" + std::string(1, char('a' + i))] = i % 2 == 0;
  const double inf = std::numeric_limits<double>::infinity();
  recorder.record(Stage::observation, Action::begin, 7, Reason::forced, counts, flags,
                  {{"inf", inf}, {"nan", std::nan("")}, {"read", 12.5}});
  recorder.record(Stage::observation, Action::complete, std::nullopt, Reason::none, {}, {}, {{"inf", inf}});

  const json::Json events = recorder.snapshot()["events"];
  const json::Json first = events[0];
  EXPECT_EQ(first["counts"], (json::Json{{"a", 1}, {"b", 2}}));
  ASSERT_EQ(first["flags"].size(), 16u);
  EXPECT_TRUE(first["flags"].contains("fa"));
  EXPECT_TRUE(first["flags"].contains("fp"));
  EXPECT_FALSE(first["flags"].contains("fq"));
  EXPECT_EQ(first["milliseconds"], (json::Json{{"read", 12.5}}));
  EXPECT_EQ(first["generation"], 7);
  EXPECT_EQ(first["reason"], "forced");
  EXPECT_EQ(first["stage"], "observation");
  EXPECT_EQ(first["action"], "begin");
  const json::Json second = events[1];
  for (const char* absent : {"generation", "reason", "counts", "flags", "milliseconds"}) {
    EXPECT_FALSE(second.contains(absent)) << absent;
  }
}

TEST(DebugFlightRecorderTest, MillisecondsRoundAndNeverFall) {
  double now = 0;
  Recorder recorder(true, 384, [&now] { return now; });
  now = 0.0012345;  // 1,234.5 µs, rounded half away from zero
  recorder.record(Stage::app, Action::begin);
  now = -1;  // the clock steps back before the start
  recorder.record(Stage::app, Action::change);
  now = std::numeric_limits<double>::quiet_NaN();
  recorder.record(Stage::app, Action::change);
  const json::Json events = recorder.snapshot()["events"];
  EXPECT_DOUBLE_EQ(events[0]["ms"].get<double>(), 1.235);
  EXPECT_DOUBLE_EQ(events[1]["ms"].get<double>(), 1.235);
  EXPECT_DOUBLE_EQ(events[2]["ms"].get<double>(), 1.235);
}

TEST(DebugFlightRecorderTest, SnapshotTrimsOldestEventsToTheBudget) {
  Recorder recorder(true, 384, {}, "1234");
  for (int i = 0; i < 384; ++i) {
    recorder.record(Stage::settings, Action::defer, i, Reason::nativeReadback, {{"displays", i}},
                    {{"forced", true}}, {{"wait", i * 0.5}});
  }
  const json::Json all = recorder.snapshot(Recorder::defaultMaximumBytes);
  ASSERT_GT(all["events"].size(), 0u);
  EXPECT_EQ(all["build"], "1234");
  EXPECT_EQ(all["schema"], 1);
  EXPECT_EQ(all["recorded"], 384);
  EXPECT_EQ(all["evicted"], 128);

  for (const size_t asked : {size_t{100}, size_t{2000}, size_t{10000000}}) {
    const size_t limit = std::clamp<size_t>(asked, 512, 120000);
    json::Json doc = recorder.snapshot(asked);
    const size_t exported = doc["events"].size();
    EXPECT_LE(sortedDump(doc).size(), limit) << asked;
    EXPECT_EQ(doc["exportOmitted"], 256 - exported) << asked;
    // The newest events are kept, and one more would not have fitted.
    EXPECT_EQ(doc["events"].back()["sequence"], 384) << asked;
    if (exported < all["events"].size()) {
      const json::Json older = all["events"][all["events"].size() - exported - 1];
      doc["events"].insert(doc["events"].begin(), older);
      doc["exportOmitted"] = doc["exportOmitted"].get<int64_t>() - 1;
      EXPECT_GT(sortedDump(doc).size(), limit) << asked;
    }
  }
}

TEST(DebugFlightRecorderTest, EventLargerThanTheBudgetIsOmitted) {
  Recorder recorder(true);
  std::map<std::string, int64_t> counts;
  for (int i = 0; i < 12; ++i) counts[std::string(38, 'c') + std::to_string(10 + i)] = INT64_MIN;
  recorder.record(Stage::stamp, Action::fail, std::nullopt, Reason::stampFailed, counts);
  const json::Json doc = recorder.snapshot(512);
  EXPECT_TRUE(doc["events"].empty());
  EXPECT_EQ(doc["exportOmitted"], 1);
}

TEST(DebugFlightRecorderTest, RawValuesAndBuildLabel) {
  EXPECT_EQ(Recorder::reasonFromRawValue("nativeReadback"), Reason::nativeReadback);
  EXPECT_EQ(Recorder::reasonFromRawValue("rejected"), Reason::rejected);
  EXPECT_FALSE(Recorder::reasonFromRawValue("Manual"));
  EXPECT_EQ(Recorder::stageFromRawValue("presentation"), Stage::presentation);
  EXPECT_EQ(Recorder::actionFromRawValue("settle"), Action::settle);
  EXPECT_FALSE(Recorder::actionFromRawValue(""));

  const std::pair<std::optional<std::string>, std::string> labels[] = {
      {"1234", "1234"},       {"1.2.3", "0"}, {"123456789012", "123456789012"},
      {"1234567890123", "0"}, {"12a", "0"},   {std::nullopt, "0"},
  };
  for (const auto& [version, label] : labels) EXPECT_EQ(Recorder::buildLabel(version), label) << label;
}

TEST(DebugFlightRecorderTest, ConcurrentRecordingKeepsCountsConsistent) {
  Recorder recorder(true, 50);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&recorder, t] {
      for (int i = 0; i < 500; ++i) recorder.record(Stage::pulse, t % 2 ? Action::coalesce : Action::cancel);
    });
  }
  for (auto& thread : threads) thread.join();
  const json::Json summary = recorder.summary();
  EXPECT_EQ(summary["recorded"], 2000);
  EXPECT_EQ(summary["retained"], 50);
  EXPECT_EQ(summary["evicted"], 1950);
  const json::Json events = recorder.snapshot()["events"];
  for (size_t i = 1; i < events.size(); ++i) {
    EXPECT_LT(events[i - 1]["sequence"], events[i]["sequence"]);
    EXPECT_LE(events[i - 1]["ms"], events[i]["ms"]);
  }
}

}  // namespace
}  // namespace tw
