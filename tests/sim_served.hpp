#pragma once

// Test code only: `tarnwick-sim` run as a person at the Mac, while this
// process's loop goes on serving what it presented there.

#include <QStringList>
#include <chrono>
#include <future>
#include <string>

#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "tests/sim_process.hpp"
#include "tests/simulated_mac.hpp"

namespace tw::testing {

// `tarnwick-sim` with `args` (and `input`) on `mac`.
inline ProgramRun servedSim(const SimulatedMac& mac, const QStringList& args, const std::string& input = {}) {
  auto running = std::async(std::launch::async, [&mac, args, input] {
    return runBuilt("tarnwick-sim", args, mac.home(), input);
  });
  EXPECT_TRUE(spinUntil([&] { return running.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                        40'000));
  return running.get();
}

}  // namespace tw::testing
