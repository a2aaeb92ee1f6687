#include "links/app_controller_lease.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/runtime/clock/manual_clock.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using Controller = AppControllerLease::Controller;

constexpr char kBusy[] = "사용 중인 앱의 작업이 끝난 뒤 다시 실행해 주세요.";

// A data directory, a clock that moves only when the lease sleeps, and a
// record of the quit requests it sends.
class AppControllerLeaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tw-lease-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  Expected<AppControllerLease, QuorvaneError> acquire(std::vector<Controller> running, bool allowSwitch = true) {
    return AppControllerLease::acquire(
        folder_, allowSwitch, 20, [running] { return running; },
        [this](const Controller& controller) {
          quits_.push_back({controller.pid, clock_.uptime()});
        },
        clock_,
        [this](std::chrono::nanoseconds span) {
          sleeps_++;
          clock_.advance(span);
        });
  }

  // The lock held through another open file, as another process would.
  platform::LockFile holdLock() const {
    return std::move(platform::LockFile::acquire(lockPath(), platform::LockMode::exclusive).value());
  }
  std::string lockPath() const { return folder_ + "/controller.lock"; }

  static std::string errorOf(const Expected<AppControllerLease, QuorvaneError>& lease) {
    return lease ? "(taken)" : lease.error().message;
  }

  std::string folder_;
  platform::ManualClock clock_;
  std::vector<std::pair<pid_t, std::chrono::nanoseconds>> quits_;
  int sleeps_ = 0;
};

TEST_F(AppControllerLeaseTest, FreeLockWithoutControllersIsTakenAtOnceAndHeldWhileTheLeaseLives) {
  {
    const auto lease = acquire({});
    ASSERT_TRUE(lease) << lease.error().message;
    EXPECT_EQ(sleeps_, 0);
    EXPECT_FALSE(platform::LockFile::acquire(lockPath(), platform::LockMode::exclusive, platform::LockWait::tryOnce));
  }
  EXPECT_TRUE(platform::LockFile::acquire(lockPath(), platform::LockMode::exclusive, platform::LockWait::tryOnce));
}

TEST_F(AppControllerLeaseTest, WithoutSwitchingFailsAtOnceAndAsksNobody) {
  {
    const auto held = holdLock();
    EXPECT_EQ(errorOf(acquire({{.pid = 41, .bundleID = "com.vesk.Quorvane", .leaseAware = true}}, false)), kBusy);
  }
  EXPECT_EQ(errorOf(acquire({{.pid = 42, .bundleID = "com.vesk.Quorvane"}}, false)), kBusy);
  EXPECT_TRUE(quits_.empty());
  EXPECT_EQ(sleeps_, 0);
}

TEST_F(AppControllerLeaseTest, LeaseAwareHolderStillLaunchingIsWaitedForButNeverAsked) {
  const auto held = holdLock();
  const Controller launching{
      .pid = 43, .bundleID = "com.vesk.Quorvane", .leaseAware = true, .finishedLaunching = false};
  EXPECT_EQ(errorOf(acquire({launching})), kBusy);
  EXPECT_TRUE(quits_.empty());
  EXPECT_GE(clock_.uptime(), 20s);
  EXPECT_LT(clock_.uptime(), 20s + 100ms);
}

TEST_F(AppControllerLeaseTest, BlockerIsAskedToQuitEveryHalfSecondUntilTheDeadline) {
  EXPECT_EQ(errorOf(acquire({{.pid = 44, .bundleID = "com.vesk.Quorvane.background"}})), kBusy);
  EXPECT_GE(quits_.size(), 39u);
  EXPECT_LE(quits_.size(), 41u);
  for (size_t i = 1; i < quits_.size(); ++i) EXPECT_GE(quits_[i].second - quits_[i - 1].second, 500ms) << i;
}

TEST_F(AppControllerLeaseTest, RefusesALockFileThatIsNotItsOwnPlainFile) {
  ::close(::open((folder_ + "/other").c_str(), O_CREAT | O_WRONLY, 0600));
  std::filesystem::create_hard_link(folder_ + "/other", lockPath());
  EXPECT_EQ(errorOf(acquire({})), "앱 실행 잠금 파일을 확인하지 못했습니다.");

  std::filesystem::remove(lockPath());
  std::filesystem::create_symlink(folder_ + "/other", lockPath());
  EXPECT_EQ(errorOf(acquire({})), "앱 실행 상태를 확인하지 못했습니다.");
}

}  // namespace
}  // namespace tw
