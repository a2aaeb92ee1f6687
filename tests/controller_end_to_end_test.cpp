#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "links/controller_socket.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"
#include "platform/runtime/processes/pipe.hpp"
#include "platform/runtime/processes/spawn.hpp"
#include "platform/runtime/processes/testing_wait_for_exit.hpp"
#include "tests/first_line.hpp"
#include "tests/fixture_bundle.hpp"
#include "tests/simulated_mac.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kRootID[] = "com.vesk.Quorvane";

// A program of the fixture installation, running until its input closes.
struct Running {
  pid_t pid = -1;
  platform::UniqueFd input;
  platform::UniqueFd output;

  ~Running() {
    input.reset();
    if (pid > 0) ::waitpid(pid, nullptr, 0);
  }
};

// An installation tree shaped like the product's, with the controller peer
// program as both the settings application and the background agent. The
// peers carry the product's own bundle identifiers and run on a simulated
// Mac of this test's own, so the product's endpoint they serve is this
// test's alone.
class ControllerEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mac_.initialized());
    home_.emplace(mac_.home());
    endpoint_ = ControllerSocket::endpoint(kRootID);
    char pattern[] = "/tmp/tw-controller-e2e-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    app_ = root_ / "Tarnwick.app";
    const auto program = buildDirectory() / "tw_controller_peer";
    makeFixtureBundle(app_, kRootID, program, "Tarnwick", "<key>QuorvaneBackgroundControllerEnabled</key><true/>");
    makeFixtureBundle(app_ / "Contents/Library/LoginItems/Tarnwick Background.app",
                      std::string(kRootID) + ".background", program, "Tarnwick Background",
                      "<key>QuorvaneBackgroundController</key><true/>");
    fs::create_directories(root_ / "loose");
    fs::copy_file(program, root_ / "loose/tw_controller_peer");
  }
  void TearDown() override {
    if (!root_.empty()) fs::remove_all(root_);
    home_.reset();
  }

  fs::path agentProgram() const {
    return app_ / "Contents/Library/LoginItems/Tarnwick Background.app/Contents/MacOS/Tarnwick Background";
  }
  fs::path clientProgram() const { return app_ / "Contents/MacOS/Tarnwick"; }

  // Starts an agent and waits until it listens.
  std::unique_ptr<Running> startAgent(const fs::path& program) {
    auto input = platform::makePipe();
    auto output = platform::makePipe();
    if (!input || !output) return nullptr;
    const auto pid =
        platform::spawnProgram(program.string(), {"agent"}, std::nullopt, {input->read.get(), output->write.get(), -1});
    if (!pid) return nullptr;
    output->write.reset();
    auto running = std::make_unique<Running>();
    running->pid = *pid;
    running->input = std::move(input->write);
    running->output = std::move(output->read);
    const std::string ready = firstLineFrom(running->output.get());
    EXPECT_EQ(ready, "ready");
    return ready == "ready" ? std::move(running) : nullptr;
  }

  // Runs the settings program's one request and returns what it printed.
  std::string clientSays(const std::string& address, const std::string& operation) {
    auto output = platform::makePipe();
    const auto pid = platform::spawnProgram(clientProgram().string(), {"client", address, operation}, std::nullopt,
                                            {-1, output->write.get(), -1});
    if (!pid) return "(not started)";
    output->write.reset();
    const std::string said = firstLineFrom(output->read.get());
    ::waitpid(*pid, nullptr, 0);
    return said;
  }

  SimulatedMac mac_;
  std::optional<ScopedHome> home_;
  std::string endpoint_;
  fs::path root_;
  fs::path app_;
};

TEST_F(ControllerEndToEnd, SettingsRequestReachesTheAgentAndStrangersAreTurnedAway) {
  {
    const auto agent = startAgent(agentProgram());
    ASSERT_TRUE(agent);
    EXPECT_EQ(clientSays("mac-a", "hello"), "ok served mac-a hello");

    // This test program lies outside the installation: served nothing.
    const auto raw =
        ControllerSocket::request(R"({"schema":1,"action":"rpc","address":"a","rpc":{"operation":"hello"}})", endpoint_,
                                  [](int) { return true; }, 10);
    ASSERT_FALSE(raw);
    EXPECT_EQ(raw.error().message, "백그라운드 연결이 끊겼습니다.");
  }
  ASSERT_FALSE(fs::exists(endpoint_)) << "the agent removes its socket file as it ends";

  // An agent outside the installation is not the settings program's agent.
  const auto stranger = startAgent(root_ / "loose/tw_controller_peer");
  ASSERT_TRUE(stranger);
  EXPECT_EQ(clientSays("mac-a", "hello"), "error 백그라운드 앱의 서명을 확인하지 못했습니다.");
}

}  // namespace
}  // namespace tw::testing
