#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/sim/input/sim_input.hpp"
#include "platform/sim/state/sim_home.hpp"
#include "platform/sim/state/transaction.hpp"

namespace tw::platform::sim {

// How long the simulated Mac waits for an active tap's answer before it
// disables the tap.
inline void setTapTimeoutForTest(const SimHome& home, int64_t milliseconds) {
  auto transaction = Transaction::begin(home);
  ASSERT_TRUE(transaction);
  auto input = editInput(*transaction);
  ASSERT_TRUE(input);
  (**input)["tapTimeoutMs"] = milliseconds;
  ASSERT_TRUE(transaction->commit());
}

}  // namespace tw::platform::sim
