// Cost of one whole layout apply on the controller's side, across desks of
// 1, 2, 4 and 8 Macs with two displays each, every Mac turning its second
// display under its first: the re-read, planning, the steps on each Mac,
// verification, commit and the discards, against helpers that answer at
// once. Reported as a ratio to the 1-Mac desk timed in the same run, with
// the number of requests the apply sent.

#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/call_timing.hpp"
#include "controller/apply/testing_apply_desk.hpp"
#include "controller/model/quorvane_model.hpp"
#include "model/testing_screens.hpp"
#include "platform/runtime/tasks/testing_application.hpp"

namespace {

using tw::Frame;
using tw::Screen;
using tw::testing::ScriptedApplyDesk;

Screen benchDisplay(const std::string& device, const std::string& uuid, Frame global, double localX, double localY,
                    bool primary) {
  Screen screen = tw::testing::makeScreen(device, uuid, global);
  screen.localFrame = Frame{localX, localY, global.width, global.height};
  screen.primary = primary;
  return screen;
}

// One apply on its own model and desk: the Macs in a row, each with two
// displays side by side, asked to stack them.
class LayoutApplyBenchDesk {
 public:
  explicit LayoutApplyBenchDesk(int macs) {
    for (int mac = 0; mac < macs; ++mac) {
      const std::string device = "M" + std::to_string(mac);
      const double x = 3840.0 * mac;
      addresses_[device] = mac == 0 ? "" : "mac" + std::to_string(mac) + ".sim";
      view_.push_back(benchDisplay(device, device + "-1", {x, 0, 1920, 1080}, 0, 0, true));
      view_.push_back(benchDisplay(device, device + "-2", {x + 1920, 0, 1920, 1080}, 1920, 0, false));
      target_.push_back(benchDisplay(device, device + "-1", {1920.0 * mac, 0, 1920, 1080}, 0, 0, true));
      target_.push_back(benchDisplay(device, device + "-2", {1920.0 * mac, 1080, 1920, 1080}, 0, 1080, false));
    }
    tw::ModelEnvironment environment;
    environment.helperRoute = desk_.route();
    model_ = std::make_unique<tw::QuorvaneModel>(std::nullopt, storage_.path().toStdString(), std::nullopt, false,
                                                 std::move(environment));
    std::vector<tw::Peer> peers;
    for (const auto& [device, address] : addresses_) {
      if (!address.empty()) peers.push_back(tw::Peer(address, address));
    }
    model_->peers = peers;
  }

  // One apply from the row to the stacks; false when it did not succeed.
  bool run() {
    desk_ = ScriptedApplyDesk();
    desk_.addresses = addresses_;
    desk_.view = view_;
    desk_.applied = target_;
    tw::LayoutApplyRequest request;
    request.screens = target_;
    auto task = model_->apply(std::move(request), {});
    // Every helper answers at once, so the apply has ended by now.
    return task.isReady() && QCoro::waitFor(std::move(task));
  }

  size_t requestsSent() const { return desk_.requests.size(); }

 private:
  QTemporaryDir storage_;
  std::map<std::string, std::string> addresses_;
  std::vector<Screen> view_;
  std::vector<Screen> target_;
  ScriptedApplyDesk desk_;
  std::unique_ptr<tw::QuorvaneModel> model_;
};

void BM_LayoutApply(benchmark::State& state) {
  static auto app = tw::testing::applicationForTest();
  LayoutApplyBenchDesk desk(static_cast<int>(state.range(0)));
  if (!desk.run()) {
    state.SkipWithError("the apply did not succeed");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(desk.run());
  state.counters["requests"] = static_cast<double>(desk.requestsSent());
  LayoutApplyBenchDesk baseline(1);
  state.counters["vs_1_mac"] = tw::bench::ratioToBaseline([&] { return desk.run(); }, [&] { return baseline.run(); });
}

BENCHMARK(BM_LayoutApply)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->ArgNames({"macs"})->Unit(benchmark::kMicrosecond);

}  // namespace
