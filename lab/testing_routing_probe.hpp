#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "lab/routing_lab.hpp"
#include "lab/routing_probe.hpp"
#include "platform/mac/apps/workspace.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/sim/apps/sim_accessibility.hpp"
#include "platform/sim/apps/sim_window_server.hpp"
#include "platform/sim/cli/testing_sim_mac.hpp"
#include "platform/sim/displays/sim_display_reconfiguration.hpp"
#include "platform/sim/displays/sim_displays.hpp"
#include "platform/sim/input/sim_event_poster.hpp"
#include "platform/sim/input/sim_event_taps.hpp"
#include "platform/sim/input/sim_input.hpp"
#include "platform/sim/input/testing_tap_timeout.hpp"
#include "platform/sim/state/sim_clock.hpp"

namespace tw::testing {

// A probe of this process on a simulated Mac with two 1920 × 1080 displays
// side by side, L at (0, 0) and R at (1920, 0), and the fixture window of a
// pretended copy of this executable at (1400, 500) on L. The probe's
// facilities are the simulated Mac's; the test drives its ticks and its
// tap's callback itself, or runs the loop.
class RoutingProbeTest : public SimMacTest {
 protected:
  static constexpr pid_t kProbe = 7101;
  static constexpr pid_t kFixture = 7102;
  static constexpr const char* kLeft = "AAAAAAAA-0000-4000-8000-000000000001";
  static constexpr const char* kRight = "BBBBBBBB-0000-4000-8000-000000000002";
  static constexpr const char* kBundle = "com.tarnwick.lab-test";
  static constexpr const char* kDevice = "this-mac";

  void SetUp() override {
    SimMacTest::SetUp();
    // Removing the built-in display moves L to the origin; R joins on its right.
    for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
             {"display", "remove", "2"},
             {"display", "add", "--external", "--uuid", kLeft, "--mode", "1920x1080@60"},
             {"display", "remove", "1"},
             {"display", "add", "--external", "--uuid", kRight, "--mode", "1920x1080@60"},
             {"permissions", "set", kBundle, "accessibility", "on"}}) {
      ASSERT_EQ(command(words).exit, 0) << words[0] << " " << words[1];
    }
    // A loaded machine may keep the loop from answering the tap for a while.
    ASSERT_NO_FATAL_FAILURE(platform::sim::setTapTimeoutForTest(platform::sim::SimHome(home()), 5000));
    publishFixture({1400, 500, 360, 232});
    running_ = runningCopies();
  }

  void publishFixture(const Frame& frame) const {
    const platform::sim::PublishedWindow window{7, RoutingLab::fixtureTitle, "QuorvaneRoutingFixture", frame.x,
                                                frame.y, frame.width, frame.height};
    ASSERT_TRUE(platform::sim::publishWindows(platform::sim::SimHome(home()), kFixture,
                                              json::Json::array({platform::sim::publishedWindowElement(window)})));
  }

  static std::vector<platform::RunningApplication> runningCopies() {
    std::vector<platform::RunningApplication> running;
    for (const pid_t pid : {kProbe, kFixture}) {
      platform::RunningApplication application;
      application.pid = pid;
      application.bundleIdentifier = kBundle;
      application.executableURL = "/Applications/Tarnwick.app/Contents/MacOS/Tarnwick";
      application.finishedLaunching = true;
      running.push_back(application);
    }
    return running;
  }

  std::string reportPath() const { return home() + "/report.json"; }

  // L native and physical (0, 0, 1920, 1080); R native (1920, 0, 1920, 1080)
  // and physical (2020, 100, 1920, 1080).
  RoutingProbeConfig twoDisplays() const {
    RoutingProbeConfig config;
    config.fixturePID = kFixture;
    config.localDeviceID = kDevice;
    config.displays = {{kLeft, kDevice, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}},
                       {kRight, kDevice, {1920, 0, 1920, 1080}, {2020, 100, 1920, 1080}}};
    config.reportPath = reportPath();
    return config;
  }

  RoutingProbe::System system() {
    RoutingProbe::System system;
    system.fixture.accessibility = &accessibility_;
    system.fixture.runningApplications = [this] { return running_; };
    system.fixture.ownPID = kProbe;
    system.taps = taps_ ? taps_ : &simTaps_;
    system.poster = &poster_;
    system.displays = &displays_;
    system.reconfiguration = &reconfiguration_;
    system.clock = &clock_;
    system.bundleID = kBundle;
    system.stopRunLoop = [this] { ++stops_; };
    return system;
  }

  std::unique_ptr<RoutingProbe> make(const RoutingProbeConfig& config) {
    auto probe = RoutingProbe::make(config, system());
    if (!probe) throw std::runtime_error("the probe was not made: " + probe.error().message);
    return std::move(*probe);
  }
  std::unique_ptr<RoutingProbe> started(const RoutingProbeConfig& config) {
    auto probe = make(config);
    if (auto start = probe->start(); !start) throw std::runtime_error("the probe did not start: " + start.error().message);
    return probe;
  }

  // Moves the simulated Mac's clock, for every process of it.
  void advance(double seconds) const {
    ASSERT_EQ(command({"clock", "advance", std::to_string(static_cast<int64_t>(seconds * 1000)) + "ms"}).exit, 0);
  }

  static platform::TapEvent mouse(uint32_t type, Point at, Point delta = {}) {
    platform::TapEvent event;
    event.type = type;
    event.locationX = at.x;
    event.locationY = at.y;
    event.mouseDeltaX = delta.x;
    event.mouseDeltaY = delta.y;
    return event;
  }
  static platform::TapEvent key(int64_t code) {
    platform::TapEvent event;
    event.type = platform::tap_event::keyDown;
    event.keyCode = code;
    return event;
  }

  static std::vector<std::string> events(const RoutingProbe& probe) {
    std::vector<std::string> names;
    for (const auto& row : probe.metrics()) names.push_back(row.value("event", ""));
    return names;
  }
  platform::InputPoint pointer() const { return poster_.pointer(); }
  bool tapRegistered() const {
    const json::Json taps = platform::sim::readInput(platform::sim::SimHome(home())).value("taps", json::Json::array());
    return !taps.empty();
  }
  int stops() const { return stops_; }

  TestApplication application_;
  platform::sim::SimAccessibility accessibility_{platform::sim::SimHome(home())};
  platform::sim::SimEventTaps simTaps_{platform::sim::SimHome(home())};
  // Taps of the test's own, in place of the simulated Mac's, when set.
  platform::EventTaps* taps_ = nullptr;
  platform::sim::SimEventPoster poster_{platform::sim::SimHome(home())};
  platform::sim::SimDisplays displays_{platform::sim::SimHome(home())};
  platform::sim::SimDisplayReconfiguration reconfiguration_{platform::sim::SimHome(home())};
  platform::sim::SimClock clock_{platform::sim::SimHome(home())};
  std::vector<platform::RunningApplication> running_;
  int stops_ = 0;
};

}  // namespace tw::testing
