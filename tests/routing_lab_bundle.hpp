#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/json_coding.hpp"
#include "platform/runtime/files/file_contents.hpp"
#include "platform/runtime/processes/spawn.hpp"
#include "platform/runtime/tasks/testing_time_limit.hpp"
#include "platform/sim/cli/testing_sim_mac.hpp"
#include "tests/fixture_bundle.hpp"
#include "tests/routing_harness_program.hpp"

extern char** environ;

namespace tw::testing {

// The routing harness staged as "Contents/MacOS/Tarnwick" of a bundle of its
// own on a fresh simulated Mac, and the fixture window as a process of it.
class RoutingLabBundleTest : public SimMacTest {
 protected:
  static constexpr const char* labBundleID = "com.tarnwick.lab-test";

  void SetUp() override {
    SimMacTest::SetUp();
    bundle_ = std::filesystem::path(home()) / "Lab" / "Tarnwick.app";
    makeFixtureBundle(bundle_, labBundleID, routingHarness(), "Tarnwick");
    state_ = home() + "/state.json";
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  std::string executable() const { return (bundle_ / "Contents/MacOS/Tarnwick").string(); }

  // Starts the fixture window's process on the state file.
  void start() {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
      const std::string text(*entry);
      if (!text.starts_with("HOME=") && !text.starts_with("QT_QPA_PLATFORM=")) environment.push_back(text);
    }
    environment.push_back("HOME=" + home());
    environment.push_back("QT_QPA_PLATFORM=offscreen");
    const auto pid = platform::spawnProgram(executable(), {"fixture", state_}, environment, {});
    ASSERT_TRUE(pid) << pid.error().message();
    pid_ = *pid;
  }
  json::Json state() const {
    const auto text = platform::readFileContents(state_);
    return text ? json::Json::parse(*text, nullptr, false) : json::Json();
  }
  // Waits for the state file to say `wanted`; the limit only guards a hang.
  bool stateBecomes(const std::string& wanted) const {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(realTimeLimit(10'000));
    while (std::chrono::steady_clock::now() < limit) {
      const json::Json now = state();
      if (now.is_object() && now.value("state", std::string()) == wanted) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // The exit status, once the process ended within the limit; -1 otherwise.
  int exitStatus() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(realTimeLimit(10'000));
    int status = 0;
    while (std::chrono::steady_clock::now() < limit) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

  std::filesystem::path bundle_;
  std::string state_;
  pid_t pid_ = 0;
};

}  // namespace tw::testing
