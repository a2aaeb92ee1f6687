#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "platform/mac/apps/workspace.hpp"
#include "platform/runtime/processes/spawn.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "tests/simulated_mac.hpp"

namespace tw::testing {

// Starts an application program of a bundle as a process of the simulated
// Mac whose home is `home`, offscreen, its standard error `errorFd` (by
// default the test's), and runs the loop until the program has finished
// launching. The process id, or -1 when it did not finish launching within
// `limitMs`, the process then killed.
inline pid_t launchApp(const std::filesystem::path& program, const std::string& home, int limitMs = 30'000,
                       int errorFd = STDERR_FILENO) {
  const ScopedHome scoped(home);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::setenv("QT_QUICK_BACKEND", "software", 1);
  const auto pid =
      platform::spawnProgram(program.string(), {}, std::nullopt, platform::ChildStreams{-1, -1, errorFd});
  if (!pid) return -1;
  const bool launched = spinUntil(
      [&] {
        for (const auto& application : platform::Workspace::runningApplications()) {
          if (application.pid == *pid && application.finishedLaunching) return true;
        }
        return false;
      },
      limitMs);
  if (launched) return *pid;
  // An agent that never said it finished launching may still be running and
  // holding this user's endpoints: left behind, it would fail every later
  // test that serves them.
  ::kill(*pid, SIGKILL);
  ::waitpid(*pid, nullptr, 0);
  return -1;
}

}  // namespace tw::testing
