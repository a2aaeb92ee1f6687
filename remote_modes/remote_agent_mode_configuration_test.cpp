#include "remote_modes/remote_agent_mode_configuration.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw::RemoteAgentModeConfiguration {
namespace {

TEST(AgentModeRecoveryRule, OnlyMonitorsLeftToBeTestedAgainMayBeTested) {
  const PanelBinding a{1, "A", "1:1:1", "A"};
  const PanelBinding b{2, "B", "1:1:2", "B"};
  struct Row {
    const char* name;
    RemoteAgentModeRecovery marker;
    std::vector<PanelBinding> chosen;
    bool allowed;
  };
  const std::vector<Row> rows = {
      {"clear", {"clear", {}, std::nullopt}, {a, b}, true},
      {"required for both, both tested", {"required", {"A", "B"}, std::nullopt}, {a, b}, true},
      {"required for both, one left", {"required", {"A", "B"}, std::nullopt}, {a}, true},
      {"required for one, both tested", {"required", {"A"}, std::nullopt}, {a, b}, false},
      {"left in progress for both", {"inProgress", {"A", "B"}, "L"}, {a, b}, true},
      {"damaged", {"unknown", {}, std::nullopt}, {a}, false},
  };
  for (const auto& row : rows) EXPECT_EQ(recoveryAllowsTest(row.marker, row.chosen), row.allowed) << row.name;
}

}  // namespace
}  // namespace tw::RemoteAgentModeConfiguration
