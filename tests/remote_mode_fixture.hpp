#pragma once

// A remote child mode run in this process: the simulated Mac's keychain,
// the test relay answering "relay.example", the mode's two streams kept
// apart and the change notifications it posts, as the agent would see them.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/distributed_center.hpp"
#include "remote/store/testing_remote_keychain.hpp"
#include "remote_modes/remote_mac_configuration.hpp"
#include "tests/test_relay.hpp"

namespace tw::testing {

class RemoteModeFixture : public KeychainStoreTest {
 public:
  static constexpr int64_t kModeNow = 1'800'000'000;

 protected:
  void SetUp() override {
    KeychainStoreTest::SetUp();
    relay_ = std::make_unique<TestRelay>();
    clock_.setWall(std::chrono::seconds(kModeNow));
    ASSERT_TRUE(observer_.observe(std::string(RemoteMacConfiguration::changed),
                                  [this](const platform::DistributedNotification& note) { posted_.push_back(note); }));
  }

  // What every mode reaches here; a mode's own parts are added by its test.
  RemoteModeEnvironment modeEnvironment() {
    RemoteModeEnvironment environment;
    environment.writeOutput = [this](std::string_view bytes) { out_ += bytes; };
    environment.writeError = [this](std::string_view bytes) { err_ += bytes; };
    environment.clock = &clock_;
    environment.directory = directory();
    environment.makeStore = [this] { return store(); };
    environment.center = &poster_;
    environment.bundleID = "com.vesk.Quorvane.background";
    environment.makeManagement = [this](RemoteConfiguration configuration) {
      return RemoteManagement::create(std::move(configuration), relay_->clientTls(), relay_->proxy(), clock_);
    };
    return environment;
  }

  // The change notifications delivered so far.
  size_t delivered() {
    drainMainThread();
    for (int round = 0; round < 5; ++round) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return posted_.size();
  }

  std::unique_ptr<TestRelay> relay_;
  platform::DistributedCenter poster_{home() + "/bus", clock_};
  platform::DistributedCenter observer_{home() + "/bus", clock_};
  std::vector<platform::DistributedNotification> posted_;
  std::string out_;
  std::string err_;
};

}  // namespace tw::testing
