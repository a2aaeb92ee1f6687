#pragma once

// Test code only: a keychain store over a simulated Mac in a temporary home,
// with a clock that moves only when the store's lock wait sleeps.

#include <QTemporaryDir>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <string>

#include "platform/runtime/clock/manual_clock.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/sim/security/sim_keychain.hpp"
#include "platform/sim/state/jsonl_log.hpp"
#include "remote/protocol/testing_remote_identities.hpp"
#include "remote/relay/testing_remote_configuration.hpp"
#include "remote/relay/testing_remote_deployment.hpp"
#include "remote/store/remote_keychain.hpp"

namespace tw::testing {

// The record a controller may be merged into: identity (5, 6), enabled, a
// live host credential, one pin of identity (7, 8).
inline RemoteConfiguration mergeableRecord() {
  auto record = configurationOf(5, 6);
  record.enabled = true;
  record.hostCredential = hostCredentialOf(3, 4'000'000'000);
  record.pins.push_back(pinOf(identityOf(7, 8), {RemoteCapability::statusRead}));
  return record;
}

// Holds detached work at a hook until the test lets it go: the hook calls
// `hold`, the test waits for `reached`, acts, then calls `release`.
struct HeldDetachedWork {
  static inline std::mutex lock;
  static inline std::condition_variable changed;
  static inline bool reachedFlag = false;
  static inline bool releasedFlag = false;

  // Before the hook is set: a new hold.
  static void reset() {
    std::lock_guard guard(lock);
    reachedFlag = false;
    releasedFlag = false;
  }
  static void hold() {
    std::unique_lock guard(lock);
    reachedFlag = true;
    changed.notify_all();
    changed.wait(guard, [] { return releasedFlag; });
  }
  static bool reached() {
    std::lock_guard guard(lock);
    return reachedFlag;
  }
  static void release() {
    {
      std::lock_guard guard(lock);
      releasedFlag = true;
    }
    changed.notify_all();
  }
};

inline constexpr char kKeychainService[] = "com.vesk.Quorvane.remote-host";
inline constexpr char kKeychainGroup[] = "K7W2P9X4QZ.com.vesk.Quorvane";

class KeychainStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = applicationForTest();
    ASSERT_EQ(platform::sim::runCommand({"mac", "init", "--quiet", "--home", home()}).exit, 0);
  }

  std::string home() const { return home_.path().toStdString(); }
  std::string directory() const { return home() + "/data/remote-host/com.vesk.Quorvane"; }
  std::string authorityPath() const { return directory() + "/remote-authority-v1.production"; }
  platform::sim::SimHome simHome() const { return platform::sim::SimHome(home()); }
  platform::sim::CommandResult sim(std::vector<std::string> words) const {
    words.insert(words.end(), {"--home", home()});
    return platform::sim::runCommand(words);
  }
  size_t keychainCalls() const {
    const auto records = platform::sim::readRecords(simHome(), "keychain-log.jsonl");
    return records ? records->size() : 0;
  }

  // A lock wait whose every sleep moves the manual clock instead of waiting.
  RemoteKeychain::LockWait steppedWait() {
    return {&clock_, [this](std::chrono::nanoseconds step) { clock_.advance(step); }};
  }
  RemoteKeychain store(std::string accessGroup = kKeychainGroup) {
    return RemoteKeychain(kKeychainService, std::move(accessGroup), directory(), keychain_, steppedWait());
  }

 public:
  // Runs a store operation (or any task) to its end on the main loop.
  template <class T>
  static T finish(QCoro::Task<T> task) {
    auto result = std::make_shared<std::optional<T>>();
    [](QCoro::Task<T> running, std::shared_ptr<std::optional<T>> into) -> QCoro::Task<> {
      into->emplace(co_await running);
    }(std::move(task), result);
    EXPECT_TRUE(spinUntil([&] { return result->has_value(); }));
    return std::move(**result);
  }

 protected:
  std::unique_ptr<QCoreApplication> app_;
  QTemporaryDir home_;
  ScopedRemoteDeployment deployment_{std::string("https://relay.example")};
  platform::sim::SimKeychain keychain_{platform::sim::SimHome(home_.path().toStdString())};
  platform::ManualClock clock_;
};

}  // namespace tw::testing
