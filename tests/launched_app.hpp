#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/spawn.hpp"
#include "platform/testing_event_loop.hpp"
#include "platform/workspace.hpp"
#include "tests/simulated_mac.hpp"

namespace tw::testing {

// Starts an application program of a bundle as a process of the simulated
// Mac whose home is `home`, offscreen, its standard error `errorFd` (by
// default the test's), and runs the loop until the program has finished
// launching. The process id, or -1 when it did not finish launching within
// `limitMs`.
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
  return launched ? *pid : -1;
}

}  // namespace tw::testing
