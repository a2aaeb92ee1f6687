#include "dispatcher/control_execution_arbiter.hpp"

#include <gtest/gtest.h>

#include "platform/runtime/crypto/random.hpp"

namespace tw {
namespace {

TEST(ControlExecutionArbiterTest, AdmitsOneExecutionAtATimeAndFreesOnlyForItsOwnIdentifier) {
  ASSERT_FALSE(ControlExecutionArbiter::current());
  const auto first = ControlExecutionArbiter::enter();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(ControlExecutionArbiter::current(), *first);

  const auto second = ControlExecutionArbiter::enter();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), RemoteFailure::busy);
  EXPECT_EQ(ControlExecutionArbiter::current(), *first) << "a refused entry changes nothing";

  ControlExecutionArbiter::leave(platform::crypto::newUuid());
  EXPECT_EQ(ControlExecutionArbiter::current(), *first) << "another identifier leaves it held";

  ControlExecutionArbiter::leave(*first);
  EXPECT_FALSE(ControlExecutionArbiter::current());
  const auto next = ControlExecutionArbiter::enter();
  ASSERT_TRUE(next);
  EXPECT_NE(*next, *first);
  ControlExecutionArbiter::leave(*next);
}

}  // namespace
}  // namespace tw
