#include "remote/host/remote_execution_context.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/runtime/tasks/testing_event_loop.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using Result = Expected<void, RemoteError>;

// An authority question that counts its calls and may do something (move the
// clock) before it answers.
struct Question {
  bool answer = true;
  int calls = 0;
  std::function<void()> during;

  RemoteExecutionContext::Authority function() {
    return [this]() -> QCoro::Task<bool> {
      ++calls;
      if (during) during();
      co_return answer;
    };
  }
};

// A result check that counts its runs and gives a set result.
struct RecordingCheck {
  Result result;
  int runs = 0;

  RemoteResultAuthorization::Check function() {
    return [this]() -> QCoro::Task<Result> {
      ++runs;
      co_return result;
    };
  }
};

class RemoteExecutionContextTest : public testing::EventLoopTest {
 protected:
  static constexpr int64_t kNow = 1'700'000'000;

  void SetUp() override {
    EventLoopTest::SetUp();
    clock_.setWall(std::chrono::seconds(kNow) + 400ms);
    clock_.advance(100s);  // uptime 100 s
    clock_.setWall(std::chrono::seconds(kNow) + 400ms);
  }

  RemoteExecutionContext context() {
    RemoteExecutionContext made;
    made.peer = "peer";
    made.expiresAt = kNow + 10;
    made.stillAuthorized = still_.function();
    made.authorizationID = "1:0:host:peer";
    made.clock = &clock_;
    return made;
  }

  template <class T>
  T run(QCoro::Task<T> task) {
    auto result = start(std::move(task));
    drain();
    EXPECT_TRUE(result->has_value());
    return std::move(**result);
  }

  Question still_;
};

TEST_F(RemoteExecutionContextTest, RequireCurrentChecksAuthorityAndBothDeadlines) {
  struct Row {
    const char* name;
    std::function<void(RemoteExecutionContext&, Question& additional, platform::TaskContext&)> arrange;
    std::optional<RemoteFailure> failure;
    int stillCalls;
  };
  const Row rows[] = {
      {"in force", [](auto&, auto&, auto&) {}, std::nullopt, 1},
      {"expires this second", [](auto& c, auto&, auto&) { c.expiresAt = kNow; }, RemoteFailure::expired, 0},
      {"expires next second", [](auto& c, auto&, auto&) { c.expiresAt = kNow + 1; }, std::nullopt, 1},
      {"uptime deadline passed", [](auto& c, auto&, auto&) { c.monotonicDeadline = 99.5; }, RemoteFailure::expired,
       0},
      {"uptime deadline ahead", [](auto& c, auto&, auto&) { c.monotonicDeadline = 100.5; }, std::nullopt, 1},
      {"additional says no",
       [](auto& c, auto& additional, auto&) {
         additional.answer = false;
         c.additionalAuthority = additional.function();
       },
       RemoteFailure::forbidden, 0},
      {"additional says yes", [](auto& c, auto& additional, auto&) { c.additionalAuthority = additional.function(); },
       std::nullopt, 1},
      {"cancelled", [](auto&, auto&, auto& task) { task.cancellation.cancel(); }, RemoteFailure::expired, 0},
      {"no authority question", [](auto& c, auto&, auto&) { c.stillAuthorized = nullptr; }, RemoteFailure::expired,
       0},
  };
  for (const auto& row : rows) {
    still_ = Question{};
    Question additional;
    platform::TaskContext task;
    auto made = context();
    row.arrange(made, additional, task);
    const Result result = run(made.requireCurrent(task));
    if (row.failure) {
      ASSERT_FALSE(result.hasValue()) << row.name;
      EXPECT_EQ(result.error(), *row.failure) << row.name;
    } else {
      EXPECT_TRUE(result.hasValue()) << row.name << ": " << result.error();
    }
    EXPECT_EQ(still_.calls, row.stillCalls) << row.name;
  }
}

TEST_F(RemoteExecutionContextTest, ADeadlineThatPassesWhileAnAnswerIsPendingFailsAYes) {
  still_.during = [this] { clock_.setWall(std::chrono::seconds(kNow + 10)); };
  Result result = run(context().requireCurrent({}));
  ASSERT_FALSE(result.hasValue());
  EXPECT_EQ(result.error(), RemoteFailure::expired);
  EXPECT_EQ(still_.calls, 1);

  // The same for the uptime bound, and for a cancellation meanwhile.
  clock_.setWall(std::chrono::seconds(kNow));
  auto bounded = context();
  bounded.monotonicDeadline = 101;
  still_.during = [this] { clock_.advance(1s); };
  result = run(bounded.requireCurrent({}));
  ASSERT_FALSE(result.hasValue());
  EXPECT_EQ(result.error(), RemoteFailure::expired);

  platform::TaskContext task;
  still_.during = [&] { task.cancellation.cancel(); };
  result = run(context().requireCurrent(task));
  ASSERT_FALSE(result.hasValue());
  EXPECT_EQ(result.error(), RemoteFailure::expired);
}

TEST_F(RemoteExecutionContextTest, StillAuthorizedSayingNoExpires) {
  still_.answer = false;
  const Result result = run(context().requireCurrent({}));
  ASSERT_FALSE(result.hasValue());
  EXPECT_EQ(result.error(), RemoteFailure::expired);
}

TEST_F(RemoteExecutionContextTest, RequireOutboundStopsAtTheFirstFailingCheck) {
  RecordingCheck first{Unexpected{RemoteFailure::conflict}};
  RecordingCheck second;
  const auto made = context();
  made.resultAuthorization->add(first.function());
  made.resultAuthorization->add(second.function());

  const Result result = run(made.requireOutbound({}));
  ASSERT_FALSE(result.hasValue());
  EXPECT_EQ(result.error(), RemoteFailure::conflict);
  EXPECT_EQ(first.runs, 1);
  EXPECT_EQ(second.runs, 0);
  EXPECT_EQ(still_.calls, 1);  // only the check before the result checks ran
}

TEST_F(RemoteExecutionContextTest, ResultChecksStayRegisteredAndRunAround) {
  RecordingCheck check;
  const auto made = context();
  made.resultAuthorization->add(check.function());
  EXPECT_TRUE(run(made.requireOutbound({})).hasValue());
  EXPECT_TRUE(run(made.requireOutbound({})).hasValue());
  EXPECT_EQ(check.runs, 2);
  EXPECT_EQ(still_.calls, 4);  // before and after the checks, each time

  // A failing requireCurrent ends it before any result check runs.
  still_.answer = false;
  const Result refused = run(made.requireOutbound({}));
  ASSERT_FALSE(refused.hasValue());
  EXPECT_EQ(refused.error(), RemoteFailure::expired);
  EXPECT_EQ(check.runs, 2);
}

TEST_F(RemoteExecutionContextTest, ValidationCopySharesAllButTheResultChecks) {
  Question additional;
  auto made = context();
  made.additionalAuthority = additional.function();
  const auto copy = made.validationCopy();

  RecordingCheck onCopy{Unexpected{RemoteFailure::forbidden}};
  copy.resultAuthorization->add(onCopy.function());
  EXPECT_TRUE(run(made.requireOutbound({})).hasValue());
  EXPECT_EQ(onCopy.runs, 0);
  EXPECT_FALSE(run(copy.requireOutbound({})).hasValue());
  EXPECT_EQ(onCopy.runs, 1);

  copy.completion->helperRecorded();
  EXPECT_TRUE(made.completion->hasHelperRecord());

  additional.answer = false;
  const Result result = run(copy.requireCurrent({}));
  ASSERT_FALSE(result.hasValue());
  EXPECT_EQ(result.error(), RemoteFailure::forbidden);

  // A plain copy shares the result checks too.
  const RemoteExecutionContext plain = made;
  EXPECT_EQ(plain.resultAuthorization, made.resultAuthorization);
}

}  // namespace
}  // namespace tw
