#include "remote/permits/remote_lock.hpp"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "platform/mac/security/screen_lock.hpp"
#include "platform/runtime/clock/manual_clock.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/sim/input/sim_event_poster.hpp"
#include "platform/sim/security/sim_console.hpp"
#include "remote/permits/remote_native_console.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using State = RemoteConsoleScope::State;

// A simulated Mac whose screen lock is watched: `lockNow` is counted, and
// the console locks `delay` of clock time after it, as the waits step the clock.
class RemoteLockOnSimulatedMac : public ::testing::Test {
 protected:
  class CountedLock final : public platform::ScreenLock {
   public:
    explicit CountedLock(RemoteLockOnSimulatedMac& test) : test_(test) {}
    bool available() const override { return test_.framework_.available(); }
    void lockNow() const override {
      ++calls;
      test_.lockAt_ = test_.clock_.uptime() + test_.delay_;
    }
    mutable int calls = 0;

   private:
    RemoteLockOnSimulatedMac& test_;
  };

  void SetUp() override { ASSERT_EQ(sim({"mac", "init"}), 0); }

  std::string home() const { return dir_.path().toStdString(); }
  int sim(std::vector<std::string> words) const {
    words.insert(words.end(), {"--home", home(), "--quiet"});
    return platform::sim::runCommand(words).exit;
  }

  RemoteLock::Facilities facilities() {
    return {lock_, console_, clock_, [this](platform::Clock::Nanoseconds span) {
              clock_.advance(span);
              if (lockAt_ && clock_.uptime() >= *lockAt_) {
                lockAt_.reset();
                if (beforeLock_) beforeLock_();
                EXPECT_EQ(sim({"console", "lock"}), 0);
              }
            }};
  }
  Expected<RemoteJSON::Object, RemoteError> execute(const RemoteConsoleScope& scope) {
    return RemoteLock::execute(
        scope, [this]() -> Expected<void, RemoteError> { ++admissions_; return {}; }, facilities());
  }

  QTemporaryDir dir_;
  platform::sim::SimHome mac_{dir_.path().toStdString()};
  platform::sim::SimConsole console_{mac_};
  platform::sim::SimScreenLock framework_{mac_};
  platform::ManualClock clock_{std::chrono::seconds(1'800'000'000), 1000s};
  CountedLock lock_{*this};
  std::chrono::nanoseconds delay_ = 300ms;
  std::optional<std::chrono::nanoseconds> lockAt_;
  std::function<void()> beforeLock_;
  int admissions_ = 0;
};

TEST_F(RemoteLockOnSimulatedMac, SucceedsOnlyWhenTheAdmittedSessionIsSeenLockedInTime) {
  const std::tuple<const char*, std::chrono::milliseconds, std::function<void()>, std::string> cases[] = {
      {"confirmed after 1.9 s", 1900ms, {}, ""},
      {"confirmed after 2.1 s", 2100ms, {}, "indeterminate"},
      {"the epoch changes as it locks",
       300ms,
       [this] {
         ASSERT_EQ(sim({"console", "two-users", "on"}), 0);
         ASSERT_EQ(sim({"console", "two-users", "off"}), 0);
       },
       ""},
      {"another session takes the console", 300ms, [this] { ASSERT_EQ(sim({"console", "login-window"}), 0); },
       "indeterminate"},
  };
  for (const auto& [label, delay, beforeLock, code] : cases) {
    ASSERT_EQ(sim({"console", "unlock"}), 0);
    const RemoteConsoleScope scope = RemoteNativeConsole::current(console_);
    ASSERT_TRUE(scope.permitsGUI());
    delay_ = delay;
    beforeLock_ = beforeLock;
    const auto locked = execute(scope);
    EXPECT_EQ(locked ? "" : std::string(locked.error().code()), code) << label;
    if (locked) {
      EXPECT_EQ(RemoteJSON::Value(*locked).dump(), R"({"locked":true})");
    }
    lockAt_.reset();
  }
  EXPECT_EQ(lock_.calls, 4);
}

TEST_F(RemoteLockOnSimulatedMac, RefusesBeforeTheLockCall) {
  ASSERT_EQ(sim({"console", "lock"}), 0);
  const RemoteConsoleScope locked = RemoteNativeConsole::current(console_);
  EXPECT_EQ(execute(locked).error(), RemoteFailure::authenticationRequired);
  ASSERT_EQ(sim({"console", "unlock"}), 0);
  RemoteConsoleScope stale = RemoteNativeConsole::current(console_);
  stale.epoch += "x";
  EXPECT_EQ(execute(stale).error(), RemoteFailure::authenticationRequired);
  EXPECT_EQ(admissions_, 2);
  EXPECT_EQ(lock_.calls, 0);

  const auto refusal = RemoteLock::execute(
      RemoteNativeConsole::current(console_),
      []() -> Expected<void, RemoteError> { return Unexpected{RemoteError(RemoteFailure::forbidden)}; },
      facilities());
  EXPECT_EQ(refusal.error(), RemoteFailure::forbidden);

  ASSERT_EQ(sim({"mac", "set", "framework", "login", "false"}), 0);
  EXPECT_FALSE(RemoteLock::available(facilities()));
  EXPECT_EQ(execute(RemoteNativeConsole::current(console_)).error(), RemoteFailure::unsupported);
  EXPECT_EQ(admissions_, 2);
  EXPECT_EQ(lock_.calls, 0);
}

TEST_F(RemoteLockOnSimulatedMac, TheSimulatedLockShowsAfterItsConfirmationDelay) {
  ASSERT_TRUE(framework_.available());
  ASSERT_EQ(sim({"console", "lock-delay", "500"}), 0);
  framework_.lockNow();
  EXPECT_EQ(RemoteNativeConsole::current(console_).state, State::unlocked);
  ASSERT_EQ(sim({"clock", "advance", "500ms"}), 0);
  const RemoteConsoleScope after = RemoteNativeConsole::current(console_);
  EXPECT_EQ(after.state, State::locked);
  EXPECT_TRUE(after.confirmedLock);
  ASSERT_EQ(sim({"console", "unlock"}), 0);
  EXPECT_EQ(RemoteNativeConsole::current(console_).state, State::unlocked);
}

}  // namespace
}  // namespace tw
