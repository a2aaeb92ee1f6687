// The permissions of a running process as its delegate wires them: one
// shared model holds the desk's context, and the observation installed at
// launch answers the peer's status requests from that same model.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/permissions/app_permission_observation.hpp"
#include "app/permissions/app_permissions_model.hpp"
#include "app/shell/delegate_process.hpp"
#include "controller/model/quorvane_model.hpp"
#include "diagnostics/runtime_diagnostics.hpp"
#include "platform/mac/apps/application.hpp"
#include "platform/mac/services/distributed_center.hpp"
#include "platform/runtime/clock/unix_seconds.hpp"
#include "platform/runtime/crypto/random.hpp"
#include "platform/runtime/files/run_folder.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "tests/simulated_mac.hpp"

namespace tw::testing {
namespace {

class DelegateProcessPermissionsTest : public EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    ASSERT_TRUE(mac_.initialized());
    home_ = std::make_unique<ScopedHome>(mac_.home());
    const auto bus = platform::notificationBusFolder();
    const auto temporary = platform::userTemporaryFolder();
    ASSERT_TRUE(bus && temporary);
    bus_ = *bus;
    temporary_ = *temporary;
  }
  void TearDown() override { home_.reset(); }

  SimulatedMac mac_;
  std::unique_ptr<ScopedHome> home_;
  std::string bus_;
  std::string temporary_;
};

TEST_F(DelegateProcessPermissionsTest, TheInstalledObservationAnswersWithTheSharedModelsContext) {
  platform::Application application;
  platform::DistributedCenter center(bus_);
  const auto environment = DelegateProcess::environment(application, center, {"Tarnwick"});
  ASSERT_TRUE(environment.installPermissionObservation && environment.updatePermissionContext &&
              environment.permissionContext);

  // The poll's context goes to the one model of the process, which reads at once.
  const AppPermissionContext verified{true, true};
  environment.updatePermissionContext(verified);
  EXPECT_EQ(AppPermissionsModel::shared().context(), verified);
  EXPECT_EQ(environment.permissionContext(), verified);
  EXPECT_TRUE(AppPermissionsModel::shared().isRefreshing());

  // Installed as the delegate installs it at launch.
  const auto context = environment.permissionContext;
  environment.installPermissionObservation([context] { return context(); });
  const std::string token = platform::crypto::newUuid();
  ASSERT_TRUE(center.post(AppPermissionObservation::requested(), token,
                          {{"requestedAt", platform::wallSeconds(platform::Clock::system())}}));
  std::optional<std::string> reply;
  ASSERT_TRUE(spinUntil([&] { return (reply = RuntimeDiagnostics::read(token, temporary_)).has_value(); }));
  const auto status = json::Json::parse(*reply);
  EXPECT_EQ(status["bundleID"], AppPermissionObservation::ownIdentifier(AppBundle::main()));
  EXPECT_EQ(status["connectionVerified"], true) << "answered from the shared model's context";
}

}  // namespace
}  // namespace tw::testing
