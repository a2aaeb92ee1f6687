// The common perform flow's last liveness check: an answer that came in time
// but whose bound ends while the result is built is not handed on.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <atomic>
#include <thread>

#include "intents/intent_registry.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "tests/automation_endpoint.hpp"
#include "tests/intent_host_fixture.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;

// The flow reads the clock on this thread once to start the budget, once
// after the call and once more after building the result.
class IntentPerform : public testing::EventLoopTest {};

TEST_F(IntentPerform, BoundThatEndsWhileTheResultIsBuiltFailsTheRun) {
  QTemporaryDir home;
  testing::ScopedHome scoped(home.path().toStdString());
  const IntentRegistry registry = IntentRegistry::shipped();
  struct Row {
    const char* type;
    const char* tool;
    const char* code;
  };
  for (const Row& row : {Row{"RemoteMacStatusIntent", "twk_status", "expired"},
                         Row{"RemoteMacLockIntent", "twk_lock", "indeterminate"}}) {
    for (const int jumpAt : {3, 4}) {
      const testing::JumpAtReadClock clock(jumpAt);
      testing::AutomationEndpoint endpoint(home.path().toStdString());
      endpoint.script(row.tool, endpoint.result({{"done", true}}));
      const IntentContext context{clock, platform::CancellationToken()};
      auto outcome = start(registry.intent(row.type)->perform({}, context));
      ASSERT_TRUE(testing::spinUntil([&] { return outcome->has_value(); }));
      ASSERT_EQ(endpoint.requests().size(), 1u);
      if (jumpAt == 3) {
        ASSERT_FALSE(**outcome) << row.type;
        EXPECT_EQ((*outcome)->error().code, row.code) << row.type;
      } else {
        // The same run with the clock standing still to its end.
        ASSERT_TRUE(**outcome) << row.type << ": " << (*outcome)->error().code;
        EXPECT_EQ((**outcome)->text, "{\"done\":true}");
      }
    }
  }
}

}  // namespace
}  // namespace tw
