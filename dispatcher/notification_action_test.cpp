#include "dispatcher/notification_action.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "dispatcher/testing_device_controls.hpp"

namespace tw::testing {
namespace {

using NotificationActionTest = DeviceControlTest;

TEST_F(NotificationActionTest, ADismissalAnswersTheCountAndNothingRemaining) {
  notifications_->visible = 3;
  size_t leasesDuring = 0;
  notifications_->beforePass = [&] { leasesDuring = leaseFiles().size(); };
  auto dispatcher = devices();
  const Result dismissed = execute(*dispatcher, command("dismissNotifications"));
  ASSERT_TRUE(dismissed) << dismissed.error();
  EXPECT_EQ(*dismissed, (Dispatcher::Result{{"dismissed", 3}, {"remaining", 0}}));
  EXPECT_EQ(notifications_->admissions, (std::vector<bool>{true, true})) << "asked before and after the pass";
  EXPECT_EQ(leasesDuring, 1u);
  EXPECT_TRUE(leaseFiles().empty());
}

TEST_F(NotificationActionTest, WithoutAccessibilityTheActionNeedsPermissionAndTakesNoPermit) {
  *trusted_ = false;
  auto dispatcher = devices();
  const Result dismissed = execute(*dispatcher, command("dismissNotifications"));
  ASSERT_FALSE(dismissed);
  EXPECT_EQ(dismissed.error(), RemoteFailure::permissionRequired);
  EXPECT_EQ(notifications_->requests, 0);
  EXPECT_EQ(std::count(exits_.begin(), exits_.end(), "lease"), 0) << "no permit was issued";
  EXPECT_TRUE(leaseFiles().empty());
}

// Whatever turns the admission down after the permit was issued makes the
// controller's report a failure, which the action cannot call a success.
TEST_F(NotificationActionTest, AnAdmissionThatTurnsFalseAfterThePermitFailsIndeterminate) {
  const struct {
    const char* name;
    std::function<void()> change;
  } rows[] = {
      {"secure input switched on", [this] { ASSERT_EQ(sim({"console", "secure-input", "on"}), 0); }},
      {"Accessibility withdrawn", [this] { *trusted_ = false; }},
      {"the lease removed",
       [this] {
         for (const std::string& name : leaseFiles()) {
           std::filesystem::remove(directory_ / RemoteNativePermit::leasesFolder / name);
         }
       }},
  };
  auto dispatcher = devices();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    notifications_->visible = 2;
    notifications_->admissions.clear();
    notifications_->beforePass = row.change;
    const Result dismissed = execute(*dispatcher, command("dismissNotifications"));
    ASSERT_FALSE(dismissed);
    EXPECT_EQ(dismissed.error(), RemoteFailure::indeterminate);
    EXPECT_EQ(notifications_->admissions, std::vector<bool>{false});
    EXPECT_EQ(notifications_->visible, 2) << "nothing was dismissed";
    ASSERT_EQ(sim({"console", "secure-input", "off"}), 0);
    *trusted_ = true;
  }
}

TEST_F(NotificationActionTest, TheControllersOwnRefusalPassesOnAndTheGateIsBusy) {
  notifications_->failure = RemoteError(RemoteFailure::busy);  // already dismissing
  auto dispatcher = devices();
  const Result dismissing = execute(*dispatcher, command("dismissNotifications"));
  ASSERT_FALSE(dismissing);
  EXPECT_EQ(dismissing.error(), RemoteFailure::busy);
  EXPECT_TRUE(leaseFiles().empty());

  notifications_->failure.reset();
  *allowed_ = false;
  const Result gated = execute(*dispatcher, command("dismissNotifications"));
  ASSERT_FALSE(gated);
  EXPECT_EQ(gated.error(), RemoteFailure::busy);
  EXPECT_EQ(notifications_->requests, 1) << "only the first reached the controller";

  *allowed_ = true;
  withNotifications_ = false;
  auto without = devices();
  const Result none = execute(*without, command("dismissNotifications"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), RemoteFailure::busy);
}

}  // namespace
}  // namespace tw::testing
