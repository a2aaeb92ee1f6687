#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/atomic_write.hpp"
#include "platform/sim/commands.hpp"
#include "tests/test_relay.hpp"

namespace tw::testing {

// One `tarnwick-sim network …` command on the Mac of `home`.
inline void networkCommand(const std::string& home, std::vector<std::string> words) {
  words.insert(words.begin(), "network");
  words.insert(words.end(), {"--home", home, "--quiet"});
  const auto result = platform::sim::runCommand(words);
  ASSERT_EQ(result.exit, 0) << result.err;
}

// Leads the Mac of `home` to `service` as every program there is led: the
// service as the Mac's proxy, its authority (written to `pemPath`) among
// the authorities the Mac added.
inline void routeMacThrough(const std::string& home, const TestRelay& service, const std::string& pemPath) {
  ASSERT_NO_FATAL_FAILURE(networkCommand(home, {"proxy", "set", "127.0.0.1:" + std::to_string(service.proxy().port())}));
  ASSERT_TRUE(platform::writeFileAtomically(pemPath, service.authorityPem(), 0600));
  ASSERT_NO_FATAL_FAILURE(networkCommand(home, {"authority", "add", pemPath}));
}

}  // namespace tw::testing
