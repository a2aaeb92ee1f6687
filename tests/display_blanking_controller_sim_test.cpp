// The display blanking controller with this Mac's operations on a simulated
// Mac: the installed helper holds the simulated gamma tables black until
// physical input, or its own end, brings them back.

#include <gtest/gtest.h>

#include <signal.h>

#include "app/displays/display_blanking_controller.hpp"
#include "connection_menu/physical_display_wake.hpp"
#include "contracts/display_blanking_native.hpp"
#include "platform/mac/services/log.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/sim/cli/testing_gamma_tables.hpp"
#include "platform/sim/displays/sim_displays.hpp"
#include "platform/sim/displays/sim_gamma.hpp"
#include "platform/sim/input/sim_event_taps.hpp"
#include "platform/sim/input/sim_hid_devices.hpp"
#include "platform/sim/input/sim_multitouch.hpp"
#include "platform/sim/security/sim_console.hpp"
#include "platform/sim/services/sim_power_assertions.hpp"
#include "platform/sim/state/sim_clock.hpp"
#include "tests/simulated_mac.hpp"

extern char** environ;

namespace tw::testing {
namespace {

constexpr const char* kBlankingBundle = "com.vesk.Quorvane.background";

class QuietBlankingLog final : public platform::Log {
 public:
  void write(std::string_view, std::string_view, platform::LogLevel, std::string_view) override {}
};

class BlankingControllerSimTest : public EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    ASSERT_TRUE(mac_.initialized());
    run({"hid", "device", "add", "100", "--transport", "USB", "--product", "USB Keyboard"});
    run({"permissions", "set", kBlankingBundle, "listen", "granted"});
  }

  void run(std::vector<std::string> words) {
    words.insert(words.end(), {"--home", mac_.home()});
    const auto result = platform::sim::runCommand(words);
    ASSERT_EQ(result.exit, 0) << result.err;
  }

  std::unique_ptr<DisplayBlankingController> make() {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (std::string_view(*entry).rfind("HOME=", 0) != 0) environment.emplace_back(*entry);
    }
    environment.push_back("HOME=" + mac_.home());
    const auto helper = buildDirectory() / "Tarnwick.app/Contents/Helpers/Tarnwick Helper";
    auto driver = DisplayBlankingController::systemDriver(
        wake_, [this] { return PhysicalDisplayWake::checkAccess(wakeEnvironment()); },
        [this] { return DisplayBlankingNative({displays_, gamma_, console_, power_}); },
        DisplayBlankingController::ChildCommand{helper.string(), {"--hold-display-blanking"}, environment});
    return std::make_unique<DisplayBlankingController>(driver, 3, 2, clock_sim_, nullptr, &log_);
  }

  PhysicalDisplayWake::Environment wakeEnvironment() { return {hid_, taps_, multitouch_, clock_sim_, kBlankingBundle}; }

  bool turn(DisplayBlankingController& controller, bool on, std::string* error = nullptr) {
    auto result = start(controller.set(on));
    if (!spinUntil([&] { return result->has_value(); }, 30'000)) return false;
    if (!**result && error) *error = (*result)->error().message;
    return static_cast<bool>(**result);
  }

  SimulatedMac mac_;
  platform::sim::SimHome home_{mac_.home()};
  platform::sim::SimClock clock_sim_{home_};
  platform::sim::SimDisplays displays_{home_};
  platform::sim::SimGamma gamma_{home_};
  platform::sim::SimConsole console_{home_};
  platform::sim::SimPowerAssertions power_{home_};
  platform::sim::SimHidDevices hid_{home_};
  platform::sim::SimEventTaps taps_{home_};
  platform::sim::SimMultitouch multitouch_{home_};
  PhysicalDisplayWake wake_{wakeEnvironment()};
  QuietBlankingLog log_;
};

TEST_F(BlankingControllerSimTest, TheInstalledHelperHoldsTheDisplaysBlackUntilPhysicalInput) {
  const auto original = gammaTableKinds(home_);
  ASSERT_EQ(original.size(), 2u);
  auto controller = make();
  int restoredByInput = 0;
  controller->physicalInputRestored = [&] { ++restoredByInput; };
  std::string error;
  ASSERT_TRUE(turn(*controller, true, &error)) << error;
  EXPECT_EQ(gammaTableKinds(home_), std::vector<std::string>(2, "black"));

  run({"clock", "advance", "1s"});
  run({"input", "key", "a"});
  ASSERT_TRUE(spinUntil([&] { return restoredByInput == 1; }, 30'000));
  EXPECT_EQ(gammaTableKinds(home_), original);
  EXPECT_EQ(controller->physicalWakeCount(), 1);
  EXPECT_FALSE(controller->needsRecovery());

  // A child that ends by itself: the tables come back, and no wake is counted.
  ASSERT_TRUE(turn(*controller, true, &error)) << error;
  EXPECT_EQ(gammaTableKinds(home_), std::vector<std::string>(2, "black"));
  ASSERT_EQ(::kill(*controller->childPid(), SIGKILL), 0);
  ASSERT_TRUE(spinUntil([&] { return !controller->needsRecovery(); }, 30'000));
  EXPECT_EQ(gammaTableKinds(home_), original);
  EXPECT_EQ(controller->physicalWakeCount(), 1);
  EXPECT_EQ(restoredByInput, 1);
  EXPECT_EQ(controller->physicalWakeDiagnostics()["restoreCount"], 1);
}

TEST_F(BlankingControllerSimTest, WithoutInputMonitoringNothingStarts) {
  run({"permissions", "set", kBlankingBundle, "listen", "denied"});
  const auto original = gammaTableKinds(home_);
  auto controller = make();
  std::string error;
  ASSERT_FALSE(turn(*controller, true, &error));
  EXPECT_EQ(error, PhysicalDisplayWake::checkAccess(wakeEnvironment()).error().message);
  EXPECT_FALSE(controller->childPid());
  EXPECT_EQ(gammaTableKinds(home_), original);
}

}  // namespace
}  // namespace tw::testing
