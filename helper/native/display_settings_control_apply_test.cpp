#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "helper/native/display_settings_control.hpp"
#include "helper/native/testing_overridden_displays.hpp"
#include "platform/mac/displays/display_configuration.hpp"
#include "platform/runtime/clock/manual_clock.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/sim/cli/mac_setup.hpp"
#include "platform/sim/displays/sim_display_configuration.hpp"
#include "platform/sim/displays/sim_displays.hpp"
#include "platform/sim/state/state_file.hpp"

namespace tw {
namespace {

namespace C = DisplaySettingsControl;

// The simulated Mac's configuration, with every call counted.
class CountingConfiguration final : public platform::DisplayConfiguration {
 public:
  explicit CountingConfiguration(platform::DisplayConfiguration& real) : real_(real) {}

  Expected<platform::DisplayConfigurationHandle, int32_t> begin() override {
    ++begun;
    return real_.begin();
  }
  int32_t configureOrigin(platform::DisplayConfigurationHandle c, uint32_t n, int32_t x, int32_t y) override {
    return real_.configureOrigin(c, n, x, y);
  }
  int32_t configureMode(platform::DisplayConfigurationHandle c, uint32_t n, const platform::DisplayMode& m) override {
    stagedModes.push_back(m);
    return real_.configureMode(c, n, m);
  }
  int32_t configureMirror(platform::DisplayConfigurationHandle c, uint32_t n, std::optional<uint32_t> s) override {
    return real_.configureMirror(c, n, s);
  }
  void cancel(platform::DisplayConfigurationHandle c) override {
    ++cancelled;
    real_.cancel(c);
  }
  int32_t complete(platform::DisplayConfigurationHandle c, platform::ConfigureOption option) override {
    completions.push_back(option);
    return real_.complete(c, option);
  }

  int begun = 0;
  int cancelled = 0;
  std::vector<platform::DisplayMode> stagedModes;
  std::vector<platform::ConfigureOption> completions;

 private:
  platform::DisplayConfiguration& real_;
};

// The default desk: panel 1 (1512 x 982) at the origin and monitor 2
// (2560 x 1440 as mode 1, 1920 x 1080 as mode 2) to its right; a second
// monitor 3 is added.
class DisplaySettingsApplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::sim::initMac(home_, {}));
    sim({"display", "add", "--external"});
  }

  void sim(std::vector<std::string> words) const {
    words.insert(words.end(), {"--home", home_.home(), "--quiet"});
    const auto run = platform::sim::runCommand(words);
    ASSERT_EQ(run.exit, 0) << run.err;
  }
  json::Json displaysDocument() const {
    return platform::sim::readStateFile(home_.path("displays.json")).value()["displays"];
  }
  std::vector<DisplaySettingsCaptured> captured() const {
    auto now = C::capture(displays_);
    EXPECT_TRUE(now);
    return now ? *now : std::vector<DisplaySettingsCaptured>();
  }
  // Monitor 2 switched to 1920 x 1080 and placed after its new width.
  std::vector<DisplaySettingsCaptured> smallerMonitor() const {
    auto target = captured();
    target[1].mode.id = 2;
    target[1].mode.width = target[1].mode.pixelWidth = 1920;
    target[1].mode.height = target[1].mode.pixelHeight = 1080;
    target[2].x = target[1].x + 1920;
    return target;
  }
  Expected<void, DisplaySettingsFailure> apply(const std::vector<DisplaySettingsCaptured>& target, bool permanent,
                                               const C::WillCommit& willCommit = {}) {
    return C::apply(displays_, counting_, target, permanent, false, willCommit);
  }
  static std::string messageOf(const Expected<void, DisplaySettingsFailure>& result) {
    if (result) return "";
    const auto* error = std::get_if<QuorvaneError>(&result.error());
    return error ? error->message : "remote failure";
  }

  QTemporaryDir dir_;
  platform::sim::SimHome home_{dir_.path().toStdString()};
  platform::ManualClock clock_{std::chrono::seconds(1'738'315'820)};
  platform::sim::SimDisplays simDisplays_{home_};
  testing::OverriddenDisplays displays_{simDisplays_};
  platform::sim::SimDisplayConfiguration simConfiguration_{home_, clock_};
  CountingConfiguration counting_{simConfiguration_};
};

TEST_F(DisplaySettingsApplyTest, TheCurrentStateNeedsNoConfigurationUnlessItIsStoredPermanently) {
  const auto now = captured();
  ASSERT_TRUE(apply(now, false)) << messageOf(apply(now, false));
  EXPECT_EQ(counting_.begun, 0);

  const auto stored = apply(now, true);
  ASSERT_TRUE(stored) << messageOf(stored);
  EXPECT_EQ(counting_.begun, 1);
  EXPECT_EQ(counting_.stagedModes.size(), 3u) << "every display's mode is staged again";
  EXPECT_EQ(counting_.completions, std::vector{platform::ConfigureOption::permanently});
  EXPECT_EQ(captured(), now);
}

TEST_F(DisplaySettingsApplyTest, ModesAndOriginsChangeTogetherForTheSession) {
  const auto target = smallerMonitor();
  const auto applied = apply(target, false);
  ASSERT_TRUE(applied) << messageOf(applied);
  EXPECT_EQ(counting_.completions, std::vector{platform::ConfigureOption::forSession});
  EXPECT_TRUE(C::equivalent(target, captured(), true));
  EXPECT_EQ(displaysDocument()[1]["permanent"]["mode"], 1) << "a session change is not stored";
}

// A captured mode is found again by its identifier and sizes, or else by its
// sizes at a rate within 0.2 Hz (its identifier changed since the capture).
TEST_F(DisplaySettingsApplyTest, ACapturedModeIsFoundByItsIdentifierOrByItsSizesAndRate) {
  const struct {
    uint32_t id;
    double hz;
    std::optional<uint32_t> staged;  // none: no such mode any more
  } cases[] = {
      {2, 30, 2u},        // the same identifier and sizes: the rate is not compared
      {77, 59.9, 2u},     // another identifier, sizes and a rate within 0.2 Hz
      {77, 59.7, std::nullopt},
  };
  const auto original = captured();
  const auto smaller = smallerMonitor();
  for (const auto& c : cases) {
    auto target = smaller;
    target[1].mode.id = c.id;
    target[1].mode.refreshRate = c.hz;
    counting_.stagedModes.clear();
    const auto applied = apply(target, false);
    if (!c.staged) {
      EXPECT_EQ(messageOf(applied),
                "이전 해상도를 더 이상 사용할 수 없습니다. macOS 디스플레이 설정을 확인해 주세요.")
          << c.id << "@" << c.hz;
      EXPECT_TRUE(counting_.stagedModes.empty());
      continue;
    }
    ASSERT_TRUE(applied) << messageOf(applied);
    ASSERT_EQ(counting_.stagedModes.size(), 1u) << c.id << "@" << c.hz;
    EXPECT_EQ(counting_.stagedModes[0].id, *c.staged) << c.id << "@" << c.hz;
    ASSERT_TRUE(apply(original, false));  // back for the next case
  }
}

// Every failure leaves the displays as they were: nothing staged is applied
// unless the configuration completes.
TEST_F(DisplaySettingsApplyTest, AFailureLeavesTheDisplaysUntouched) {
  const std::string monitor = captured()[1].displayUUID;
  auto twoOfThree = smallerMonitor();
  twoOfThree.pop_back();
  const std::string second = captured()[2].displayUUID;
  auto mirroredAndSmaller = smallerMonitor();
  mirroredAndSmaller[2].mirrorsDisplayUUID = monitor;  // monitor 3 mirrors monitor 2
  mirroredAndSmaller[2].x = mirroredAndSmaller[1].x;
  mirroredAndSmaller[2].mode = mirroredAndSmaller[1].mode;

  const struct {
    const char* name;
    std::vector<std::string> fault;
    std::vector<DisplaySettingsCaptured> target;
    C::WillCommit willCommit;
    std::string message;
    int cancels;
  } cases[] = {
      {"an origin step refused after the mode step",
       {"fault", "add", "api:displays.configureOrigin", "--match", "uuid=" + second, "--status", "1001", "--count",
        "1"},
       smallerMonitor(),
       {},
       "디스플레이 위치를 적용할 수 없습니다. (1001)",
       1},
      {"the commit check refuses",
       {},
       smallerMonitor(),
       []() -> Expected<void, DisplaySettingsFailure> { return Unexpected{DisplaySettingsFailure(RemoteFailure::forbidden)}; },
       "remote failure",
       1},
      {"the completion fails where a mirror was staged",
       {"fault", "add", "api:displays.complete", "--status", "1004", "--count", "1"},
       mirroredAndSmaller,
       {},
       "macOS가 미러링 연결을 완료하지 못했습니다. (1004)",
       0},
      {"the completion fails",
       {"fault", "add", "api:displays.complete", "--status", "1000", "--count", "1"},
       smallerMonitor(),
       {},
       "macOS가 디스플레이 설정을 거부했습니다. (1000)",
       0},
      {"the target leaves a connected display out",
       {},
       twoOfThree,
       {},
       "연결된 디스플레이가 변경되었습니다. 설정을 취소해 주세요.",
       0},
  };
  const json::Json before = displaysDocument();
  for (const auto& c : cases) {
    if (!c.fault.empty()) sim(c.fault);
    counting_.cancelled = 0;
    EXPECT_EQ(messageOf(apply(c.target, false, c.willCommit)), c.message) << c.name;
    EXPECT_EQ(counting_.cancelled, c.cancels) << c.name;
    EXPECT_EQ(displaysDocument(), before) << c.name;
  }
}

TEST_F(DisplaySettingsApplyTest, ADisplayThatAppearsWhileTheStateIsReadStagesNothing) {
  const auto all = simDisplays_.online().numbers;
  auto target = captured();
  target.pop_back();
  displays_.nextListings = {{0, {all[0], all[1]}}};  // the first read misses monitor 3
  EXPECT_EQ(messageOf(apply(target, true)), "연결된 디스플레이가 변경되었습니다. 다시 시도해 주세요.");
  EXPECT_EQ(counting_.begun, 0);
}

}  // namespace
}  // namespace tw
