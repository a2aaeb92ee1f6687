// The application executable asked to quit by a signal, as a session end or
// a person at a terminal does: the signal becomes a termination request on
// the main loop and takes the delegate's two passes to a normal exit.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "platform/runtime/files/testing_build_paths.hpp"
#include "platform/runtime/processes/testing_wait_for_exit.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "tests/fixture_bundle.hpp"
#include "tests/launched_app.hpp"
#include "tests/settled_model.hpp"
#include "tests/simulated_mac.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;

class AppQuitProcessTest : public EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    ASSERT_TRUE(mac_.initialized());
    const fs::path program = buildDirectory() / "Tarnwick.app/Contents/MacOS/Tarnwick";
    ASSERT_TRUE(fs::exists(program)) << "not installed; build with scripts/build";
    // A legacy controller: neither role key, a debug build of its own.
    const std::string variant = "quit" + std::to_string(::getpid());
    bundle_ = fs::path(mac_.home()) / "Applications" / "Tarnwick.app";
    makeFixtureBundle(bundle_, "com.vesk.Quorvane.debug." + variant, program, "Tarnwick",
                      "<key>QuorvaneBuildConfiguration</key><string>debug</string>"
                      "<key>QuorvaneBuildVariant</key><string>" +
                          variant + "</string>");
  }

  // A test that fails leaves no application behind (it shares the test's
  // standard error, so the test would not end before it).
  void TearDown() override {
    if (launched_ > 0 && ::waitpid(launched_, nullptr, WNOHANG) == 0) {
      ::kill(launched_, SIGKILL);
      ::waitpid(launched_, nullptr, 0);
    }
  }

  pid_t launch() {
    launched_ = launchApp(program(), mac_.home());
    return launched_;
  }
  fs::path program() const { return bundle_ / "Contents/MacOS/Tarnwick"; }

  SimulatedMac mac_;
  fs::path bundle_;
  pid_t launched_ = -1;
};

TEST_F(AppQuitProcessTest, TwoTerminationSignalsEndTheApplicationNormally) {
  const pid_t pid = launch();
  ASSERT_GT(pid, 0) << "the application did not finish launching";
  ASSERT_TRUE(modelSettled(program(), "--runtime-status", mac_.home())) << "the application did not settle";

  // The second arrives while the shutdown of the first runs; it is refused
  // and starts none of its own. Without the handlers the first would kill.
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  ASSERT_TRUE(waitForExit(pid, 20'000));
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tw::testing
