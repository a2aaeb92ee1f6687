// Cost of the routing tap's answer to one pointer event, on a desk of this
// Mac's display with a laptop's physically left of it. Every event of the
// login session waits for this answer, and a slow one makes the system
// disable the tap, so each case is a ratio to the least that the event
// needs anyway, timed in the same run:
// - a motion that stays on this Mac, against the bare geometry `route` of
//   the same movement (`vs_route`);
// - a motion while the pointer is on the laptop, followed to the laptop's
//   runtime: the tap's handling, the `input` line on a local socket pair,
//   the laptop's runtime reading and taking it, and its injector making the
//   events (posting only counts them), against a bare round trip of the
//   same line over a local socket pair (`vs_socket_round_trip`).

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <sys/socket.h>

#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/call_timing.hpp"
#include "bench/socket_round_trip.hpp"
#include "model/testing_screens.hpp"
#include "platform/mac/input/event_poster.hpp"
#include "platform/mac/input/testing_event_poster.hpp"
#include "platform/mac/input/event_taps.hpp"
#include "platform/runtime/clock/manual_clock.hpp"
#include "platform/runtime/tasks/testing_application.hpp"
#include "routing/geometry/routing_geometry.hpp"
#include "routing/runtime/desk_routing_runtime.hpp"
#include "routing/runtime/testing_desk_routing_runtime.hpp"
#include "routing/transport/routing_connection.hpp"
#include "routing/transport/routing_wire_framer.hpp"

namespace {

using tw::DeskRoutingRuntime;
using tw::DeskRoutingRuntimeTesting;
using tw::Frame;
using tw::RoutingWireMessage;
namespace tap = tw::platform::tap_event;

constexpr const char* kEventBenchLocal = "studio";
constexpr const char* kEventBenchPeer = "laptop";
constexpr const char* kEventBenchAddress = "user@studio.local";
constexpr const char* kEventBenchPeerAddress = "user@laptop.local";
constexpr const char* kEventBenchBundle = "com.vesk.Quorvane";
constexpr Frame kEventBenchHome{0, 0, 1512, 982};
constexpr Frame kEventBenchLaptop{0, 0, 1470, 956};

// The desk as `local` sees it: each Mac reaches the other at its address.
tw::RoutingConfiguration eventBenchDesk(const std::string& local) {
  std::vector<tw::Screen> screens = {tw::testing::makePrimaryScreen(kEventBenchLocal, "S1", kEventBenchHome),
                                     tw::testing::makePrimaryScreen(kEventBenchPeer, "L1", kEventBenchLaptop)};
  tw::Profile profile;
  profile.name = "bench";
  profile.nativeProjection.emplace();
  for (const tw::Screen& screen : screens) {
    Frame physical = screen.localFrame;
    if (screen.device == kEventBenchPeer) physical.x -= physical.width;
    profile.positions[screen.physicalID] = physical;
    profile.nativeProjection->screens[screen.physicalID] = screen;
  }
  const std::vector<tw::Peer> peers = {tw::Peer("9D0E1F2A-3B4C-4D5E-8F60-718293A4B5C6", "Laptop", kEventBenchPeerAddress),
                                       tw::Peer("2B3C4D5E-6F70-4819-9A2B-3C4D5E6F7081", "Studio", kEventBenchAddress)};
  std::map<std::string, std::string> addresses = {{kEventBenchLocal, kEventBenchAddress},
                                                  {kEventBenchPeer, kEventBenchPeerAddress}};
  addresses[local] = "";
  auto built = tw::RoutingConfiguration::make(profile, screens, local, peers, addresses);
  if (!built) throw std::runtime_error(built.error().message);
  return *built;
}

tw::platform::TapEvent eventBenchMotion(double x, double y, double dx) {
  tw::platform::TapEvent event;
  event.type = tap::mouseMoved;
  event.locationX = x;
  event.locationY = y;
  event.mouseDeltaX = dx;
  return event;
}

// One Mac's runtime on that desk, configured, with every permission and a
// counting poster.
struct EventBenchMac {
  tw::RoutingConfiguration config;
  tw::testing::MemoryEventPoster poster;
  std::unique_ptr<DeskRoutingRuntime> runtime;

  EventBenchMac(const tw::platform::Clock& clock, const std::string& device, Frame display)
      : config(eventBenchDesk(device)) {
    // Timers and socket notifiers need the application object; the first
    // Mac makes it for the whole run.
    static const auto application = tw::testing::applicationForTest();
    DeskRoutingRuntime::System system;
    const std::string uuid = config.screenByID.at(config.localDisplays().front().id).uuid;
    system.displays = [uuid, display] { return std::map<std::string, Frame>{{uuid, display}}; };
    system.poster = &poster;
    system.bundleID = kEventBenchBundle;
    runtime = std::make_unique<DeskRoutingRuntime>(clock, [] { return tw::RoutingNativePermissions{true, true, true}; },
                                                   system);
    DeskRoutingRuntimeTesting::setDeviceID(*runtime, device);
    DeskRoutingRuntimeTesting::configure(*runtime, config);
    // Sessions begin only on a Mac whose tap is in place.
    DeskRoutingRuntimeTesting::installTap(*runtime);
  }

  const std::string& displayOf(const std::string& device) const {
    for (const tw::RoutingDisplay& display : config.displays) {
      if (display.deviceID == device) return display.id;
    }
    throw std::runtime_error("no display of " + device);
  }
};

// Runs the loop until `done`, which must come within a thousand turns.
template <class Done>
void eventBenchSpin(const Done& done, const char* what) {
  for (int turn = 0; turn < 1000 && !done(); ++turn) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
  if (!done()) throw std::runtime_error(what);
}

// This Mac and the laptop on one link, as this Mac opens it and the
// laptop's socket server accepts it, greeted both ways, with the pointer
// pushed off this Mac's left edge onto the laptop.
struct EventBenchDesk {
  tw::platform::ManualClock clock{std::chrono::hours(24 * 365 * 40), std::chrono::hours(1)};
  EventBenchMac studio{clock, kEventBenchLocal, kEventBenchHome};
  EventBenchMac laptop{clock, kEventBenchPeer, kEventBenchLaptop};

  void link() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
    tw::RoutingConnectionSettings settings;
    settings.clock = &clock;
    settings.timeout = 1e6;
    settings.heartbeatInterval = 1e6;
    auto accepted = tw::RoutingConnection::make(fds[1], fds[1], settings);
    settings.expectedDeviceID = kEventBenchPeer;
    auto opened = tw::RoutingConnection::make(fds[0], fds[0], settings);
    if (!accepted || !opened) throw std::runtime_error("connection");
    laptop.runtime->attach(*accepted, std::nullopt);
    DeskRoutingRuntimeTesting::attachOpened(*studio.runtime, *opened, kEventBenchPeer);
    eventBenchSpin([&] { return studio.runtime->usableLink(kEventBenchPeer) != nullptr; }, "the link was not greeted");
    if (DeskRoutingRuntimeTesting::handle(*studio.runtime, eventBenchMotion(1, 100, -4))) {
      throw std::runtime_error("the crossing passed");
    }
    eventBenchSpin([&] { return DeskRoutingRuntimeTesting::receiving(*laptop.runtime); }, "the laptop did not begin");
    eventBenchSpin([&] { return DeskRoutingRuntimeTesting::outgoing(*studio.runtime)->acknowledged; },
                   "the session was not acknowledged");
  }
};

void BM_RoutingTapMotionHere(benchmark::State& state) {
  tw::platform::ManualClock clock;
  EventBenchMac studio(clock, kEventBenchLocal, kEventBenchHome);
  const tw::platform::TapEvent event = eventBenchMotion(700, 400, 1);
  const std::string& home = studio.displayOf(kEventBenchLocal);
  const auto handled = [&] { return DeskRoutingRuntimeTesting::handle(*studio.runtime, event).has_value(); };
  const auto routed = [&] {
    return tw::RoutingGeometry::route(home, {700, 400}, {1, 0}, studio.config.displays, kEventBenchLocal, true)
        .passage();
  };
  if (!handled()) {
    state.SkipWithError("the motion did not pass");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(handled());
  state.counters["vs_route"] = tw::bench::ratioToBaseline(handled, routed);
}

void BM_RoutingTapMotionRouted(benchmark::State& state) {
  EventBenchDesk desk;
  desk.link();
  // Back and forth by a point, so the pointer stays on the laptop; the
  // loop turns until the laptop has taken the input.
  double dx = 1;
  const auto followed = [&] {
    dx = -dx;
    const uint64_t before = DeskRoutingRuntimeTesting::receivedCount(*desk.laptop.runtime);
    if (DeskRoutingRuntimeTesting::handle(*desk.studio.runtime, eventBenchMotion(756, 491, dx))) {
      throw std::runtime_error("a routed motion passed");
    }
    while (DeskRoutingRuntimeTesting::receivedCount(*desk.laptop.runtime) == before) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
    return DeskRoutingRuntimeTesting::receivedCount(*desk.laptop.runtime);
  };
  const uint64_t postedBefore = desk.laptop.poster.posted;
  followed();
  if (desk.laptop.poster.posted == postedBefore || !DeskRoutingRuntimeTesting::receiving(*desk.laptop.runtime)) {
    state.SkipWithError("the move did not reach the laptop's injector");
    return;
  }
  // The same line, without anyone making or reading it.
  const auto& outgoing = *DeskRoutingRuntimeTesting::outgoing(*desk.studio.runtime);
  RoutingWireMessage line{tw::RoutingWireKind::input};
  line.session = outgoing.session;
  line.seq = outgoing.seq;
  line.input = tw::RoutingWireInput{tw::RoutingWireInputKind::mouseMoved};
  const tw::RoutingNativePoint at = *DeskRoutingRuntimeTesting::logicalPoint(*desk.studio.runtime);
  line.input->point = tw::RoutingWirePoint{at.x, at.y};
  std::string bytes = tw::RoutingWireFramer::encode(line).value();
  std::string buffer(bytes.size(), '\0');
  const tw::bench::SocketPair pair;

  for (auto _ : state) benchmark::DoNotOptimize(followed());
  state.counters["vs_socket_round_trip"] =
      tw::bench::ratioToBaseline(followed, [&] { return pair.roundTrip(bytes, buffer); });
}

BENCHMARK(BM_RoutingTapMotionHere)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoutingTapMotionRouted)->Unit(benchmark::kMicrosecond);

}  // namespace
