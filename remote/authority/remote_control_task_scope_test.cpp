#include "remote/authority/remote_control_task_scope.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "remote/authority/remote_local_rpc_policy.hpp"

namespace tw {
namespace {

TEST(RemoteControlTaskScope, OutsideEveryExecutionNothingMatchesAndNothingIsRefused) {
  const ControlContext none;
  EXPECT_FALSE(RemoteControlTaskScope::localOnly(none));
  EXPECT_FALSE(RemoteControlTaskScope::matches(none, std::string("00000000-0000-4000-8000-000000000000")));
  EXPECT_TRUE(RemoteControlTaskScope::requireActive(none).hasValue());
}

TEST(RemoteControlTaskScope, WorkLeftBehindByAnEndedExecutionIsExpired) {
  ControlContext leftBehind;
  std::string id;
  {
    auto execution = RemoteControlTaskScope::begin({});
    ASSERT_TRUE(execution.hasValue());
    leftBehind = execution->context();
    id = execution->id();
    EXPECT_TRUE(RemoteControlTaskScope::matches(leftBehind, id));
    EXPECT_FALSE(RemoteControlTaskScope::matches(leftBehind, std::nullopt));
    EXPECT_FALSE(RemoteControlTaskScope::matches(leftBehind, id + "0"));
    EXPECT_TRUE(RemoteControlTaskScope::requireActive(leftBehind).hasValue());
  }
  EXPECT_TRUE(RemoteControlTaskScope::localOnly(leftBehind));
  EXPECT_FALSE(RemoteControlTaskScope::matches(leftBehind, id));
  const auto active = RemoteControlTaskScope::requireActive(leftBehind);
  ASSERT_FALSE(active.hasValue());
  EXPECT_EQ(active.error(), RemoteFailure::expired);

  const auto started = RemoteControlTaskScope::begin(leftBehind);
  ASSERT_FALSE(started.hasValue());
  EXPECT_EQ(started.error(), RemoteFailure::expired);
}

TEST(RemoteControlTaskScope, AnInnerExecutionHidesTheOuterOneUntilItEnds) {
  auto outer = RemoteControlTaskScope::begin({});
  ASSERT_TRUE(outer.hasValue());
  {
    auto inner = RemoteControlTaskScope::begin(outer->context());
    ASSERT_TRUE(inner.hasValue());
    EXPECT_NE(inner->id(), outer->id());
    EXPECT_FALSE(RemoteControlTaskScope::matches(inner->context(), outer->id()));
  }
  EXPECT_TRUE(RemoteControlTaskScope::matches(outer->context(), outer->id()));
}

TEST(RemoteControlTaskScope, AnExecutionReplacedByAnotherEnds) {
  auto execution = RemoteControlTaskScope::begin({});
  ASSERT_TRUE(execution.hasValue());
  const auto first = execution->context();
  execution = RemoteControlTaskScope::begin({});
  ASSERT_TRUE(execution.hasValue());
  EXPECT_FALSE(RemoteControlTaskScope::requireActive(first).hasValue());
  EXPECT_TRUE(RemoteControlTaskScope::requireActive(execution->context()).hasValue());
}

TEST(RemoteLocalRPCPolicy, ControlWorkReachesOnlyThisMac) {
  EXPECT_TRUE(RemoteLocalRPCPolicy::require("", true).hasValue());
  EXPECT_TRUE(RemoteLocalRPCPolicy::require("", false).hasValue());
  EXPECT_TRUE(RemoteLocalRPCPolicy::require("user@mac2", false).hasValue());
  const auto refused = RemoteLocalRPCPolicy::require("user@mac2", true);
  ASSERT_FALSE(refused.hasValue());
  EXPECT_EQ(refused.error(), RemoteFailure::forbidden);
}

}  // namespace
}  // namespace tw
