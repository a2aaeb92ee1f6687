#include "remote/protocol/remote_error.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

// Only a RemoteFailure travels to a peer as itself; every other error, the
// relay's own answers and a missing deployment included, is "indeterminate".
TEST(RemoteError, ErrorsOfOtherKindsReportIndeterminate) {
  const RemoteError others[] = {
      RemoteManagementError::notFound, RemoteDeploymentFailure::untrustedBuild,
      RemoteError::Decoding{"x"},      RemoteError::Platform{"y"},
      RemoteError::Cancelled{},
  };
  for (const auto& error : others) {
    EXPECT_EQ(error.code(), "indeterminate") << error;
    EXPECT_EQ(error.failure(), std::nullopt) << error;
  }
  EXPECT_EQ(RemoteError(RemoteFailure::busy).code(), "busy");

  const RemoteError relay = RemoteManagementError::generationConflict;
  EXPECT_EQ(relay, RemoteManagementError::generationConflict);
  EXPECT_NE(relay, RemoteManagementError::notFound);
  EXPECT_EQ(relay.managementError(), RemoteManagementError::generationConflict);
  EXPECT_EQ(relay.deploymentFailure(), std::nullopt);
  EXPECT_EQ(relay.description(), "relay: generationConflict");
  EXPECT_EQ(RemoteError(RemoteDeploymentFailure::reconnectionRequired).description(),
            "deployment: reconnectionRequired");
}

}  // namespace
}  // namespace tw
