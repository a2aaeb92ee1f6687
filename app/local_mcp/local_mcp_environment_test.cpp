#include "app/local_mcp/local_mcp_environment.hpp"

#include <gtest/gtest.h>

#include "remote_modes/remote_mac_settings_service.hpp"

namespace tw {
namespace {

TEST(LocalMCPEnvironmentDefaults, TheAgentsOwnDeskSettingsServeTheGrantChecksAndTheDispatcher) {
  const auto resolved = LocalMCPEnvironment{}.resolved();
  ASSERT_NE(resolved.settings, nullptr);
  EXPECT_NE(dynamic_cast<const RemoteMacSettingsService*>(resolved.settings.get()), nullptr)
      << "refusing settings would answer every shared settings tool forbidden";
}

}  // namespace
}  // namespace tw
