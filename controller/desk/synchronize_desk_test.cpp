#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "controller/model/quorvane_model.hpp"
#include "controller/model/testing_model.hpp"
#include "platform/runtime/tasks/clock_sleep.hpp"

namespace tw::testing {
namespace {

using namespace std::chrono_literals;

// The shared-desk read takes a second of the test's clock, so that callers
// can come while it runs; each read counts and may fail.
class SynchronizeDesk : public ModelTest {
 protected:
  QuorvaneModel& model() {
    auto given = environment();
    given.services.readSharedDesk = [this](QuorvaneModel&,
                                           ControlContext) -> QCoro::Task<Expected<void, ModelError>> {
      ++reads_;
      co_await platform::ClockSleep::forDuration(clock_, 1s);
      if (failure_) co_return Unexpected{ModelError(QuorvaneError(*failure_))};
      co_return Expected<void, ModelError>{};
    };
    return make(false, std::string("coordinator.local"), std::move(given));
  }

  static QCoro::Task<std::optional<std::string>> failureOf(QuorvaneModel& model) {
    const ControlContext context;
    const auto outcome = co_await model.synchronizeDesk(context);
    if (outcome) co_return std::nullopt;
    co_return outcome.error().errorDescription();
  }

  int reads_ = 0;
  std::optional<std::string> failure_;
};

TEST_F(SynchronizeDesk, CallersWhileAReadRunsShareItsOutcome) {
  for (const std::optional<std::string>& failure : {std::optional<std::string>(), std::optional<std::string>("F")}) {
    SCOPED_TRACE(failure.value_or("success"));
    reads_ = 0;
    failure_ = failure;
    auto& m = model();
    auto first = start(failureOf(m));
    auto second = start(failureOf(m));
    EXPECT_TRUE(m.deskSynchronization);
    ASSERT_TRUE(finish(first, 100ms));
    ASSERT_TRUE(finish(second, 100ms));
    EXPECT_EQ(reads_, 1);
    EXPECT_EQ(**first, failure);
    EXPECT_EQ(**second, failure);
    EXPECT_FALSE(m.deskSynchronization);

    // Once it has ended, the next caller reads again.
    auto third = start(failureOf(m));
    ASSERT_TRUE(finish(third, 100ms));
    EXPECT_EQ(reads_, 2);
    EXPECT_FALSE(m.deskSynchronization);
  }
}

}  // namespace
}  // namespace tw::testing
