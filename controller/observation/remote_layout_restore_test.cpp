#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "controller/model/quorvane_model.hpp"
#include "controller/model/testing_model.hpp"

namespace tw::testing {
namespace {

using namespace std::chrono_literals;

constexpr char kRestoringCoordinator[] = "hub@coordinator.sim";
constexpr char kRestoreID[] = "6F9619FF-8B86-D011-B42D-00C04FC964FF";

class RemoteLayoutRestore : public ModelTest {
 protected:
  QuorvaneModel& follower() { return make(false, std::string(kRestoringCoordinator)); }

  double uptime() const { return std::chrono::duration<double>(clock_.uptime()).count(); }
};

TEST_F(RemoteLayoutRestore, AnnouncementsHoldTheFlagUntilThreeSecondsAfterTheLast) {
  auto& model = follower();
  model.receiveRemoteLayoutRestore(kRestoreID, kRestoringCoordinator);
  ASSERT_TRUE(model.isRestoringLayout.get());
  ASSERT_TRUE(model.remoteRestoreExpiry);
  const ModelTask task = *model.remoteRestoreExpiry;

  for (int second = 1; second <= 5; ++second) {
    advance(1s);
    ASSERT_TRUE(model.isRestoringLayout.get()) << second;
    // Another identifier, in lower case, counts as well.
    model.receiveRemoteLayoutRestore(second % 2 ? "6f9619ff-8b86-d011-b42d-00c04fc964ff" : kRestoreID,
                                     kRestoringCoordinator);
    ASSERT_TRUE(model.remoteRestoreExpiry) << second;
    EXPECT_EQ(*model.remoteRestoreExpiry, task) << second;
  }
  EXPECT_DOUBLE_EQ(model.remoteRestoreDeadline, 8.0);

  while (model.isRestoringLayout.get() && uptime() < 20) advance(100ms);
  EXPECT_GE(uptime(), 8.0);
  EXPECT_LE(uptime(), 8.1 + 1e-9);
  EXPECT_FALSE(model.remoteRestoreExpiry);
}

TEST_F(RemoteLayoutRestore, AnAnnouncementWithoutARestoreDropsTheFlagAtOnce) {
  for (const std::optional<std::string>& id :
       {std::optional<std::string>(), std::optional<std::string>("restore-1"),
        std::optional<std::string>("{6F9619FF-8B86-D011-B42D-00C04FC964FF}"), std::optional<std::string>("")}) {
    SCOPED_TRACE(id.value_or("(none)"));
    auto& model = follower();
    model.receiveRemoteLayoutRestore(kRestoreID, kRestoringCoordinator);
    ASSERT_TRUE(model.remoteRestoreExpiry);
    const ModelTask task = *model.remoteRestoreExpiry;

    model.receiveRemoteLayoutRestore(id, kRestoringCoordinator);
    EXPECT_FALSE(model.isRestoringLayout.get());
    EXPECT_FALSE(model.remoteRestoreExpiry);
    EXPECT_TRUE(task.isCancelled());

    // A restore of this Mac's own raises the flag; the cancelled task leaves it.
    model.isRestoringLayout = true;
    advance(10s);
    EXPECT_TRUE(model.isRestoringLayout.get());
  }
}

TEST_F(RemoteLayoutRestore, OnlyTheFollowedCoordinatorIsHeard) {
  auto& model = follower();
  model.receiveRemoteLayoutRestore(kRestoreID, "someone@else.sim");
  EXPECT_FALSE(model.isRestoringLayout.get());
  EXPECT_EQ(model.remoteRestoreDeadline, 0);
  EXPECT_FALSE(model.remoteRestoreExpiry);

  model.receiveRemoteLayoutRestore(kRestoreID, kRestoringCoordinator);
  advance(1s);
  model.receiveRemoteLayoutRestore(kRestoreID, "someone@else.sim");
  model.receiveRemoteLayoutRestore(std::nullopt, "someone@else.sim");
  EXPECT_TRUE(model.isRestoringLayout.get());
  EXPECT_DOUBLE_EQ(model.remoteRestoreDeadline, 3.0);

  // Without a coordinator nothing is heard, not even the end of a restore.
  auto& alone = make();
  alone.isRestoringLayout = true;
  alone.receiveRemoteLayoutRestore(kRestoreID, "");
  alone.receiveRemoteLayoutRestore(std::nullopt, "");
  EXPECT_TRUE(alone.isRestoringLayout.get());
  EXPECT_FALSE(alone.remoteRestoreExpiry);
  EXPECT_EQ(alone.remoteRestoreDeadline, 0);
}

TEST_F(RemoteLayoutRestore, AnExpiryOutlastingItsModelDoesNothing) {
  auto& model = follower();
  model.receiveRemoteLayoutRestore(kRestoreID, kRestoringCoordinator);
  model_.reset();
  advance(5s);
  SUCCEED();
}

}  // namespace
}  // namespace tw::testing
