// This Mac's display-off key as a user presses it: the installed background
// agent runs on a simulated Mac with the build's helper, and Command-Escape
// pressed through `tarnwick-sim input hotkey` turns the displays off and, a
// second time, back on.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json_coding.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/sim/cli/testing_gamma_tables.hpp"
#include "platform/sim/input/sim_input.hpp"
#include "tests/agent_installation.hpp"
#include "tests/launched_app.hpp"
#include "tests/settled_model.hpp"
#include "tests/simulated_mac.hpp"

namespace tw::testing {
namespace {

constexpr const char* kThisMacKey = "command+escape";

class DisplayOffKeyProcessTest : public EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    ASSERT_TRUE(mac_.initialized());
    ASSERT_TRUE(AgentInstallation::available()) << "not installed; build with scripts/build";
    installation_.emplace(mac_, "displayoff" + std::to_string(::getpid()));
    // The build's helper, which holds the displays black, instead of the
    // stand-in that answers nothing.
    std::filesystem::copy_file(buildDirectory() / "Tarnwick.app/Contents/Helpers/Tarnwick Helper",
                               installation_->root / "Contents/Helpers/Tarnwick Helper",
                               std::filesystem::copy_options::overwrite_existing);
    run({"hid", "device", "add", "100", "--transport", "USB", "--product", "USB Keyboard"});
    run({"permissions", "set", installation_->rootID + ".background", "listen", "granted"});
  }
  void TearDown() override {
    if (agent_ > 0) {
      // Only a test that stopped early gets here with its agent still running.
      ::kill(agent_, SIGKILL);
      ::waitpid(agent_, nullptr, 0);
    }
  }

  void run(std::vector<std::string> words) {
    words.insert(words.end(), {"--home", mac_.home()});
    const auto result = platform::sim::runCommand(words);
    ASSERT_EQ(result.exit, 0) << result.err;
  }
  void pressThisMacKey() {
    run({"input", "hotkey", "press", kThisMacKey});
    run({"input", "hotkey", "release", kThisMacKey});
  }
  bool thisMacKeyRegistered() {
    for (const auto& key : platform::sim::readInput(home_).value("hotKeys", json::Json::array())) {
      if (key.value("keyCode", -1) == 53 && key.value("modifiers", -1) == 0x100) return true;
    }
    return false;
  }
  json::Json agentStatus() {
    const auto status = installation_->app({"--runtime-status"});
    EXPECT_EQ(status.exit, 0) << status.err;
    const auto report = json::Json::parse(status.out, nullptr, false);
    return report.is_object() ? report : json::Json::object();
  }

  SimulatedMac mac_;
  platform::sim::SimHome home_{mac_.home()};
  std::optional<AgentInstallation> installation_;
  pid_t agent_ = -1;
};

TEST_F(DisplayOffKeyProcessTest, CommandEscapeTurnsThisMacsDisplaysOffAndBackOn) {
  const auto original = gammaTableKinds(home_);
  ASSERT_FALSE(original.empty());
  ASSERT_NE(original, std::vector<std::string>(original.size(), "black"));
  agent_ = launchApp(installation_->agentProgram(), mac_.home());
  ASSERT_GT(agent_, 0) << "the agent did not finish launching";
  ASSERT_TRUE(spinUntil([&] { return thisMacKeyRegistered(); }, 30'000)) << "the agent registered no display-off key";
  // A busy model refuses the display-off: wait for its first refresh.
  ASSERT_TRUE(modelSettled(installation_->root / "Contents/MacOS/Tarnwick", "--runtime-status", mac_.home()));

  pressThisMacKey();
  const std::vector<std::string> black(original.size(), "black");
  ASSERT_TRUE(spinUntil([&] { return gammaTableKinds(home_) == black; }, 30'000)) << "the displays stayed on";

  run({"clock", "advance", "1s"});
  pressThisMacKey();
  ASSERT_TRUE(spinUntil([&] { return gammaTableKinds(home_) == original; }, 30'000)) << "the displays stayed off";
  const auto status = agentStatus();
  EXPECT_EQ(status["counts"].value("blanking.request.local", 0), 2);
  // The second press turned them back on as a command of its own, not a
  // wake by physical input followed by a third command.
  EXPECT_EQ(status["displayBlanking"].value("commandCount", 0), 2) << status.dump();
  EXPECT_EQ(status["displayBlanking"].value("active", true), false);

  ASSERT_TRUE(modelSettled(installation_->root / "Contents/MacOS/Tarnwick", "--runtime-status", mac_.home()));
  EXPECT_EQ(installation_->app({"--quit"}).exit, 0);
  ::waitpid(agent_, nullptr, 0);
  agent_ = -1;
}

}  // namespace
}  // namespace tw::testing
