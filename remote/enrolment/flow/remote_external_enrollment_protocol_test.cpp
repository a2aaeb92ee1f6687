#include "remote/enrolment/flow/remote_external_enrollment_protocol.hpp"

#include <gtest/gtest.h>

#include <array>

#include "remote/relay/testing_remote_deployment.hpp"

namespace tw::RemoteExternalEnrollmentProtocol {
namespace {

TEST(RemoteExternalEnrollmentProtocol, TheOriginIsTheDeploymentsBareHttpsOrigin) {
  {
    ScopedRemoteDeployment deployment(std::string("https://relay.example"));
    EXPECT_EQ(deploymentOrigin(), "https://relay.example");
    EXPECT_TRUE(requireOrigin("https://relay.example"));
    for (const char* other : {"https://preview.relay.example", "https://relay.example/", "https://RELAY.example", ""}) {
      EXPECT_EQ(requireOrigin(other).error(), RemoteDeploymentFailure::reconnectionRequired) << other;
    }
  }
  {
    ScopedRemoteDeployment none(std::nullopt);
    EXPECT_EQ(deploymentOrigin(), "");
    EXPECT_EQ(requireOrigin("https://relay.example").error(), RemoteDeploymentFailure::untrustedBuild);
  }
  // A configured origin that is not bare is refused even as itself.
  for (const char* configured : {"https://relay.example/", "https://relay.example:8443", "https://relay.example/v1",
                                 "http://relay.example", "https://user@relay.example", "https://relay.example?a"}) {
    ScopedRemoteDeployment deployment(
        RemoteDeployment::Setting{configured, "https://account.example", configured, "https://preview.relay.example"});
    EXPECT_EQ(deploymentOrigin(), configured);
    EXPECT_EQ(requireOrigin(configured).error(), RemoteFailure::forbidden) << configured;
  }
}

TEST(RemoteExternalEnrollmentProtocol, OnlyTheBackgroundBuildAcceptsTheModeAlone) {
  using Arguments = std::vector<std::string>;
  EXPECT_TRUE(claimsMode(Arguments{"app", "--automation-external-x"}));
  EXPECT_TRUE(claimsMode(Arguments{"app", "--other", "--automation-external-enroll-v1"}));
  EXPECT_FALSE(claimsMode(Arguments{"--automation-external-enroll-v1"})) << "the program's own path";
  EXPECT_FALSE(claimsMode(Arguments{"app", "--remote-pair"}));

  EXPECT_TRUE(acceptsMode(Arguments{"app", "--automation-external-enroll-v1"}, true));
  EXPECT_FALSE(acceptsMode(Arguments{"app", "--automation-external-enroll-v1"}, false));
  EXPECT_FALSE(acceptsMode(Arguments{"app", "--automation-external-enroll-v1", "x"}, true));
  EXPECT_FALSE(acceptsMode(Arguments{"app", "--automation-external-x"}, true));
}

TEST(RemoteExternalEnrollmentProtocol, AFrameLineOverItsLimitIsMalformed) {
  const std::string frame = R"({"a":1})";
  EXPECT_TRUE(object(frame, std::nullopt, frame.size()));
  // The strict reader alone would call this limited; a frame line says protocolError.
  EXPECT_EQ(object(frame, std::nullopt, frame.size() - 1).error(), RemoteFailure::protocolError);
  const std::array<std::string_view, 1> keys{"b"};
  EXPECT_EQ(object(frame, keys, 100).error(), RemoteFailure::protocolError);
}

}  // namespace
}  // namespace tw::RemoteExternalEnrollmentProtocol
