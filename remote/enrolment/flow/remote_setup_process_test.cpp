#include "remote/enrolment/flow/remote_setup_process.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tw::RemoteSetupProcess {
namespace {

TEST(RemoteSetupProcess, AChildSigningBelongsOnlyToItsOwnParent) {
  const Signing parent{"com.vesk.Quorvane", "K7W2P9X4QZ", {1, 2, 3}};
  struct Row {
    const char* name;
    Signing child;
    bool belongs;
  };
  const std::vector<Row> rows = {
      {"the background agent", {"com.vesk.Quorvane.background", "K7W2P9X4QZ", {1, 2, 3}}, true},
      {"the parent itself", parent, false},
      {"another suffix", {"com.vesk.Quorvane.helper", "K7W2P9X4QZ", {1, 2, 3}}, false},
      {"a longer name", {"com.vesk.Quorvane.background.x", "K7W2P9X4QZ", {1, 2, 3}}, false},
      {"another team", {"com.vesk.Quorvane.background", "Q4ZX9P2W7K", {1, 2, 3}}, false},
      {"another leaf", {"com.vesk.Quorvane.background", "K7W2P9X4QZ", {1, 2, 4}}, false},
  };
  for (const auto& row : rows) EXPECT_EQ(row.child.isChildOf(parent), row.belongs) << row.name;
}

// This test program is no signed application: a request that passes the
// preconditions fails at once on the running code, and one that does not is
// refused before any look at it.
TEST(RemoteSetupProcess, PreconditionsAreCheckedBeforeAnythingElse) {
  const std::vector<uint8_t> largest(largestInput, 'x');
  const std::vector<uint8_t> tooLarge(largestInput + 1, 'x');
  struct Row {
    const char* name;
    std::string mode;
    std::optional<std::span<const uint8_t>> input;
    double timeout;
    Error expected;
  };
  const Error refused = RemoteFailure::forbidden;
  const Error checked = Failure{"parent-validity"};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  const std::vector<Row> rows = {
      {"time-out 0", "--remote-pair", std::nullopt, 0, refused},
      {"negative time-out", "--remote-pair", std::nullopt, -1, refused},
      {"not a number", "--remote-pair", std::nullopt, nan, refused},
      {"infinity", "--remote-pair", std::nullopt, infinity, refused},
      {"past 300 s", "--remote-pair", std::nullopt, 300.5, refused},
      {"300 s", "--remote-pair", std::nullopt, 300, checked},
      {"a remote-looking mode", "--remote-status", std::nullopt, 10, refused},
      {"no mode", "", std::nullopt, 10, refused},
      {"one byte too much input", "--remote-reset", std::span<const uint8_t>(tooLarge), 10, refused},
      {"the largest input", "--remote-reset", std::span<const uint8_t>(largest), 10, checked},
      {"the agent configuration", "--remote-agent-config", std::nullopt, 10, checked},
  };
  for (const auto& row : rows) {
    const auto result = run("/nowhere/Tarnwick.app", row.mode, row.input, row.timeout);
    ASSERT_FALSE(result) << row.name;
    EXPECT_EQ(result.error(), row.expected) << row.name;
  }
}

}  // namespace
}  // namespace tw::RemoteSetupProcess
