// Cost of one pointer update of a canvas drag after its first, when the
// placement of the dragged screen is already solved, on a desk of three Macs
// with three screens each, as a ratio to the first update of a drag (which
// solves the placement) timed in the same run. The benchmark's own time is
// the time per pointer update.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

#include "bench/call_timing.hpp"
#include "controller/model/quorvane_model.hpp"
#include "model/testing_screens.hpp"
#include "platform/runtime/clock/manual_clock.hpp"
#include "platform/runtime/tasks/testing_application.hpp"

namespace {

using tw::Frame;
using tw::Screen;
using tw::Size;

// Each Mac's three screens in a row, the rows stacked and touching.
std::vector<Screen> dragBenchDesk() {
  std::vector<Screen> desk;
  for (int mac = 0; mac < 3; ++mac) {
    for (int i = 0; i < 3; ++i) {
      Screen screen = tw::testing::makeScreen("mac" + std::to_string(mac), "D" + std::to_string(i),
                                              Frame{1920.0 * i, 1080.0 * mac, 1920, 1080});
      screen.primary = i == 0;
      desk.push_back(screen);
    }
  }
  return desk;
}

struct DragBenchModel {
  std::unique_ptr<QCoreApplication> app = tw::testing::applicationForTest();
  QTemporaryDir storage;
  tw::platform::ManualClock clock;
  std::unique_ptr<tw::QuorvaneModel> model;

  DragBenchModel() {
    tw::ModelEnvironment environment;
    environment.clock = &clock;
    model = std::make_unique<tw::QuorvaneModel>(std::nullopt, storage.path().toStdString(), std::nullopt, false,
                                                std::move(environment));
    model->screens = dragBenchDesk();
    model->baseline = model->screens;
  }
};

// The middle screen of the last Mac, dragged down and away from the others,
// back and forth so that every update moves it.
constexpr char kDragged[] = "mac2/D1";

void BM_DragMoveAfterTheFirst(benchmark::State& state) {
  DragBenchModel bench;
  tw::QuorvaneModel& model = *bench.model;
  double step = 0;
  const auto update = [&] {
    step = step > 0 ? 0 : 10;
    model.move(kDragged, Size{0, 200 + step}, 1, std::nullopt, {});
    return model.revision;
  };
  const auto firstUpdate = [&] {
    model.dragStart.clear();
    model.cancelContactRecovery();
    model.move(kDragged, Size{0, 200}, 1, std::nullopt, {});
    return model.revision;
  };

  firstUpdate();
  if (!model.dragPlacementFeedback || model.draggingScreenIDs->empty()) {
    state.SkipWithError("the drag did not start");
    return;
  }
  int64_t updates = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(update());
    if (++updates % 4096 == 0) {
      // The guide fades each update replaces end on the loop.
      state.PauseTiming();
      QCoreApplication::processEvents();
      state.ResumeTiming();
    }
  }
  state.counters["vs_first_update"] = tw::bench::ratioToBaseline(update, firstUpdate);
  QCoreApplication::processEvents();
}

BENCHMARK(BM_DragMoveAfterTheFirst)->Unit(benchmark::kMicrosecond);

}  // namespace
