#include "update/public_update_shutdown.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <atomic>
#include <thread>
#include <string>
#include <vector>

#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "update/public_update_work.hpp"

namespace tw {
namespace {

constexpr int32_t kPid = 4242;
constexpr uint64_t kLaunched = 1'800'000'000;

std::string status(const std::string& pid, const std::string& version) {
  return "{\"pid\":" + pid + ",\"version\":" + version + ",\"other\":[1,2]}";
}

struct Case {
  const char* name;
  std::string document;
  std::vector<pid_t> processes{kPid};
  AppUpdateGate::Owner owner{kPid, kLaunched + 1, 0, static_cast<uint32_t>(::geteuid())};
};

TEST(PublicUpdateShutdownTest, ReadyOnlyForTheExpectedBuildStartedSinceTheRelaunch) {
  const auto ready = [](const Case& row) {
    return PublicUpdateShutdown::ready(row.document, 42, kLaunched, row.processes,
                                       [&](int32_t pid) -> std::optional<AppUpdateGate::Owner> {
                                         if (pid != row.owner.pid) return std::nullopt;
                                         return row.owner;
                                       });
  };
  const Case accepted{"ready", status("4242", "\"42\"")};
  EXPECT_TRUE(ready(accepted));
  Case startedAtLaunch = accepted;
  startedAtLaunch.owner.started = kLaunched;
  EXPECT_TRUE(ready(startedAtLaunch));

  std::vector<Case> refused = {
      {"version as a number", status("4242", "42")},
      {"version with a leading zero", status("4242", "\"0042\"")},
      {"pid 1", status("1", "\"42\"")},
      {"pid 2^31", status("2147483648", "\"42\"")},
      {"pid as text", status("\"4242\"", "\"42\"")},
      {"pid fractional", status("4242.0", "\"42\"")},
      {"not listed", status("4242", "\"42\""), {7}},
      {"malformed", "{\"pid\":4242,\"version\":\"42\""},
      {"duplicate key", "{\"pid\":4242,\"pid\":4242,\"version\":\"42\"}"},
  };
  Case earlier = accepted;
  earlier.name = "started before the relaunch";
  earlier.owner.started = kLaunched - 1;
  refused.push_back(earlier);
  Case otherUser = accepted;
  otherUser.name = "another user";
  otherUser.owner.uid = ::geteuid() + 1;
  refused.push_back(otherUser);
  Case recordOfAnother = accepted;
  recordOfAnother.name = "the record of another process";
  recordOfAnother.owner.pid = 77;
  refused.push_back(recordOfAnother);
  for (const Case& row : refused) EXPECT_FALSE(ready(row)) << row.name;
}

TEST(PublicUpdateShutdownTest, PrepareRunsItsStepsInOrderAndStopsAtTheFirstFailure) {
  std::vector<std::string> ran;
  const auto step = [&](std::string name, bool passes) -> PublicUpdateShutdown::Step {
    return [&ran, name, passes]() -> PublicUpdateResult<void> {
      ran.push_back(name);
      if (!passes) return publicUpdateFailure(PublicUpdateError::installation);
      return {};
    };
  };
  EXPECT_TRUE(PublicUpdateShutdown::prepare(step("mark", true), step("quit", true), step("drain", true)));
  EXPECT_EQ(ran, (std::vector<std::string>{"mark", "quit", "drain"}));
  ran.clear();
  EXPECT_FALSE(PublicUpdateShutdown::prepare(step("mark", true), step("quit", false), step("drain", true)));
  EXPECT_EQ(ran, (std::vector<std::string>{"mark", "quit"}));
}

class PublicUpdateWorkTest : public testing::EventLoopTest {
 protected:
  using Work = std::function<PublicUpdateResult<bool>()>;
  static PublicUpdateResult<bool> awaited(platform::CancellationToken token, Work work) {
    const auto result = start(PublicUpdateWork::run<bool>(std::move(token), std::move(work)));
    EXPECT_TRUE(testing::spinUntil([&] { return result->has_value(); }));
    return result->value();
  }
};

TEST_F(PublicUpdateWorkTest, RunsOffTheCallersThreadAndHonoursCancellation) {
  platform::CancellationToken token;
  const auto caller = std::this_thread::get_id();
  const auto offThread = awaited(token, [caller] { return PublicUpdateResult<bool>(std::this_thread::get_id() != caller); });
  ASSERT_TRUE(offThread);
  EXPECT_TRUE(*offThread);

  // Stopped while the work runs: the work still ends, and the stop wins.
  std::atomic<bool> ran = false;
  const Work cancelling = [&] {
    ran = true;
    QMetaObject::invokeMethod(QCoreApplication::instance(), [token] { token.cancel(); });
    return PublicUpdateResult<bool>(true);
  };
  const auto stopped = awaited(token, cancelling);
  EXPECT_TRUE(ran);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), PublicUpdateFailure(UpdateTaskCancelled{}));

  ran = false;
  EXPECT_FALSE(awaited(token, cancelling));
  EXPECT_FALSE(ran);  // stopped before: never started
}

}  // namespace
}  // namespace tw
