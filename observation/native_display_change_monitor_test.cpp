#include "observation/native_display_change_monitor.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/runtime/clock/manual_clock.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"

namespace tw {
namespace {

using platform::DisplayChangeFlag::added;
using platform::DisplayChangeFlag::beginConfiguration;
using platform::DisplayChangeFlag::moved;
using platform::DisplayChangeFlag::removed;
using platform::DisplayChangeFlag::setMode;

// Stands in for the display system: remembers what was registered and lets
// the test call the callback as the platform thread would.
struct FakeDisplaySystem {
  platform::DisplayReconfigurationCallback callback = nullptr;
  std::vector<void*> registered;  // every user pointer offered, failed ones included
  std::vector<void*> unregistered;
  int32_t status = 0;

  NativeDisplayChangeMonitor::Registrar registrar() {
    return [this](platform::DisplayReconfigurationCallback cb, void* user) {
      callback = cb;
      registered.push_back(user);
      return status;
    };
  }
  NativeDisplayChangeMonitor::Registrar unregistrar() {
    return [this](platform::DisplayReconfigurationCallback, void* user) {
      unregistered.push_back(user);
      return 0;
    };
  }
  // Calls back from another thread, as the platform does.
  void reconfigure(std::vector<uint32_t> flags, void* user) {
    std::thread([&] {
      for (uint32_t f : flags) callback(7, f, user);
    }).join();
  }
};

class NativeDisplayChangeMonitorTest : public ::testing::Test {
 protected:
  NativeDisplayChangeMonitorTest() {
    monitor_.changed = [this](uint32_t flags) { delivered_.push_back(flags); };
  }

  // Everything queued for the main loop has run.
  void settle() { ASSERT_TRUE(testing::drainMainThread()); }

  testing::TestApplication app_;
  FakeDisplaySystem system_;
  platform::ManualClock clock_{std::chrono::seconds(0), std::chrono::seconds(100)};
  NativeDisplayChangeMonitor monitor_{system_.registrar(), system_.unregistrar(), clock_};
  std::vector<uint32_t> delivered_;
};

TEST_F(NativeDisplayChangeMonitorTest, ABurstIsDeliveredOnceWithTheUnionAndTheBeginCallbackNever) {
  ASSERT_TRUE(monitor_.start());
  ASSERT_TRUE(monitor_.start());  // already registered: no second registration
  ASSERT_EQ(system_.registered.size(), 1u);
  void* key = system_.registered[0];

  std::vector<uint32_t> burst;
  uint32_t all = 0;
  for (int bit = 1; bit <= 10; ++bit) {
    burst.push_back(1u << bit);
    all |= 1u << bit;
  }
  system_.reconfigure(burst, key);
  settle();
  EXPECT_EQ(delivered_, std::vector<uint32_t>{all});

  // A callback that opens a reconfiguration is dropped whole, whatever it carries.
  system_.reconfigure({beginConfiguration | added, beginConfiguration}, key);
  settle();
  system_.reconfigure({moved}, key);
  settle();
  EXPECT_EQ(delivered_, (std::vector<uint32_t>{all, moved}));
}

TEST_F(NativeDisplayChangeMonitorTest, AppKitNotificationsShortlyAfterADeliveryAreCovered) {
  EXPECT_FALSE(monitor_.coversAppKitNotification(100));  // not registered
  ASSERT_TRUE(monitor_.start());
  EXPECT_FALSE(monitor_.coversAppKitNotification(100));  // nothing delivered yet
  system_.reconfigure({setMode}, system_.registered[0]);
  settle();
  ASSERT_EQ(delivered_.size(), 1u);

  EXPECT_TRUE(monitor_.coversAppKitNotification());  // now, on the monitor's clock
  for (const auto& [now, covered] : std::vector<std::pair<double, bool>>{
           {100.0, true}, {100.4, true}, {100.5, false}, {101.0, false}, {99.9, false}}) {
    EXPECT_EQ(monitor_.coversAppKitNotification(now), covered) << now;
  }
  monitor_.close();
  EXPECT_FALSE(monitor_.coversAppKitNotification(100.1));
}

TEST_F(NativeDisplayChangeMonitorTest, NothingArrivesAfterCloseAndOldKeysFindNothing) {
  ASSERT_TRUE(monitor_.start());
  void* first = system_.registered[0];
  system_.reconfigure({added}, first);  // queued for the main loop...
  monitor_.close();                     // ...which runs only after the close
  settle();
  EXPECT_TRUE(delivered_.empty());
  EXPECT_EQ(system_.unregistered, std::vector<void*>{first});

  ASSERT_TRUE(monitor_.start());
  void* second = system_.registered[1];
  EXPECT_NE(second, first);
  system_.reconfigure({removed}, first);  // late, for the old registration
  system_.reconfigure({moved}, nullptr);
  settle();
  EXPECT_TRUE(delivered_.empty());
  system_.reconfigure({removed}, second);
  settle();
  EXPECT_EQ(delivered_, std::vector<uint32_t>{removed});
}

TEST_F(NativeDisplayChangeMonitorTest, AFailedRegistrationLeavesNothingAndTheNextStartTriesAnewKey) {
  system_.status = 1001;
  EXPECT_FALSE(monitor_.start());
  ASSERT_EQ(system_.registered.size(), 1u);
  system_.reconfigure({added}, system_.registered[0]);
  settle();
  EXPECT_TRUE(delivered_.empty());  // no registry entry was left for its key
  monitor_.close();                 // not registered: nothing to remove
  EXPECT_TRUE(system_.unregistered.empty());

  system_.status = 0;
  ASSERT_TRUE(monitor_.start());
  ASSERT_EQ(system_.registered.size(), 2u);
  EXPECT_NE(system_.registered[1], system_.registered[0]);
  system_.reconfigure({added}, system_.registered[1]);
  settle();
  EXPECT_EQ(delivered_, std::vector<uint32_t>{added});
}

TEST_F(NativeDisplayChangeMonitorTest, AQueuedDeliveryOutlivingItsMonitorDoesNothing) {
  std::vector<uint32_t> calls;
  auto monitor = std::make_unique<NativeDisplayChangeMonitor>(system_.registrar(), system_.unregistrar(), clock_);
  monitor->changed = [&](uint32_t flags) { calls.push_back(flags); };
  ASSERT_TRUE(monitor->start());
  void* key = system_.registered.back();
  system_.reconfigure({added}, key);
  monitor.reset();
  EXPECT_EQ(system_.unregistered, std::vector<void*>{key});
  settle();
  EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace tw
