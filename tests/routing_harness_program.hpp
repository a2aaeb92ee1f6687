#pragma once

#include <string>

#include "platform/runtime/files/testing_build_paths.hpp"

namespace tw::testing {

// The routing test harness built beside the tests.
inline std::string routingHarness() { return (buildDirectory() / "tw_routing_harness").string(); }

}  // namespace tw::testing
