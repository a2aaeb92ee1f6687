#pragma once

// The monitor hardware over a simulated Mac in a temporary HOME, with a test
// clock and a sleep that records each pause and moves the clock by it.

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QTemporaryDir>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "monitors/monitor_hardware.hpp"
#include "monitors/testing_monitor_hardware.hpp"
#include "platform/runtime/clock/manual_clock.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/sim/cli/mac_setup.hpp"
#include "platform/sim/displays/sim_av_services.hpp"
#include "platform/sim/displays/sim_built_in_brightness.hpp"
#include "platform/sim/displays/sim_displays.hpp"
#include "platform/sim/displays/sim_gamma.hpp"
#include "platform/sim/state/jsonl_log.hpp"
#include "platform/sim/state/state_file.hpp"

namespace tw::testing {

// The default desk: built-in panel 1 at the origin, monitor 2 to its right.
class SimMonitorsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(platform::sim::initMac(home_, {})); }

  // Runs a tarnwick-sim command on the test's Mac; its --json output.
  json::Json sim(std::vector<std::string> words) const {
    words.insert(words.end(), {"--home", home_.home(), "--json"});
    const auto run = platform::sim::runCommand(words);
    EXPECT_EQ(run.exit, 0) << run.err;
    auto parsed = json::parse(run.out);
    return parsed ? *parsed : json::Json();
  }
  std::string uuid(uint32_t number) const {
    const auto document = platform::sim::readStateFile(home_.path("displays.json")).value();
    for (const auto& entry : document["displays"]) {
      if (entry["number"] == number) return entry["uuid"].get<std::string>();
    }
    return {};
  }
  std::vector<json::Json> ddcLog() const { return platform::sim::readRecords(home_, "ddc-log.jsonl").value(); }

  MonitorHardware::Facilities facilities() {
    return {&brightness_, &services_, &displays_, &gamma_, &clock_, [this](std::chrono::microseconds span) {
              pauses_.push_back(span);
              clock_.advance(span);
            }};
  }

  QTemporaryDir dir_;
  platform::sim::SimHome home_{dir_.path().toStdString()};
  platform::sim::SimBuiltInBrightness brightness_{home_};
  platform::sim::SimAvServices services_{home_};
  platform::sim::SimDisplays displays_{home_};
  platform::sim::SimGamma gamma_{home_};
  platform::ManualClock clock_;
  std::vector<std::chrono::microseconds> pauses_;
};

}  // namespace tw::testing
