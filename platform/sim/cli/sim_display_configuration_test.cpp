#include "platform/sim/displays/sim_display_configuration.hpp"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "platform/runtime/clock/manual_clock.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/sim/cli/mac_setup.hpp"
#include "platform/sim/state/state_file.hpp"

namespace tw::platform::sim {
namespace {

// The default desk: built-in panel 1 (1512 × 982) at the origin, monitor 2
// (2560 × 1440, modes 1-3) to its right; a second monitor 3 is added.
class SimDisplayConfigurationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(initMac(home_, {}));
    sim({"display", "add", "--external"});
  }

  json::Json document() const { return readStateFile(home_.path("displays.json")).value(); }
  json::Json display(uint32_t number) const {
    const json::Json displays = document();
    for (const auto& entry : displays["displays"]) {
      if (entry["number"] == number) return entry;
    }
    return nullptr;
  }
  json::Json origin(uint32_t number) const { return display(number)["origin"]; }
  std::string uuid(uint32_t number) const { return display(number)["uuid"].get<std::string>(); }

  void sim(std::vector<std::string> words) const {
    words.insert(words.end(), {"--home", home_.home()});
    const auto run = runCommand(words);
    ASSERT_EQ(run.exit, 0) << run.err;
  }

  DisplayConfigurationHandle begun() {
    auto handle = configuration_.begin();
    EXPECT_TRUE(handle);
    return handle ? *handle : DisplayConfigurationHandle{};
  }

  QTemporaryDir dir_;
  SimHome home_{dir_.path().toStdString()};
  ManualClock clock_{std::chrono::seconds(1'738'315'820)};
  SimDisplayConfiguration configuration_{home_, clock_};
};

TEST_F(SimDisplayConfigurationTest, OriginsModeAndMirroringApplyTogetherOnlyAtTheCompletion) {
  const auto before = document();
  const auto handle = begun();
  const DisplayMode smaller{2, 1920, 1080, 1920, 1080, 60};
  EXPECT_EQ(configuration_.configureMirror(handle, 3, 2u), 0);
  EXPECT_EQ(configuration_.configureMode(handle, 2, smaller), 0);
  EXPECT_EQ(configuration_.configureOrigin(handle, 2, -1920, 0), 0);
  EXPECT_EQ(document()["displays"], before["displays"]);  // staging changes nothing

  EXPECT_EQ(configuration_.complete(handle, ConfigureOption::permanently), 0);
  EXPECT_EQ(origin(2), json::Json::array({-1920, 0}));
  EXPECT_EQ(display(2)["currentMode"], 2);
  EXPECT_EQ(display(3)["mirrorOf"], uuid(2));
  EXPECT_EQ(origin(3), origin(2));  // a mirror shows its source's place
  for (uint32_t number : {1u, 2u, 3u}) {
    const auto entry = display(number);
    EXPECT_EQ(entry["permanent"]["origin"], entry["origin"]) << number;
    EXPECT_EQ(entry["permanent"]["mode"], entry["currentMode"]) << number;
    EXPECT_EQ(entry["permanent"]["mirrorOf"], entry["mirrorOf"]) << number;
  }
  EXPECT_EQ(document()["lastCompletion"]["option"], 2);
  EXPECT_DOUBLE_EQ(document()["lastCompletion"]["at"].get<double>(), 1'738'315'820.0);

  // A completion for the session moves the display but stores nothing.
  const auto stored = document()["lastCompletion"];
  const auto again = begun();
  EXPECT_EQ(configuration_.configureMirror(again, 3, std::nullopt), 0);
  EXPECT_EQ(configuration_.configureOrigin(again, 3, 1512, 0), 0);
  EXPECT_EQ(configuration_.complete(again, ConfigureOption::forSession), 0);
  EXPECT_TRUE(display(3)["mirrorOf"].is_null());
  EXPECT_EQ(origin(3), json::Json::array({1512, 0}));
  EXPECT_EQ(display(3)["permanent"]["mirrorOf"], uuid(2));
  EXPECT_EQ(document()["lastCompletion"], stored);
}

TEST_F(SimDisplayConfigurationTest, RefusedStepsAndCancellationsLeaveTheDisplaysAsTheyWere) {
  const auto before = document()["displays"];
  const auto handle = begun();
  EXPECT_EQ(configuration_.configureOrigin(handle, 9, 0, 0), DisplayConfiguration::illegalArgument);
  EXPECT_EQ(configuration_.configureMode(handle, 2, DisplayMode{77}), DisplayConfiguration::illegalArgument);
  EXPECT_EQ(configuration_.configureMirror(handle, 2, 2u), DisplayConfiguration::illegalArgument);
  EXPECT_EQ(configuration_.configureOrigin(handle, 2, 4000, 0), 0);
  configuration_.cancel(handle);
  EXPECT_EQ(configuration_.complete(handle, ConfigureOption::permanently), DisplayConfiguration::illegalArgument);
  EXPECT_EQ(configuration_.configureOrigin(handle, 2, 4000, 0), DisplayConfiguration::illegalArgument);
  EXPECT_EQ(document()["displays"], before);

  // A display that is gone by the completion fails it as a whole.
  const auto late = begun();
  EXPECT_EQ(configuration_.configureOrigin(late, 2, 1512, 0), 0);
  EXPECT_EQ(configuration_.configureOrigin(late, 3, 4072, 0), 0);
  sim({"display", "unplug", "3"});
  const auto unplugged = document()["displays"];
  EXPECT_EQ(configuration_.complete(late, ConfigureOption::permanently), DisplayConfiguration::illegalArgument);
  EXPECT_EQ(document()["displays"], unplugged);
}

TEST_F(SimDisplayConfigurationTest, StagedFaultsFailTheirCallOrMoveTheDisplay) {
  const auto before = document()["displays"];
  sim({"fault", "add", "api:displays.begin", "--status", "1003", "--count", "1"});
  const auto refused = configuration_.begin();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), 1003);

  sim({"fault", "add", "api:displays.configureOrigin", "--match", "uuid=" + uuid(2), "--status", "1001", "--count",
       "1"});
  const auto handle = begun();
  EXPECT_EQ(configuration_.configureOrigin(handle, 3, 4072, 0), 0);  // another display: not matched
  EXPECT_EQ(configuration_.configureOrigin(handle, 2, 1920, 0), 1001);
  configuration_.cancel(handle);

  sim({"fault", "add", "api:displays.complete", "--status", "1004", "--count", "1"});
  const auto failing = begun();
  EXPECT_EQ(configuration_.configureOrigin(failing, 2, 1920, 0), 0);
  EXPECT_EQ(configuration_.complete(failing, ConfigureOption::permanently), 1004);
  EXPECT_EQ(document()["displays"], before);

  // The system places the display one point left of where it was asked to.
  sim({"fault", "add", "api:displays.complete", "--value", R"({"shift": {"uuid": ")" + uuid(2) + R"(", "dx": -1}})",
       "--count", "1"});
  for (const int expected : {1919, 1920}) {
    const auto moving = begun();
    EXPECT_EQ(configuration_.configureOrigin(moving, 2, 1920, 0), 0);
    EXPECT_EQ(configuration_.configureOrigin(moving, 3, 4480, 0), 0);
    EXPECT_EQ(configuration_.complete(moving, ConfigureOption::permanently), 0);
    EXPECT_EQ(origin(2), json::Json::array({expected, 0}));
    EXPECT_EQ(display(2)["permanent"]["origin"], origin(2));
  }
}

}  // namespace
}  // namespace tw::platform::sim
