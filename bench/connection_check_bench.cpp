// Cost to the model of one calm poll tick of the connection check: a light
// read ("inventory") answered at once by a scripted helper route, on a
// reliable desk of 2 or 4 Macs with 3 screens each, as a ratio to the 2-Mac
// desk timed in the same run. The helpers' own work is not in it.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/call_timing.hpp"
#include "controller/model/quorvane_model.hpp"
#include "model/testing_screens.hpp"
#include "observation/testing_runtime.hpp"
#include "platform/runtime/clock/manual_clock.hpp"

namespace {

QCoreApplication& checkBenchApplication() {
  static int argc = 1;
  static char name[] = "tw_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
  return app ? *app : *QCoreApplication::instance();
}

// Each Mac's report by its address: every Mac's screens in one row, the Macs
// side by side, each report consistent with that view.
std::map<std::string, tw::Snapshot> checkBenchDesk(int macs) {
  std::vector<tw::Screen> view;
  double x = 0;
  for (int mac = 0; mac < macs; ++mac) {
    const std::string device = "mac" + std::to_string(mac);
    for (int i = 0; i < 3; ++i) {
      tw::Screen screen = tw::testing::makeScreen(device, "D" + std::to_string(i), {1920.0 * i, 0, 1920, 1080});
      screen.primary = i == 0;
      screen.frame.x = x;
      view.push_back(screen);
      x += 1920;
    }
  }
  std::map<std::string, tw::Snapshot> byAddress;
  for (int mac = 0; mac < macs; ++mac) {
    const std::string device = "mac" + std::to_string(mac);
    byAddress[mac == 0 ? "" : device + ".sim"] = tw::testing::consistentRuntimeMac(device, view);
  }
  return byAddress;
}

QCoro::Task<bool> checkBenchTick(tw::QuorvaneModel& model, tw::Date now) {
  const tw::ControlContext context;
  co_await model.checkConnections(now, false, false, context);
  co_return true;
}

// A controller model in a data directory of its own whose helpers answer at
// once; its first check reads fully, every later one lightly.
struct CheckBenchModel {
  QTemporaryDir folder;
  tw::platform::ManualClock clock{std::chrono::hours(24 * 365 * 40)};
  std::map<std::string, tw::Snapshot> desk;
  std::unique_ptr<tw::QuorvaneModel> model;
  tw::Date now;

  explicit CheckBenchModel(int macs) : desk(checkBenchDesk(macs)) {
    tw::ModelEnvironment environment;
    environment.clock = &clock;
    environment.helperRoute = [this](std::string address,
                                     tw::RPCRequest) -> QCoro::Task<tw::Expected<tw::RPCResponse, tw::ModelError>> {
      co_return tw::RPCResponse{.ok = true, .snapshot = desk.at(address)};
    };
    model = std::make_unique<tw::QuorvaneModel>(std::nullopt, folder.path().toStdString(), std::nullopt, false,
                                                std::move(environment));
    std::vector<tw::Peer> peers;
    for (const auto& [address, snapshot] : desk) {
      if (!address.empty()) peers.emplace_back(address, address);
    }
    model->peers = peers;
    now = tw::Date::fromUnixSeconds(std::chrono::duration<double>(clock.wallNow()).count());
    tick();
  }

  bool tick() {
    QEventLoop loop;
    bool done = false;
    auto run = [](CheckBenchModel& bench, bool& finished, QEventLoop& waiting) -> QCoro::Task<> {
      finished = co_await checkBenchTick(*bench.model, bench.now);
      waiting.quit();
    };
    auto running = run(*this, done, loop);
    if (!done) loop.exec();
    return done;
  }
};

void BM_CalmPollTick(benchmark::State& state) {
  checkBenchApplication();
  CheckBenchModel desk(static_cast<int>(state.range(0)));
  if (!desk.model->observedReliable || desk.model->screens->size() != static_cast<size_t>(3 * state.range(0))) {
    state.SkipWithError("the desk did not merge reliably");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(desk.tick());
  CheckBenchModel baseline(2);
  state.counters["vs_2_macs"] =
      tw::bench::ratioToBaseline([&] { return desk.tick(); }, [&] { return baseline.tick(); });
}

BENCHMARK(BM_CalmPollTick)->Arg(2)->Arg(4)->ArgName("macs");

}  // namespace
