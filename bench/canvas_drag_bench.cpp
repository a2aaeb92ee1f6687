// Cost of one drag step of a tile as a person feels it: the model's update
// (placement, snapping and guides), the canvas laying its tiles and guides out
// again, and the canvas's next frame drawn, on a full desk of three Macs with
// four displays each, as a ratio to the same step on a desk of one display in
// the same run. The benchmark's own time is the time of one step at the full
// desk.

#include <benchmark/benchmark.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/displays/views/quorvane_canvas.hpp"
#include "app/qml/qml_view_loader.hpp"
#include "app/qml/testing_gui_application.hpp"
#include "app/qml/testing_input.hpp"
#include "bench/call_timing.hpp"
#include "connection_menu/display_connection_activity.hpp"
#include "controller/model/quorvane_model.hpp"
#include "model/testing_screens.hpp"
#include "platform/runtime/clock/manual_clock.hpp"

namespace {

using tw::Frame;
using tw::Screen;
using tw::Size;

// The canvas of the settings window: its column's widest and its height.
constexpr int kCanvasWidth = 600;
constexpr int kCanvasHeight = 304;

// `macs` Macs of `displays` screens each: each Mac's screens in a row, the
// rows stacked and touching.
std::vector<Screen> deskOf(int macs, int displays) {
  std::vector<Screen> desk;
  for (int mac = 0; mac < macs; ++mac) {
    for (int i = 0; i < displays; ++i) {
      Screen screen = tw::testing::makeScreen("mac" + std::to_string(mac), "D" + std::to_string(i),
                                              Frame{1920.0 * i, 1080.0 * mac, 1920, 1080});
      screen.primary = i == 0;
      desk.push_back(screen);
    }
  }
  return desk;
}

// One desk on a canvas in a window of its own, drawn offscreen.
class CanvasDesk {
 public:
  CanvasDesk(tw::QmlViewLoader& loader, int macs, int displays) : activity_(clock_) {
    tw::ModelEnvironment environment;
    environment.clock = &clock_;
    model_ = std::make_unique<tw::QuorvaneModel>(std::nullopt, storage_.path().toStdString(), std::nullopt, false,
                                                 std::move(environment));
    const auto desk = deskOf(macs, displays);
    // The last Mac's second screen, or the only one.
    dragged_ = desk[desk.size() - static_cast<size_t>(displays) + (displays > 1 ? 1 : 0)].id();
    model_->screens = desk;
    model_->baseline = desk;
    auto made = tw::QuorvaneCanvas{*model_}.make(loader, true, activity_, clock_);
    if (!made) return;
    canvas_ = std::move(*made);
    window_ = std::make_unique<QQuickWindow>();
    window_->resize(kCanvasWidth, kCanvasHeight);
    canvas_->setSize({kCanvasWidth, kCanvasHeight});
    canvas_->setParentItem(window_->contentItem());
    window_->show();
    tw::testing::drainEvents();
    // The drag starts: its first update solves the placement.
    model_->move(dragged_, Size{0, 200}, 1, std::nullopt, {});
    frame();
  }
  ~CanvasDesk() {
    canvas_.reset();
    tw::testing::closeWindow(window_);
  }

  bool dragging() const { return canvas_ && !model_->draggingScreenIDs->empty(); }
  size_t tiles() const { return model_->screens->size(); }

  // One pointer update of the drag, back and forth so that every update
  // moves the tile, and the frame it gives.
  int step() {
    offset_ = offset_ > 0 ? 0 : 10;
    model_->move(dragged_, Size{0, 200 + offset_}, 1, std::nullopt, {});
    return frame();
  }

 private:
  int frame() {
    QCoreApplication::processEvents();
    return window_->grabWindow().width();
  }

  QTemporaryDir storage_;
  tw::platform::ManualClock clock_{std::chrono::seconds(1'800'000'000)};
  tw::DisplayConnectionActivity activity_;
  std::unique_ptr<tw::QuorvaneModel> model_;
  std::string dragged_;
  std::unique_ptr<QQuickItem> canvas_;
  std::unique_ptr<QQuickWindow> window_;
  double offset_ = 0;
};

void BM_CanvasDragStepAtAFullDesk(benchmark::State& state) {
  auto gui = tw::testing::guiApplicationForTest();
  if (!tw::testing::hasGuiApplication()) {
    state.SkipWithError("another application object runs");
    return;
  }
  {
    tw::QmlViewLoader loader;
    CanvasDesk full(loader, 3, 4);
    CanvasDesk single(loader, 1, 1);
    if (!full.dragging() || full.tiles() != 12) {
      state.SkipWithError("the drag at the full desk did not start");
      return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(full.step());
    state.counters["vs_one_display"] =
        tw::bench::ratioToBaseline([&] { return full.step(); }, [&] { return single.step(); });
  }
  tw::testing::drainEvents();
}

BENCHMARK(BM_CanvasDragStepAtAFullDesk)->Unit(benchmark::kMicrosecond);

}  // namespace
