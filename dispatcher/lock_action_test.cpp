#include "dispatcher/lock_action.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "dispatcher/testing_device_actions.hpp"

namespace tw {
namespace {

using testing::DeviceActionTest;
using LockAction = DeviceActionTest;

TEST_F(LockAction, LocksOnlyWhenTheMacConfirmsWithinTwoSeconds) {
  // The Mac's clock runs on in real time besides the 20 ms each check sleeps
  // on it, so a confirmation counts as within the limit only with room for a
  // check that a loaded machine runs slowly.
  const std::pair<const char*, std::string> rows[] = {{"1500", ""}, {"2500", "indeterminate"}};
  for (const auto& [delay, code] : rows) {
    ASSERT_EQ(sim({"console", "unlock"}), 0);
    ASSERT_EQ(sim({"console", "lock-delay", delay}), 0);
    const auto locked = execute(command("lock"));
    EXPECT_EQ(locked ? "" : std::string(locked.error().code()), code) << delay;
    if (locked) {
      EXPECT_EQ(*locked, (Dispatcher::Result{{"locked", true}}));
      EXPECT_EQ(console().state, RemoteConsoleScope::State::locked);
    }
    EXPECT_TRUE(leaseFolderMade()) << delay;
    EXPECT_TRUE(leaseFiles().empty()) << delay << ": the lease is given back either way";
  }
}

TEST_F(LockAction, ThePermitCoversNoArgumentsWhateverTheCommandCarries) {
  // Arguments no JSON can hold would fail a permit taken over them.
  const auto locked = execute(command("lock", {{"junk", std::numeric_limits<double>::quiet_NaN()}}));
  ASSERT_TRUE(locked) << locked.error();
  EXPECT_EQ(*locked, (Dispatcher::Result{{"locked", true}}));
}

TEST_F(LockAction, ABusyGateRefusesBeforeAnyPermitAndAMissingLockIsUnsupported) {
  allowed_ = false;
  const auto busy = execute(command("lock"));
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), RemoteFailure::busy);
  EXPECT_FALSE(leaseFolderMade());
  EXPECT_EQ(console().state, RemoteConsoleScope::State::unlocked);

  allowed_ = true;
  ASSERT_EQ(sim({"mac", "set", "framework", "login", "false"}), 0);
  const auto missing = execute(command("lock"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), RemoteFailure::unsupported);
  EXPECT_TRUE(leaseFiles().empty());
  EXPECT_EQ(console().state, RemoteConsoleScope::State::unlocked);
}

}  // namespace
}  // namespace tw
