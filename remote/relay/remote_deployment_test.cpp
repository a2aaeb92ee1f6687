#include "remote/relay/remote_deployment.hpp"

#include <gtest/gtest.h>

#include "remote/relay/testing_remote_configuration.hpp"
#include "remote/relay/testing_remote_deployment.hpp"

namespace tw {
namespace {

TEST(RemoteDeployment, DefaultBuildCarriesTheProductionDeployment) {
  // The build's own setting, with no scope in force.
  const RemoteDeployment::Setting setting = RemoteDeployment::setting();
  EXPECT_EQ(setting.relayOrigin, std::optional<std::string>("https://relay.example"));
  EXPECT_EQ(setting.productionEndpoint, "https://relay.example");
  EXPECT_EQ(setting.previewEndpoint, "https://preview.relay.example");
  EXPECT_EQ(setting.accountOrigin, "https://account.example");
  EXPECT_EQ(RemoteDeployment::origins().value(),
            (RemoteDeployment::Origins{"https://account.example",
                                       "https://relay.example",
                                       {"remote-host-v1.production", "remote-authority-v1.production",
                                        "remote-pin-merge-intent-v1.production.json"}}));
}

TEST(RemoteDeployment, WithoutRelayOriginEverythingIsAnUntrustedBuild) {
  const ScopedRemoteDeployment none(std::nullopt);
  EXPECT_EQ(RemoteDeployment::selected(), std::nullopt);
  EXPECT_EQ(RemoteDeployment::origins().error(), RemoteDeployment::Failure::untrustedBuild);
  EXPECT_EQ(RemoteDeployment::requireOrigin("https://relay.example").error(),
            RemoteDeployment::Failure::untrustedBuild);
  auto record = testing::configurationOf(5, 6);
  EXPECT_EQ(record.validate().error(), RemoteDeployment::Failure::untrustedBuild);
}

TEST(RemoteDeployment, EndpointsChooseTheStorageNames) {
  {
    const ScopedRemoteDeployment production(std::string("https://relay.example"));
    const auto origins = RemoteDeployment::origins().value();
    EXPECT_EQ(origins, (RemoteDeployment::Origins{"https://account.example",
                                                  "https://relay.example",
                                                  {"remote-host-v1.production", "remote-authority-v1.production",
                                                   "remote-pin-merge-intent-v1.production.json"}}));
  }
  {
    const ScopedRemoteDeployment preview(std::string("https://preview.relay.example"));
    EXPECT_EQ(RemoteDeployment::origins()->storage,
              (RemoteDeployment::Storage{"remote-host-v1", "remote-authority-v1", "remote-pin-merge-intent-v1.json"}));
  }
  // A well-formed origin that is neither endpoint, or one that differs from
  // an endpoint only in case, is no deployment.
  for (const char* other : {"https://other.example", "https://RELAY.example", "https://relay.example/"}) {
    const ScopedRemoteDeployment unknown{std::string(other)};
    EXPECT_EQ(RemoteDeployment::selected(), std::nullopt) << other;
    EXPECT_EQ(RemoteDeployment::origins().error(), RemoteDeployment::Failure::untrustedBuild) << other;
  }
}

TEST(RemoteDeployment, RequireOriginComparesExactText) {
  const ScopedRemoteDeployment production(std::string("https://relay.example"));
  EXPECT_TRUE(RemoteDeployment::requireOrigin("https://relay.example"));
  for (const char* other : {"https://Relay.example", "https://relay.example/", "HTTPS://relay.example",
                            "https://preview.relay.example", ""}) {
    EXPECT_EQ(RemoteDeployment::requireOrigin(other).error(), RemoteDeployment::Failure::reconnectionRequired) << other;
  }
}

TEST(RemoteDeployment, ScopesNestAndRestore) {
  const ScopedRemoteDeployment outer(std::string("https://relay.example"));
  {
    const ScopedRemoteDeployment inner(std::string("https://preview.relay.example"));
    EXPECT_EQ(RemoteDeployment::origins()->relay, "https://preview.relay.example");
  }
  EXPECT_EQ(RemoteDeployment::origins()->relay, "https://relay.example");
}

}  // namespace
}  // namespace tw
