#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/quorvane_error.hpp"
#include "monitors/monitor_controls.hpp"
#include "monitors/testing_monitor_controls.hpp"

namespace tw {
namespace {

using testing::monitorRow;
using testing::settled;
using Method = MonitorBrightnessMethod;

constexpr const char* kDiffering = "모니터의 적용 결과가 달라 현재 값을 다시 읽습니다.";

MonitorError writeRefused(std::optional<double> expected = 0.5, bool retryable = false) {
  return MonitorControlFailure{
      .phase = "write", .message = "모니터가 값을 받지 않았습니다.", .expected = expected, .retryableWrite = retryable};
}

class MonitorIntentsTest : public testing::MonitorControlsFixture {
 protected:
  void SetUp() override {
    MonitorControlsFixture::SetUp();
    loadDesk();
  }

  // "D" an external DDC monitor with speakers, "N" the built-in panel, "U" a
  // display without brightness control.
  void loadDesk() {
    load({monitorRow("D", 1, Method::ddc, 0.8, 0.3), monitorRow("N", 2, Method::native, 0.5),
          monitorRow("U", 3, Method::unavailable, 0.5)});
    hud.clear();
  }

  const MonitorControlState& row(const std::string& id) const {
    for (const auto& each : model->monitors.get()) {
      if (each.id == id) return each;
    }
    throw std::out_of_range(id);
  }

  double writtenLevel(size_t index) { return std::get<1>(writes[index].call); }

  // An absolute write of "D" at `level` fails with `error` and passes its
  // quiet boundary: reconciliation is reading.
  void failWrite(const MonitorError& error, double level = 0.5) {
    model->brightness("D", level);
    drain();
    writes.back().completion.complete(Unexpected(error));
    drain();
    pauses->back().completion.complete(settled());
    drain();
  }
};

TEST_F(MonitorIntentsTest, RequestsNoRowCanTakeLeaveNoTrace) {
  struct Case {
    const char* name;
    std::string id;
    double value;
    bool volume;
  };
  const Case cases[] = {
      {"not a number", "D", std::nan(""), false},
      {"infinite", "D", std::numeric_limits<double>::infinity(), true},
      {"unknown row", "X", 0.5, false},
      {"no volume", "N", 0.5, true},
      {"no brightness control", "U", 0.5, false},
  };
  for (const auto& each : cases) {
    model->enqueue(each.id, each.value, each.volume, MonitorAdjustment::delta(0.1), true);
    drain();
    EXPECT_EQ(model->generation, 0) << each.name;
    EXPECT_TRUE(model->intents.empty() && model->workers.empty() && model->events.empty()) << each.name;
    EXPECT_TRUE(hud.empty()) << each.name;
    EXPECT_EQ(writes.size(), 0u) << each.name;
    EXPECT_EQ(model->lastInputTime, -std::numeric_limits<double>::infinity()) << each.name;
  }
  EXPECT_FALSE(model->error.get());
}

TEST_F(MonitorIntentsTest, LevelsAreClampedWhereTheyShowAndWhereTheyAreWritten) {
  const std::pair<double, double> cases[] = {{1.7, 1.0}, {-0.2, 0.0}};
  for (const auto& [asked, clamped] : cases) {
    model->brightness("N", asked);
    EXPECT_EQ(row("N").brightness, clamped);
    drain();
    EXPECT_EQ(writtenLevel(writes.size() - 1), clamped);
    writes.back().completion.complete(clamped);
    drain();
  }
  EXPECT_EQ(hud, (std::vector<std::string>{"update N brightness", "update N brightness", "update N brightness",
                                           "update N brightness"}));
}

TEST_F(MonitorIntentsTest, SliderLevelsDuringAWriteCollapseIntoTheNewest) {
  model->brightness("N", 0.1);
  drain();
  ASSERT_EQ(writes.size(), 1u);
  model->brightness("N", 0.2);
  model->brightness("N", 0.3);
  model->brightness("N", 0.4);
  drain();
  EXPECT_EQ(writes.size(), 1u);
  writes[0].completion.complete(0.1);
  drain();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writtenLevel(1), 0.4);
  EXPECT_EQ(row("N").brightness, 0.4);
  writes[1].completion.complete(0.4);
  drain();
  EXPECT_EQ(writes.size(), 2u);
  EXPECT_EQ(outcomes(), std::vector<std::string>{"write/settled"});
  EXPECT_EQ(model->events.back().at("generation"), "4");
  EXPECT_TRUE(model->workers.empty() && model->inFlight.empty() && model->intents.empty());
}

TEST_F(MonitorIntentsTest, KeyPressesCoalesceByWhatIsAlreadyOnItsWay) {
  scriptAdjust();
  const auto deltas = [](std::initializer_list<double> amounts) {
    std::vector<MonitorAdjustment> list;
    for (double amount : amounts) list.push_back(MonitorAdjustment::delta(amount));
    return list;
  };

  // Two presses while an adjustment is applied: one more adjustment with both.
  model->enqueue("D", 0.6, false, MonitorAdjustment::delta(0.1), true);
  drain();
  ASSERT_EQ(adjusts.size(), 1u);
  EXPECT_EQ(adjusts[0].call.adjustments, deltas({0.1}));
  EXPECT_EQ(row("D").brightness, 0.8);  // the reporter shows relative brightness
  model->enqueue("D", 0.7, false, MonitorAdjustment::delta(0.1), true);
  model->enqueue("D", 0.65, false, MonitorAdjustment::delta(-0.05), true);
  adjusts[0].completion.complete(0.6);
  drain();
  ASSERT_EQ(adjusts.size(), 2u);
  EXPECT_EQ(adjusts[1].call.adjustments, deltas({0.1, -0.05}));
  adjusts[1].completion.complete(0.65);
  drain();

  // A press while an absolute write waits unstarted: an absolute write of its level.
  model->brightness("D", 0.3);
  drain();
  model->brightness("D", 0.35);
  model->enqueue("D", 0.45, false, MonitorAdjustment::delta(0.1), true);
  writes.back().completion.complete(0.3);
  drain();
  EXPECT_EQ(writtenLevel(writes.size() - 1), 0.45);
  writes.back().completion.complete(0.45);
  drain();

  // The slider after unstarted presses: only the slider level.
  model->brightness("D", 0.3);
  drain();
  model->enqueue("D", 0.4, false, MonitorAdjustment::delta(0.1), true);
  model->enqueue("D", 0.5, false, MonitorAdjustment::delta(0.1), true);
  EXPECT_EQ(model->intents["D/brightness"].adjustments, deltas({0.1, 0.1}));
  model->brightness("D", 0.2);
  writes.back().completion.complete(0.3);
  drain();
  EXPECT_EQ(writtenLevel(writes.size() - 1), 0.2);
  EXPECT_EQ(adjusts.size(), 2u);
  EXPECT_EQ(writes.size(), 4u);
}

TEST_F(MonitorIntentsTest, WritesSettleAndAreReadBackWhereTheyCanDiffer) {
  scriptConfirm();
  // An external monitor: write, one quiet pause, read-back.
  model->brightness("D", 0.3);
  drain();
  writes.back().completion.complete(0.3);
  drain();
  ASSERT_EQ(pauses->size(), 1u);
  EXPECT_EQ(confirms.size(), 0u);
  pauses->back().completion.complete(settled());
  drain();
  ASSERT_EQ(confirms.size(), 1u);
  EXPECT_EQ(confirms[0].call, std::make_pair(std::string("D"), false));
  confirms[0].completion.complete(0.31);
  drain();
  EXPECT_EQ(row("D").brightness, 0.31);
  EXPECT_EQ(outcomes().back(), "confirm/settled");

  // The built-in panel: settled at once, never read back.
  model->brightness("N", 0.3);
  drain();
  writes.back().completion.complete(0.3);
  drain();
  EXPECT_EQ(pauses->size(), 1u);
  EXPECT_EQ(confirms.size(), 1u);
  EXPECT_EQ(outcomes().back(), "write/settled");

  // Volume is read back whenever `confirm` is set.
  model->enqueue("D", 0.2, true, std::nullopt, false);
  drain();
  EXPECT_EQ(writes.back().call, std::make_tuple(std::string("D"), 0.2, true));
  writes.back().completion.complete(0.2);
  drain();
  pauses->back().completion.complete(settled());
  drain();
  ASSERT_EQ(confirms.size(), 2u);
  EXPECT_EQ(confirms[1].call, std::make_pair(std::string("D"), true));
  confirms[1].completion.complete(0.25);
  drain();
  EXPECT_EQ(row("D").volume, 0.25);
  EXPECT_EQ(hud.back(), "update D volume");

  model->confirm = nullptr;
  model->enqueue("D", 0.1, true, std::nullopt, false);
  drain();
  writes.back().completion.complete(0.1);
  drain();
  EXPECT_EQ(confirms.size(), 2u);
  EXPECT_EQ(pauses->size(), 2u);
  EXPECT_EQ(outcomes().back(), "write/settled");
  EXPECT_FALSE(model->hasPendingWrites());
}

TEST_F(MonitorIntentsTest, ARetryableWriteIsWrittenOnceMoreThenReconciled) {
  model->brightness("N", 0.3);
  drain();
  writes[0].completion.complete(Unexpected(writeRefused(0.3, true)));
  drain();
  EXPECT_EQ(model->events.back().at("attempts"), "1");
  EXPECT_EQ(writes.size(), 1u);
  pauses->back().completion.complete(settled());
  drain();
  EXPECT_EQ(outcomes(), (std::vector<std::string>{"write/failed", "write/retry"}));
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writtenLevel(1), 0.3);
  EXPECT_EQ(model->inFlight["N/brightness"], 1);

  writes[1].completion.complete(Unexpected(writeRefused(0.3, true)));
  drain();
  pauses->back().completion.complete(settled());
  drain();
  EXPECT_EQ(writes.size(), 2u);
  EXPECT_TRUE(model->intents.empty());
  EXPECT_EQ(model->recoveryReads.count("N/brightness"), 1u);
  EXPECT_EQ(reads.pending(), 1u);
}

TEST_F(MonitorIntentsTest, RelativeAndReplacedFailuresAreNotRetried) {
  scriptAdjust();
  model->enqueue("D", 0.6, false, MonitorAdjustment::delta(0.1), true);
  drain();
  adjusts.back().completion.complete(Unexpected(writeRefused(0.6, true)));
  drain();
  pauses->back().completion.complete(settled());
  drain();
  EXPECT_EQ(outcomes(), std::vector<std::string>{"write/failed"});
  EXPECT_EQ(adjusts.size(), 1u);
  EXPECT_EQ(reads.pending(), 1u);  // reconciling

  // A new level during the pause before a retry is written instead.
  model->brightness("N", 0.3);
  drain();
  writes.back().completion.complete(Unexpected(writeRefused(0.3, true)));
  drain();
  model->brightness("N", 0.4);
  drain();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writtenLevel(1), 0.4);
  EXPECT_EQ(outcomes().back(), "write/failed");
  EXPECT_EQ(model->recoveryReads.count("N/brightness"), 0u);

  // A failure of a replaced generation is only logged.
  model->brightness("N", 0.5);
  writes.back().completion.complete(Unexpected(MonitorError(QuorvaneError("거절"))));
  drain();
  EXPECT_EQ(model->events.back().at("generation"), std::to_string(model->generation - 1));
  EXPECT_EQ(model->events.back().at("message"), "거절");
  EXPECT_EQ(writes.size(), 3u);
  EXPECT_EQ(writtenLevel(2), 0.5);
  EXPECT_EQ(model->recoveryReads.count("N/brightness"), 0u);
}

TEST_F(MonitorIntentsTest, AMediaKeyChangeShowsTheRelativeHudItsReporterDidNotShow) {
  scriptAdjust();
  std::vector<std::pair<double, bool>> relative;
  model->showRelativeHUD = [&](const MonitorControlState&, double baseline, bool rebase) {
    relative.emplace_back(baseline, rebase);
  };
  model->enqueue("D", 0.6, false, MonitorAdjustment::delta(0.1), true);
  drain();
  ASSERT_TRUE(adjusts.back().call.reporter);
  EXPECT_EQ(adjusts.back().call.input->startedAt, 100.0);
  adjusts.back().call.reporter({.baseline = 0.45, .target = 0.55, .rebase = true});
  adjusts.back().completion.complete(0.55);  // before the reporter's main-thread part
  drain();
  EXPECT_EQ(relative, (std::vector<std::pair<double, bool>>{{0.45, true}}));
  EXPECT_EQ(row("D").brightness, 0.55);
  EXPECT_TRUE(hud.empty());

  model->enqueue("D", 0.7, false, MonitorAdjustment::delta(0.1), true);
  drain();
  adjusts.back().completion.complete(0.65);
  drain();
  EXPECT_EQ(hud, std::vector<std::string>{"show D brightness"});
  EXPECT_EQ(relative.size(), 1u);

  // Volume keys carry no reporter and show their level at once.
  model->enqueue("D", 0.4, true, MonitorAdjustment::delta(0.1), true);
  EXPECT_EQ(row("D").volume, 0.4);
  drain();
  EXPECT_FALSE(adjusts.back().call.reporter);
  EXPECT_FALSE(adjusts.back().call.input);
}

TEST_F(MonitorIntentsTest, ReconciliationDecidesByWhatTheDisplayHolds) {
  const MonitorError confirmFailure =
      MonitorControlFailure{.phase = "confirm", .message = kDiffering, .expected = 0.4, .observed = 0.7, .attempts = 3};
  const MonitorError adjustFailure = QuorvaneError("조절할 수 없습니다.");
  struct Case {
    const char* name;
    enum { write, confirm, adjust } step;
    MonitorError failure;
    Expected<Rows, MonitorError> read;
    double brightness;  // of the row afterwards
    Method method;
    std::optional<std::string> error;
    std::vector<std::string> outcomes;  // from the first readback on
  };
  const auto at = [](double level, Method method = Method::ddc) {
    return Rows{monitorRow("D", 1, method, level, 0.3)};
  };
  const std::string refused = "모니터가 값을 받지 않았습니다.";
  const Case cases[] = {
      {"within the tolerance", Case::write, writeRefused(), at(0.5000004), 0.5000004, Method::ddc, std::nullopt,
       {"readback/observed", "readback/recovered"}},
      {"another level", Case::write, writeRefused(), at(0.52), 0.52, Method::ddc, refused,
       {"readback/observed", "write/published"}},
      {"confirm matched later", Case::confirm, confirmFailure, at(0.4), 0.4, Method::ddc, std::nullopt,
       {"readback/observed", "readback/recovered"}},
      {"confirm still differs", Case::confirm, confirmFailure, at(0.7), 0.7, Method::ddc, kDiffering,
       {"readback/observed", "confirm/published"}},
      {"read fails", Case::write, writeRefused(), Unexpected(MonitorError(QuorvaneError("읽기 실패"))), 0.5,
       Method::ddc, refused, {"readback/failed", "write/published"}},
      {"display gone", Case::write, writeRefused(), Rows{}, 0.5, Method::ddc, refused,
       {"readback/observed", "write/published"}},
      {"adjustment without an expected level", Case::adjust, adjustFailure, at(0.6), 0.6, Method::ddc,
       "조절할 수 없습니다.", {"readback/observed", "write/published"}},
      {"method changed", Case::write, writeRefused(), at(0.5, Method::software), 0.5, Method::software, refused,
       {"readback/observed", "write/published"}},
  };
  for (const auto& each : cases) {
    reset();
    loadDesk();
    if (each.step == Case::confirm) {
      scriptConfirm();
      model->brightness("D", 0.4);
      drain();
      writes.back().completion.complete(0.4);
      drain();
      pauses->back().completion.complete(settled());
      drain();
      confirms.back().completion.complete(Unexpected(each.failure));  // not retried, so no pause
      drain();
    } else if (each.step == Case::adjust) {
      scriptAdjust();
      model->enqueue("D", 0.6, false, MonitorAdjustment::delta(0.1), true);
      drain();
      adjusts.back().completion.complete(Unexpected(each.failure));
      drain();
      pauses->back().completion.complete(settled());
      drain();
    } else {
      failWrite(each.failure);
    }
    ASSERT_EQ(reads.pending(), 1u) << each.name;
    const size_t before = model->events.size();
    EXPECT_FALSE(model->error.get()) << each.name;
    reads.back().completion.complete(each.read);
    drain();
    EXPECT_EQ(row("D").brightness, each.brightness) << each.name;
    EXPECT_EQ(row("D").method, each.method) << each.name;
    EXPECT_EQ(model->error.get(), each.error) << each.name;
    const auto all = outcomes();
    EXPECT_EQ(std::vector<std::string>(all.begin() + long(before), all.end()), each.outcomes) << each.name;
    EXPECT_TRUE(model->recoveryReads.empty()) << each.name;
    EXPECT_FALSE(model->hasPendingWrites()) << each.name;
  }
}

TEST_F(MonitorIntentsTest, AReadTheUserOvertookIsNotUsed) {
  failWrite(writeRefused());
  model->brightnessEditing("D", true);
  reads.back().completion.complete(Rows{monitorRow("D", 1, Method::ddc, 0.9)});
  drain();
  EXPECT_EQ(outcomes().back(), "readback/observed");
  EXPECT_EQ(row("D").brightness, 0.5);
  EXPECT_EQ(reads.pending(), 0u);  // waits for the drag's end
  model->brightnessEditing("D", false);
  drain();
  ASSERT_EQ(reads.pending(), 1u);
  reads.back().completion.complete(Rows{monitorRow("D", 1, Method::ddc, 0.5)});
  drain();
  EXPECT_EQ(outcomes().back(), "readback/recovered");

  // A new level during the read cancels the reconciliation.
  failWrite(writeRefused(0.6), 0.6);
  model->brightness("D", 0.7);
  EXPECT_TRUE(model->recoveryReads.empty());
  reads.back().completion.complete(Rows{monitorRow("D", 1, Method::ddc, 0.9)});
  drain();
  EXPECT_EQ(outcomes().back(), "readback/observed");
  EXPECT_EQ(row("D").brightness, 0.7);
  EXPECT_FALSE(model->error.get());
  EXPECT_EQ(writtenLevel(writes.size() - 1), 0.7);
}

TEST_F(MonitorIntentsTest, PendingWritesLastUntilReconciliationEndsAndCloseDropsResults) {
  model->brightness("D", 0.4);
  EXPECT_TRUE(model->hasPendingWrites());
  drain();
  writes.back().completion.complete(Unexpected(writeRefused(0.4)));
  drain();
  EXPECT_TRUE(model->hasPendingWrites());
  pauses->back().completion.complete(settled());
  drain();
  EXPECT_TRUE(model->workers.empty());
  EXPECT_TRUE(model->hasPendingWrites());
  reads.back().completion.complete(Rows{monitorRow("D", 1, Method::ddc, 0.4)});
  drain();
  EXPECT_FALSE(model->hasPendingWrites());

  model->brightness("N", 0.3);
  drain();
  int notifications = 0;
  QObject::connect(model.get(), &MonitorControls::monitorsChanged, [&] { ++notifications; });
  const size_t logged = model->events.size();
  model->close();
  writes.back().completion.complete(0.25);
  drain();
  EXPECT_EQ(notifications, 0);
  EXPECT_EQ(model->events.size(), logged);
  EXPECT_TRUE(model->workers.empty() && model->inFlight.empty());
  EXPECT_EQ(row("N").brightness, 0.3);
}

}  // namespace
}  // namespace tw
