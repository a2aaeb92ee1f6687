#include "remote/local/local_control_management.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <cmath>
#include <limits>

#include "remote/local/testing_local_control_session.hpp"
#include "remote/protocol/local_control_error.hpp"
#include "remote/protocol/remote_bytes.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using namespace testing;

// A lease over the session fixture's control directory and console, with a
// monotonic clock the test sets.
class LocalControlManagementTest : public LocalControlSessionFixture {
 protected:
  void SetUp() override {
    LocalControlSessionFixture::SetUp();
    management_ = std::make_unique<LocalControlManagement>(
        control_, [this] { return console_; }, [this] { return seconds_; }, [this] { invalidations_++; }, clock_);
  }

  Expected<LocalControlManagement::Lease, RemoteError> begin(platform::TaskContext task = {}) {
    auto result = start(management_->begin(task));
    EXPECT_TRUE(spinUntil([&] { return result->has_value(); }));
    return result->has_value() ? **result : Unexpected{RemoteError(RemoteFailure::offline)};
  }
  static std::string codeOf(const Expected<void, RemoteError>& result) {
    return result ? "ok" : LocalControlSession::code(result.error());
  }
  // Whether another holder could take the consent lock now.
  bool consentLockFree() const {
    const platform::UniqueFd lock(::open((control_ + "/remote-local-consent.lock").c_str(), O_RDWR | O_CLOEXEC));
    return lock && ::flock(lock.get(), LOCK_EX | LOCK_NB) == 0;
  }

  double seconds_ = 100;
  int invalidations_ = 0;
  std::unique_ptr<LocalControlManagement> management_;
};

TEST_F(LocalControlManagementTest, HoldsOneLeaseAtATimeAndEndsAStaleOne) {
  const auto first = begin();
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(RemoteBytes::uuid(first->id));
  EXPECT_EQ(first->scope, console_);
  EXPECT_EQ(invalidations_, 1);
  const auto second = begin();
  ASSERT_FALSE(second);
  EXPECT_EQ(LocalControlSession::code(second.error()), "busy");

  seconds_ += 9.9;
  EXPECT_EQ(codeOf(management_->pulse(first->id)), "ok");
  seconds_ += 10;
  const auto third = begin();
  ASSERT_TRUE(third) << "10 s after the last pulse the old lease is ended";
  EXPECT_EQ(codeOf(management_->pulse(first->id)), "forbidden") << "an ended lease";
  std::string upper = third->id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(codeOf(management_->pulse(upper)), "forbidden");

  seconds_ += 10;
  EXPECT_EQ(codeOf(management_->pulse(third->id)), "forbidden") << "stale: ended first";
  EXPECT_TRUE(consentLockFree());
}

TEST_F(LocalControlManagementTest, AClockWithoutAFiniteReadingLeavesNoLease) {
  seconds_ = std::numeric_limits<double>::quiet_NaN();
  const auto lease = begin();
  ASSERT_FALSE(lease);
  EXPECT_EQ(LocalControlSession::code(lease.error()), "unavailable");
  EXPECT_TRUE(consentLockFree());
  seconds_ = 5;
  EXPECT_TRUE(begin());
}

TEST_F(LocalControlManagementTest, PulsesCheckTheConsoleAndEndsDoNot) {
  const auto lease = begin();
  ASSERT_TRUE(lease);
  console_.state = RemoteConsoleScope::State::locked;
  const auto pulsed = management_->pulse(lease->id);
  ASSERT_FALSE(pulsed);
  EXPECT_EQ(pulsed.error(), RemoteFailure::authenticationRequired);
  EXPECT_EQ(codeOf(management_->end(lease->id)), "ok");
  EXPECT_TRUE(consentLockFree());
}

TEST_F(LocalControlManagementTest, AnEndedLeasesConsentSeesNoConsole) {
  const auto lease = begin();
  ASSERT_TRUE(lease);
  const auto consent = management_->require(lease->id, true);
  ASSERT_TRUE(consent);
  management_->close();
  management_->close();
  const auto same = (*consent)->requireSameConsole();
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error(), RemoteFailure::authenticationRequired);
}

TEST_F(LocalControlManagementTest, WithdrawsEveryApprovalWhileALeaseIsHeld) {
  approved();
  ASSERT_NE(answer(sessionRequest("list", sessionRequestID(2))).find("\"ok\":true"), std::string::npos);
  const auto lease = begin();
  ASSERT_TRUE(lease);
  EXPECT_EQ(answer(sessionRequest("list", sessionRequestID(3))), sessionErrorReply(sessionRequestID(3), "revoked"));
  const auto elsewhere = RemoteLocalConsent::start(control_, [this] { return console_; });
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error(), RemoteFailure::busy);
}

TEST_F(LocalControlManagementTest, ABeginCancelledWhileItWaitsLeavesNoLease) {
  // A GUI operation runs (its lock is a file lock, held the same way by
  // another process), so the lease waits for it.
  auto operation = RemoteLocalConsent::Operation::admit(control_);
  ASSERT_TRUE(operation);

  platform::TaskContext task;
  auto result = start(management_->begin(task));
  drain();
  advance(100ms);
  EXPECT_FALSE(*result) << "still waiting for the operation";
  task.cancellation.cancel();
  ASSERT_TRUE(spinUntil([&] { return result->has_value(); }));
  ASSERT_FALSE(**result);
  EXPECT_EQ((**result).error(), RemoteError(RemoteError::Cancelled{}));
  EXPECT_TRUE(consentLockFree());
  EXPECT_EQ(codeOf(management_->pulse(sessionRequestID(1))), "forbidden");
}

}  // namespace
}  // namespace tw
