#include "monitors/monitor_readback_verification.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace tw {
namespace {

// A scripted read-back: each read answers the next reply, and the test sees
// how many reads and pauses were made.
struct Script {
  std::deque<Expected<double, MonitorError>> replies;
  int reads = 0;
  int pauses = 0;
  int cancelAfterReads = -1;

  Expected<double, MonitorError> verify(std::optional<double> expected) {
    return MonitorReadbackVerification::verify(
        expected,
        [this]() -> Expected<double, MonitorError> {
          ++reads;
          auto reply = replies.front();
          replies.pop_front();
          return reply;
        },
        [this] { ++pauses; }, [this] { return cancelAfterReads >= 0 && reads >= cancelAfterReads; });
  }
};

Expected<double, MonitorError> failed() { return Unexpected{QuorvaneError("모니터의 적용 결과를 확인할 수 없습니다.")}; }

TEST(MonitorReadbackVerificationTest, ConfirmsTheFirstMatchingRead) {
  Script any{{0.7}};
  EXPECT_EQ(*any.verify(std::nullopt), 0.7);
  EXPECT_EQ(any.pauses, 0);

  Script late{{failed(), failed(), 0.5000005}};
  EXPECT_EQ(*late.verify(0.5), 0.5000005);
  EXPECT_EQ(late.reads, 3);
  EXPECT_EQ(late.pauses, 2);
}

TEST(MonitorReadbackVerificationTest, FailsAfterThreeReadsWithWhatWasLastSeen) {
  Script differing{{0.4, 0.41, 0.42}};
  auto result = differing.verify(0.5);
  ASSERT_FALSE(result);
  EXPECT_EQ(*result.error().failure(),
            (MonitorControlFailure{"confirm", "모니터의 적용 결과가 달라 현재 값을 다시 읽습니다.", 0.5, 0.42, 3, false}));
  EXPECT_EQ(differing.pauses, 2);

  Script unreadable{{0.4, failed(), failed()}};
  result = unreadable.verify(0.5);
  ASSERT_FALSE(result);
  EXPECT_EQ(*result.error().failure(),
            (MonitorControlFailure{"confirm", "모니터의 적용 결과를 확인할 수 없습니다.", 0.5, 0.4, 3, false}));

  Script silent{{failed(), failed(), failed()}};
  result = silent.verify(std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().failure()->observed, std::nullopt);
  EXPECT_EQ(result.error().failure()->expected, std::nullopt);
}

TEST(MonitorReadbackVerificationTest, CancellationWins) {
  Script afterMatch{{0.5}};
  afterMatch.cancelAfterReads = 1;
  EXPECT_TRUE(afterMatch.verify(0.5).error().cancelled());

  Script before{{0.5}};
  before.cancelAfterReads = 0;
  EXPECT_TRUE(before.verify(0.5).error().cancelled());
  EXPECT_EQ(before.reads, 0);

  Script cancelledRead{{Unexpected{MonitorCancellation{}}, 0.5}};
  EXPECT_TRUE(cancelledRead.verify(0.5).error().cancelled());
  EXPECT_EQ(cancelledRead.reads, 1);
}

}  // namespace
}  // namespace tw
