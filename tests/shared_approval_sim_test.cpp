// A shared-desk approval on a simulated Mac, with this Mac's screens read
// from the installed helper: a display plugged in after the alert makes the
// approval stop holding.

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/runtime/files/testing_build_paths.hpp"
#include "remote/shared/remote_shared_authority.hpp"
#include "remote/shared/testing_shared_approval.hpp"
#include "tests/simulated_mac.hpp"

namespace tw::testing {
namespace {

class SharedApprovalOnASimulatedMac : public SharedApprovalMac {
 public:
  SharedApprovalOnASimulatedMac() : home_(mac_.home()) {}

  SimulatedMac mac_;
  ScopedHome home_;
  const std::filesystem::path helper_ =
      std::filesystem::path(platform::buildDirectory()) / "Tarnwick.app/Contents/Helpers/Tarnwick Helper";
};

TEST_F(SharedApprovalOnASimulatedMac, ADisplayAddedAfterTheAlertIsAConflict) {
  ASSERT_TRUE(mac_.initialized());
  ASSERT_TRUE(std::filesystem::exists(helper_)) << helper_ << " is not installed; build with scripts/build";
  // This Mac's panel beside another Mac's display: the arrangement without
  // which the helper reads no snapshot.
  const std::string own = mac_.deviceID() + ":" + mac_.displayUUID(0) + ":right@0.5";
  const std::string peer = "BBBBBBBB-0000-4000-8000-0000000000B0:B1B1B1B1-2222-4222-8222-222222222222:left@0.5";
  ASSERT_EQ(mac_.sim({"desk", "link", QString::fromStdString(own), QString::fromStdString(peer)}).exit, 0);
  auto environment = this->environment();
  environment.snapshot = [this] { return RemoteSharedAuthority::localSnapshot(helper_); };

  answerWith("선택한 범위 허용", {"화면 배치 공유값 조회"});
  const auto prepared = RemoteSharedAuthority::prepare(environment, configuration_, device(),
                                                       {RemoteCapability::displayRead}, std::nullopt, std::nullopt);
  ASSERT_TRUE(prepared) << prepared.error().description();
  ASSERT_TRUE(*prepared);
  const auto& screens = (*prepared)->scope.screens;
  ASSERT_FALSE(screens.empty());
  EXPECT_NE(shown_.front().informativeText.find(screens.front()), std::string::npos);
  EXPECT_TRUE(RemoteSharedAuthority::requireDelegationPrepared(environment, **prepared, configuration_));

  ASSERT_EQ(mac_.sim({"display", "add", "--external"}).exit, 0);
  const auto checked = RemoteSharedAuthority::requireDelegationPrepared(environment, **prepared, configuration_);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), RemoteFailure::conflict);
}

}  // namespace
}  // namespace tw::testing
