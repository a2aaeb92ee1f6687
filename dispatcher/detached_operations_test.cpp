#include "dispatcher/detached_operations.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "dispatcher/testing_native_issuing.hpp"
#include "platform/mac/security/screen_lock.hpp"
#include "platform/sim/cli/commands.hpp"

namespace tw {
namespace {

// A screen lock that locks the simulated console at once, noting the thread
// it was called on.
class ThreadNotingLock final : public platform::ScreenLock {
 public:
  explicit ThreadNotingLock(std::string home) : home_(std::move(home)) {}
  bool available() const override { return true; }
  void lockNow() const override {
    calledOn = std::this_thread::get_id();
    ++calls;
    EXPECT_EQ(platform::sim::runCommand({"console", "lock", "--home", home_, "--quiet"}).exit, 0);
  }
  mutable std::atomic<int> calls = 0;
  mutable std::thread::id calledOn;

 private:
  std::string home_;
};

class DetachedOperationTest : public testing::NativeIssuingTest {
 protected:
  void SetUp() override {
    NativeIssuingTest::SetUp();
    lock_.emplace(home_);
  }

  LockFacilities lockFacilities() {
    return [this] {
      return RemoteLock::Facilities{*lock_, *console_, lockClock_,
                                    [this](platform::Clock::Nanoseconds span) { lockClock_.advance(span); }};
    };
  }

  std::optional<ThreadNotingLock> lock_;
  platform::ManualClock lockClock_;
};

TEST_F(DetachedOperationTest, TheLockRunsOffTheMainThreadAfterItsOwnRecheck) {
  auto& owner = make();
  const RemoteExecutionContext admitted = context();
  auto issued = await(issueNativePermit(issuing(&owner), admitted, {}, false));
  ASSERT_TRUE(issued) << issued.error();

  // The lease is gone by the time the job checks: nothing is locked.
  leases_->remove(issued->id);
  const auto refused =
      await(detachedLock(admitted.scope, {*issued, directory().string(), &*console_, nullptr}, lockFacilities()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), RemoteFailure::expired);
  EXPECT_EQ(lock_->calls, 0);

  issued = await(issueNativePermit(issuing(&owner), admitted, {}, false));
  ASSERT_TRUE(issued) << issued.error();
  const auto locked =
      await(detachedLock(admitted.scope, {*issued, directory().string(), &*console_, nullptr}, lockFacilities()));
  ASSERT_TRUE(locked) << locked.error();
  EXPECT_EQ(*locked, (RemoteJSON::Object{{"locked", true}}));
  EXPECT_EQ(lock_->calls, 1);
  EXPECT_NE(lock_->calledOn, std::this_thread::get_id());
}

TEST_F(DetachedOperationTest, APointerMoveWithoutItsArgumentsIsRefusedBeforeAnyJob) {
  const RemoteJSON::Object cases[] = {
      {{"x", 0.5}, {"y", 0.5}},
      {{"displayUUID", "A1"}, {"x", 0.5}},
      {{"displayUUID", "A1"}, {"x", true}, {"y", 0.5}},
      {{"displayUUID", 7}, {"x", 0.5}, {"y", 0.5}},
  };
  for (const auto& args : cases) {
    const auto moved = await(detachedPointerMove(args, RemoteNativePermit{}, directory().string(), [] {
      ADD_FAILURE() << "no job may start";
      return RemoteInputFacilities::system();
    }));
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), RemoteFailure::protocolError);
  }
}

}  // namespace
}  // namespace tw
