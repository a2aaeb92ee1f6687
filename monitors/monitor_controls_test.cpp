#include "monitors/monitor_controls.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <tuple>

#include "bundle/app_text.hpp"
#include "monitors/testing_monitor_controls.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"

namespace tw {
namespace {

using testing::ManualCompletion;
using testing::monitorRow;
using testing::ScriptedCalls;
using testing::settled;
using Method = MonitorBrightnessMethod;
using namespace std::chrono_literals;

MonitorError controlsTestFailure(std::string message) {
  return MonitorControlFailure{.phase = "write", .message = std::move(message), .expected = 0.5, .attempts = 2};
}

class MonitorControlsTest : public testing::MonitorControlsFixture {
 protected:
  // Files an intent as accepting one does, without its worker.
  void fileIntent(const std::string& key, double value, uint32_t displayID, Method method) {
    ++model->generation;
    model->intents[key] = MonitorControls::Intent{
        .value = value, .generation = model->generation, .method = method, .displayID = displayID};
    model->latestGeneration[key] = model->generation;
  }
};

TEST_F(MonitorControlsTest, FreshAndPreviewModels) {
  EXPECT_TRUE(model->monitors->empty());
  EXPECT_FALSE(model->error.get());
  EXPECT_TRUE(model->powerEnabled);
  EXPECT_FALSE(model->hasPendingWrites());
  EXPECT_EQ(model->rotationDisplayName.get(), AppText::string("Display Rotation"));
  EXPECT_EQ(model->lastInputTime, -std::numeric_limits<double>::infinity());

  const auto preview = MonitorControls::preview();
  EXPECT_TRUE(preview->keyboardEnabled);
  ASSERT_EQ(preview->monitors->size(), 2u);
  const auto& lg = preview->monitors.get()[0];
  const auto& builtIn = preview->monitors.get()[1];
  EXPECT_EQ(std::tie(lg.id, lg.displayID, lg.method, lg.brightness, lg.volume),
            std::make_tuple("preview-lg", 1u, Method::ddc, 0.64, std::optional(0.4)));
  EXPECT_EQ(std::tie(builtIn.id, builtIn.displayID, builtIn.method, builtIn.brightness, builtIn.volume),
            std::make_tuple("preview-built-in", 2u, Method::native, 0.53, std::optional<double>()));
  EXPECT_EQ(builtIn.name, AppText::string("Built-in Liquid Retina XDR Display"));
  EXPECT_TRUE(builtIn.builtIn);
  auto read = start(preview->read());
  drain();
  ASSERT_TRUE(*read && read->value());
  EXPECT_EQ(read->value().value(), preview->monitors.get());
}

TEST_F(MonitorControlsTest, TheDefaultsReadTheClockAndPauseOnIt) {
  MonitorControls plain(clock_);
  EXPECT_EQ(plain.clock(), 100.0);
  auto whole = start(plain.waitForSettlement(platform::CancellationToken()));
  advance(119ms);
  EXPECT_FALSE(*whole);
  advance(1ms);
  ASSERT_TRUE(*whole);
  EXPECT_TRUE(whole->value().hasValue());

  platform::CancellationToken cancellation;
  auto cut = start(plain.waitForSettlement(cancellation));
  cancellation.cancel();
  drain();
  ASSERT_TRUE(*cut);
  EXPECT_FALSE(cut->value().hasValue());
}

TEST_F(MonitorControlsTest, SleepRunsOneRequestAndScopesItsFailure) {
  ScriptedCalls<bool, Expected<void, MonitorError>> sleeps;
  model->sleepDisplays = [&](bool all) { return sleeps(all); };

  auto first = run(model->sleep(true));
  EXPECT_TRUE(model->sleeping);
  auto second = run(model->sleep(false));  // while the first runs: nothing
  EXPECT_TRUE(*second);
  ASSERT_EQ(sleeps.size(), 1u);
  EXPECT_TRUE(sleeps[0].call);
  sleeps[0].completion.complete(Unexpected(controlsTestFailure("꺼지지 않았습니다.")));
  EXPECT_TRUE(*first);
  EXPECT_FALSE(model->sleeping);
  EXPECT_EQ(model->error.get(), "꺼지지 않았습니다.");
  EXPECT_EQ(model->scopedErrors.count("power"), 1u);

  auto third = run(model->sleep(false));
  sleeps[1].completion.complete(settled());
  EXPECT_TRUE(*third);
  EXPECT_FALSE(model->sleeping);
  EXPECT_FALSE(model->error.get());

  model->powerEnabled = false;
  run(model->sleep(false));
  model->powerEnabled = true;
  model->close();
  run(model->sleep(false));
  EXPECT_EQ(sleeps.size(), 2u);
}

TEST_F(MonitorControlsTest, TheMostRecentlySetScopeIsShownAndOnlyDifferencesPublish) {
  int notifications = 0;
  QObject::connect(model.get(), &MonitorControls::errorChanged, [&] { ++notifications; });
  struct Step {
    std::string scope;
    std::optional<std::string> message;
    std::optional<std::string> shown;
    int notifications;
  };
  const Step steps[] = {
      {"A", "a", "a", 1},          {"B", "b", "b", 2},       {"B", std::nullopt, "a", 3},
      {"B", "b", "b", 4},          {"A", "a", "a", 5},       {"A", "a", "a", 5},  // the same text: nothing new
      {"A", std::nullopt, "b", 6}, {"B", std::nullopt, std::nullopt, 7},
  };
  for (const auto& step : steps) {
    model->setError(step.scope, step.message);
    EXPECT_EQ(model->error.get(), step.shown) << step.scope;
    EXPECT_EQ(notifications, step.notifications) << step.scope;
  }
  EXPECT_TRUE(model->errorOrder.empty());
}

TEST_F(MonitorControlsTest, ARefreshDuringAReadDiscardsItAndReadsAgain) {
  auto running = run(model->refresh());
  EXPECT_TRUE(model->refreshing);
  auto again = run(model->refresh());
  EXPECT_TRUE(*again);
  ASSERT_EQ(reads.size(), 1u);
  reads[0].completion.complete(Rows{monitorRow("A", 1, Method::ddc, 0.1)});
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_TRUE(model->monitors->empty());
  reads[1].completion.complete(Rows{monitorRow("A", 1, Method::ddc, 0.2)});
  EXPECT_TRUE(*running);
  EXPECT_FALSE(model->refreshing);
  ASSERT_EQ(model->monitors->size(), 1u);
  EXPECT_EQ(model->monitors.get()[0].brightness, 0.2);
  EXPECT_EQ(hud, (std::vector<std::string>{"update A brightness", "update A volume"}));
}

TEST_F(MonitorControlsTest, AnIntentDuringAReadMakesItReadAgainAndKeepsTheIntentLevel) {
  auto running = run(model->refresh());
  fileIntent("A/brightness", 0.9, 1, Method::ddc);
  fileIntent("A/volume", 0.3, 1, Method::ddc);
  reads[0].completion.complete(Rows{monitorRow("A", 1, Method::ddc, 0.1)});
  ASSERT_EQ(reads.size(), 2u);
  reads[1].completion.complete(Rows{monitorRow("A", 1, Method::ddc, 0.1)});
  EXPECT_TRUE(*running);
  ASSERT_EQ(model->monitors->size(), 1u);
  EXPECT_EQ(model->monitors.get()[0].brightness, 0.9);
  EXPECT_EQ(model->monitors.get()[0].volume, 0.3);
}

TEST_F(MonitorControlsTest, ARefreshRetiresTheKeysOfDisplaysThatChangedOrWentAway) {
  load({monitorRow("A", 1, Method::ddc, 0.5), monitorRow("B", 2, Method::ddc, 0.5),
        monitorRow("C", 3, Method::ddc, 0.5)});
  for (const std::string id : {"A", "B", "C"}) {
    fileIntent(id + "/brightness", 0.7, id == "A" ? 1 : id == "B" ? 2 : 3, Method::ddc);
    model->setError(id + "/brightness", "failed " + id);
  }
  model->editing.insert("B/brightness");
  const ModelTask recovery;
  model->recoveryReads["A/brightness"] = recovery;
  const ModelTask pause;
  model->settlementWaits["A/brightness"] = pause;
  auto woken = run(model->waitForChange("B/brightness"));

  // A is now another display number, B is gone, C stays.
  auto done = run(model->refresh());
  hud.clear();
  reads.back().completion.complete(Rows{monitorRow("A", 7, Method::ddc, 0.2), monitorRow("C", 3, Method::ddc, 0.2)});
  drain();
  ASSERT_TRUE(*done);
  EXPECT_TRUE(*woken);
  EXPECT_TRUE(recovery.isCancelled());
  EXPECT_TRUE(pause.isCancelled());
  EXPECT_EQ(model->settlementWaits.count("A/brightness"), 1u);
  EXPECT_TRUE(model->recoveryReads.empty());
  EXPECT_TRUE(model->editing.empty());
  EXPECT_EQ(model->latestGeneration, (std::map<std::string, int64_t>{{"C/brightness", 3}}));
  EXPECT_EQ(model->intents.size(), 1u);
  EXPECT_EQ(model->error.get(), "failed C");
  EXPECT_EQ(model->errorOrder, std::vector<std::string>{"C/brightness"});
  EXPECT_EQ(model->monitors.get()[0].brightness, 0.2);  // the retired intent no longer shows
  EXPECT_EQ(model->monitors.get()[1].brightness, 0.7);
  EXPECT_EQ(hud, (std::vector<std::string>{"update A brightness", "update A volume", "update C brightness",
                                           "update C volume"}));
}

TEST_F(MonitorControlsTest, AFailingReadIsLoggedAndShownUnlessASliderIsDragged) {
  load({monitorRow("A", 1, Method::ddc, 0.5)});
  model->editing.insert("A/brightness");
  auto dragging = run(model->refresh());
  reads.back().completion.complete(Unexpected(controlsTestFailure("읽을 수 없습니다.")));
  ASSERT_TRUE(*dragging);
  EXPECT_FALSE(model->error.get());
  ASSERT_EQ(model->events.size(), 1u);
  EXPECT_EQ(model->events[0], (MonitorControls::Event{{"target", "refresh"},
                                                      {"generation", "0"},
                                                      {"phase", "refresh"},
                                                      {"outcome", "failed"},
                                                      {"editing", "false"},
                                                      {"editingRevision", "0"},
                                                      {"message", "읽을 수 없습니다."},
                                                      {"expected", "0.5"},
                                                      {"attempts", "2"}}));
  EXPECT_EQ(model->monitors->size(), 1u);

  model->editing.clear();
  auto shown = run(model->refresh());
  reads.back().completion.complete(Unexpected(MonitorError(QuorvaneError("거절"))));
  ASSERT_TRUE(*shown);
  EXPECT_EQ(model->error.get(), "거절");
  EXPECT_EQ(model->events.back().count("attempts"), 0u);
  load({monitorRow("A", 1, Method::ddc, 0.5)});
  EXPECT_FALSE(model->error.get());
}

TEST_F(MonitorControlsTest, NativeObservationAppliesOnlyFreshPlausibleLevels) {
  load({monitorRow("N", 1, Method::native, 0.5), monitorRow("D", 2, Method::ddc, 0.5)});
  struct Case {
    const char* name;
    Observations observed;
    bool answer;
    double brightness;
    int64_t changes;
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {"equal level", {{"N", 1, 0.5}}, false, 0.5, 0},
      {"out of range", {{"N", 1, 1.2}}, false, 0.5, 0},
      {"not a number", {{"N", 1, nan}}, false, 0.5, 0},
      {"another display number", {{"N", 9, 0.3}}, false, 0.5, 0},
      {"nothing read", {}, false, 0.5, 0},
      {"changed", {{"N", 1, 0.3}}, true, 0.3, 1},
  };
  for (const auto& each : cases) {
    hud.clear();
    auto pass = start(model->observeNative());
    ASSERT_EQ(nativeReads.pending(), 1u) << each.name;
    EXPECT_EQ(nativeReads.back().call, Rows{model->monitors.get()[0]}) << each.name;
    nativeReads.back().completion.complete(each.observed);
    ASSERT_TRUE(*pass) << each.name;
    EXPECT_EQ(**pass, each.answer) << each.name;
    EXPECT_EQ(model->monitors.get()[0].brightness, each.brightness) << each.name;
    EXPECT_EQ(model->nativeObservationChanges, each.changes) << each.name;
    EXPECT_EQ(hud.size(), size_t(each.changes)) << each.name;
    EXPECT_FALSE(model->observationRunning) << each.name;
  }
  EXPECT_EQ(model->nativeObservationReads, 6);
}

TEST_F(MonitorControlsTest, NativeObservationSkipsAndAnswersTrue) {
  // No native and no software rows.
  load({monitorRow("D", 2, Method::ddc, 0.5)});
  auto none = start(model->observeNative());
  ASSERT_TRUE(*none && **none);

  load({monitorRow("N", 1, Method::native, 0.5)});
  model->lastInputTime = model->clock() - 0.4;
  auto soon = start(model->observeNative());
  ASSERT_TRUE(*soon && **soon);
  model->lastInputTime = model->clock() - 0.5;
  model->editing.insert("N/brightness");
  auto dragged = start(model->observeNative());
  ASSERT_TRUE(*dragged && **dragged);
  model->editing.clear();
  EXPECT_EQ(nativeReads.size(), 0u);
  EXPECT_EQ(model->nativeObservationReads, 0);

  // An intent accepted during the read wins over it.
  auto pass = start(model->observeNative());
  fileIntent("N/brightness", 0.8, 1, Method::native);
  nativeReads.back().completion.complete(Observations{{"N", 1, 0.2}});
  ASSERT_TRUE(*pass && **pass);
  EXPECT_EQ(model->monitors.get()[0].brightness, 0.5);
  EXPECT_EQ(model->nativeObservationChanges, 0);
}

TEST_F(MonitorControlsTest, ARecoveredSoftwareRowBecomesNativeAndRecoveryIsSpaced) {
  load({monitorRow("S", 3, Method::software, 0.4), monitorRow("T", 4, Method::software, 0.4)});
  auto pass = start(model->observeNative());
  ASSERT_EQ(recoveries.size(), 1u);
  EXPECT_EQ(recoveries[0].call.size(), 2u);
  recoveries[0].completion.complete(Observations{{"S", 3, 0.6}, {"T", 4, std::numeric_limits<double>::infinity()}});
  ASSERT_TRUE(*pass && **pass);
  EXPECT_EQ(model->monitors.get()[0].method, Method::native);
  EXPECT_EQ(model->monitors.get()[0].brightness, 0.6);
  EXPECT_EQ(model->monitors.get()[1].method, Method::software);

  clock_.advance(4900ms);  // the native row is read, the software row waits
  auto early = start(model->observeNative());
  EXPECT_EQ(recoveries.size(), 1u);
  nativeReads.back().completion.complete(Observations{});
  ASSERT_TRUE(*early);
  EXPECT_FALSE(**early);
  clock_.advance(100ms);
  auto due = start(model->observeNative());
  nativeReads.back().completion.complete(Observations{});
  ASSERT_EQ(recoveries.size(), 2u);
  EXPECT_EQ(recoveries[1].call, Rows{model->monitors.get()[1]});
  recoveries[1].completion.complete(Observations{});
  ASSERT_TRUE(*due);
}

TEST_F(MonitorControlsTest, UpdateTitlesPublishesOnlyADifference) {
  load({monitorRow("A", 1, Method::ddc, 0.5)});
  int notifications = 0;
  QObject::connect(model.get(), &MonitorControls::monitorsChanged, [&] { ++notifications; });
  hud.clear();
  model->updateTitles({{"A", "Desk"}});
  model->updateTitles({{"A", "Desk"}});
  EXPECT_EQ(notifications, 1);
  EXPECT_EQ(model->monitors.get()[0].title, "Desk");
  EXPECT_EQ(hud.size(), 4u);
  model->updateTitles({});
  EXPECT_EQ(model->monitors.get()[0].title, std::nullopt);
}

TEST_F(MonitorControlsTest, BrightnessEditingCountsChangesAndSignalsOnce) {
  auto first = run(model->waitForChange("A/brightness"));
  model->brightnessEditing("A", true);
  auto second = run(model->waitForChange("A/brightness"));
  model->brightnessEditing("A", true);
  drain();
  EXPECT_TRUE(*first);
  EXPECT_FALSE(*second);
  EXPECT_EQ(model->editingRevision["A/brightness"], 1);
  model->brightnessEditing("B", true);
  model->endBrightnessEditing();
  drain();
  EXPECT_TRUE(*second);
  EXPECT_TRUE(model->editing.empty());
  EXPECT_EQ(model->editingRevision, (std::map<std::string, int64_t>{{"A/brightness", 2}, {"B/brightness", 2}}));
}

TEST_F(MonitorControlsTest, BoundaryWaitsForTheDragAndAQuietPause) {
  const std::string key = "A/brightness";
  fileIntent(key, 0.5, 1, Method::ddc);
  const int64_t newest = model->generation;
  model->brightnessEditing("A", true);

  auto older = start(model->boundary(key, newest - 1, false));
  ASSERT_TRUE(*older);
  EXPECT_FALSE(**older);

  auto loud = start(model->boundary(key, newest, false));
  auto quiet = start(model->boundary(key, newest, true));
  drain();
  EXPECT_FALSE(*loud);
  model->brightnessEditing("A", false);
  drain();
  ASSERT_TRUE(*loud);
  EXPECT_TRUE(**loud);
  EXPECT_FALSE(*quiet);
  ASSERT_EQ(pauses->size(), 1u);

  // A drag started during the pause: wait for its end, then pause afresh.
  model->brightnessEditing("A", true);
  drain();
  EXPECT_FALSE(*quiet);
  EXPECT_EQ(pauses->size(), 1u);
  model->brightnessEditing("A", false);
  drain();
  ASSERT_EQ(pauses->size(), 2u);
  (*pauses)[1].completion.complete(settled());
  ASSERT_TRUE(*quiet);
  EXPECT_TRUE(**quiet);
  EXPECT_TRUE(model->settlementWaits.empty());

  // A newer intent during the pause.
  auto replaced = start(model->boundary(key, newest, true));
  fileIntent(key, 0.6, 1, Method::ddc);
  (*pauses)[2].completion.complete(settled());
  ASSERT_TRUE(*replaced);
  EXPECT_FALSE(**replaced);

  // Closing during a wait.
  model->brightnessEditing("A", true);
  auto closed = start(model->boundary(key, model->generation, false));
  drain();
  model->close();
  drain();
  ASSERT_TRUE(*closed);
  EXPECT_FALSE(**closed);
}

TEST_F(MonitorControlsTest, RelativeReportsApplyOnlyToTheirOwnIntent) {
  load({monitorRow("A", 1, Method::ddc, 0.5)});
  const std::string key = "A/brightness";
  const auto report = [&](bool feedback) {
    fileIntent(key, 0.5, 1, Method::ddc);
    auto& intent = model->intents[key];
    intent.feedback = feedback;
    intent.observationEpoch = model->relativeObservationEpoch;
    auto box = std::make_shared<MonitorRelativeSampleBox>();
    auto reporter = model->relativeReporter("A", key, intent, box);
    hud.clear();
    return std::make_pair(reporter, box);
  };
  const MonitorRelativeSample sample{.baseline = 0.25, .target = 0.75, .rebase = true};

  // Stale after a refresh: only the box holds it.
  auto [stale, staleBox] = report(true);
  run(model->refresh());
  reads.back().completion.complete(Rows{monitorRow("A", 1, Method::ddc, 0.5)});
  hud.clear();
  const auto logged = model->events.size();
  stale(sample);
  drain();
  EXPECT_EQ(staleBox->value(), sample);
  EXPECT_EQ(model->monitors.get()[0].brightness, 0.5);
  EXPECT_TRUE(hud.empty());
  EXPECT_EQ(model->events.size(), logged);

  auto [quietReporter, quietBox] = report(false);
  quietReporter(sample);
  drain();
  EXPECT_EQ(model->monitors.get()[0].brightness, 0.75);
  EXPECT_EQ(hud, std::vector<std::string>{"update A brightness"});
  EXPECT_EQ(model->events.back(), (MonitorControls::Event{{"target", key},
                                                          {"generation", std::to_string(model->generation)},
                                                          {"phase", "baseline"},
                                                          {"outcome", "fresh"},
                                                          {"editing", "false"},
                                                          {"editingRevision", "0"},
                                                          {"expected", "0.75"},
                                                          {"observed", "0.25"}}));

  auto [shown, shownBox] = report(true);
  shown(sample);
  drain();
  EXPECT_EQ(hud, std::vector<std::string>{"show A brightness"});
  EXPECT_EQ(model->feedbackGeneration[key], model->generation);

  std::vector<std::tuple<std::string, double, bool>> relative;
  model->showRelativeHUD = [&](const MonitorControlState& row, double baseline, bool rebase) {
    relative.emplace_back(row.id, baseline, rebase);
  };
  auto [withRelative, relativeBox] = report(true);
  withRelative(sample);
  drain();
  EXPECT_TRUE(hud.empty());
  EXPECT_EQ(relative, (std::vector<std::tuple<std::string, double, bool>>{{"A", 0.25, true}}));
}

TEST_F(MonitorControlsTest, TheLogKeepsTheNewest32AndCloseEndsEverything) {
  for (int i = 0; i < 33; ++i) {
    auto done = run(model->refresh());
    reads.back().completion.complete(Unexpected(MonitorError(QuorvaneError("실패 " + std::to_string(i)))));
    ASSERT_TRUE(*done);
  }
  ASSERT_EQ(model->events.size(), 32u);
  EXPECT_EQ(model->events.front().at("message"), "실패 1");
  EXPECT_EQ(model->events.back().at("message"), "실패 32");

  const ModelTask worker, recovery, pause;
  model->workers["A/volume"] = worker;
  model->recoveryReads["A/brightness"] = recovery;
  model->settlementWaits["A/brightness"] = pause;
  model->editing.insert("A/brightness");
  auto first = run(model->waitForChange("A/brightness"));
  auto second = run(model->waitForChange("B/volume"));
  auto reading = run(model->refresh());
  model->close();
  drain();
  EXPECT_TRUE(*first);
  EXPECT_TRUE(*second);
  EXPECT_TRUE(worker.isCancelled() && recovery.isCancelled() && pause.isCancelled());
  EXPECT_TRUE(model->workers.empty() && model->recoveryReads.empty() && model->settlementWaits.empty());
  EXPECT_TRUE(model->editing.empty());
  EXPECT_FALSE(model->hasPendingWrites());
  reads.back().completion.complete(Rows{monitorRow("A", 1, Method::ddc, 0.5)});
  ASSERT_TRUE(*reading);
  EXPECT_FALSE(model->refreshing);
  EXPECT_TRUE(model->monitors->empty());
  model->close();
  model->brightnessEditing("A", true);
  EXPECT_TRUE(model->editing.empty());
  model->editing.insert("A/brightness");  // a drag a view never ended
  model->endBrightnessEditing();
  EXPECT_TRUE(model->editing.empty());
}

}  // namespace
}  // namespace tw
