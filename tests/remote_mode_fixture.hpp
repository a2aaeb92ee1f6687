#pragma once

// A remote child mode run in this process: the simulated Mac's keychain,
// the test relay answering "relay.example", a console and a person at this
// Mac of the test's own, the mode's two streams kept apart and the change
// notifications it posts, as the agent would see them.

#include <gtest/gtest.h>

#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mac/apps/alert.hpp"
#include "platform/mac/services/distributed_center.hpp"
#include "platform/runtime/processes/pipe.hpp"
#include "remote/permits/remote_local_consent.hpp"
#include "remote/protocol/remote_bytes.hpp"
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
    environment.currentConsole = [this] { return console_; };
    environment.beginConsent = RemoteLocalConsent::start;
    environment.showAlert = [this](const platform::Alert& alert, const platform::CancellationToken&) {
      return answerAlert(alert);
    };
    environment.center = &poster_;
    environment.bundleID = "com.vesk.Quorvane.background";
    environment.makeManagement = [this](RemoteConfiguration configuration) {
      return RemoteManagement::create(std::move(configuration), relay_->clientTls(), relay_->proxy(), clock_);
    };
    return environment;
  }

  // The person at this Mac: the alert recorded, `whileAlertOpen_` done,
  // then `answer_` pressed (none: it ends unanswered).
  platform::AlertResponse answerAlert(const platform::Alert& alert) {
    alerts_.push_back(alert);
    if (whileAlertOpen_) whileAlertOpen_();
    platform::AlertResponse response;
    response.button = answer_;
    return response;
  }

  // One run of `option` in `environment` with `body` on its standard
  // input, a real pipe; the two streams start empty.
  int runMode(std::string_view option, const std::string& body, RemoteModeEnvironment environment) {
    out_.clear();
    err_.clear();
    auto pipe = platform::makePipe();
    EXPECT_TRUE(pipe);
    EXPECT_EQ(::write(pipe->write.get(), body.data(), body.size()), static_cast<ssize_t>(body.size()));
    pipe->write.reset();
    environment.input = pipe->read.get();
    return finish(RemoteMacConfiguration::run(std::string(option), environment));
  }

  std::optional<RemoteConfiguration> stored() { return finish(store().load()).value(); }

  // The keychain's files as they are now.
  std::map<std::string, std::string> keychainFiles() const {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> files;
    const fs::path folder = fs::path(home()) / ".tarnwick-sim" / "keychain";
    if (!fs::exists(folder)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream file(entry.path(), std::ios::binary);
      files[entry.path().string()] = std::string(std::istreambuf_iterator<char>(file), {});
    }
    return files;
  }

  // The body a management request signed, as the relay saw it.
  static nlohmann::json signedBody(const TestRelay::Request& request) {
    const auto outer = nlohmann::json::parse(request.body);
    const auto bytes = RemoteBytes::decode(outer.at("body").get<std::string>()).value();
    return nlohmann::json::parse(std::string(bytes.begin(), bytes.end()));
  }

  // The change notifications delivered so far.
  size_t delivered() {
    drainMainThread();
    for (int round = 0; round < 5; ++round) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return posted_.size();
  }

  std::unique_ptr<TestRelay> relay_;
  RemoteConsoleScope console_{501, "9A1E4C7B-2D3F-4A5B-8C6D-7E8F9A0B1C2D", RemoteConsoleScope::State::unlocked,
                              "AAAAAQ.100007", 100007, false};
  std::optional<size_t> answer_ = 0;
  std::function<void()> whileAlertOpen_;
  std::vector<platform::Alert> alerts_;
  platform::DistributedCenter poster_{home() + "/bus", clock_};
  platform::DistributedCenter observer_{home() + "/bus", clock_};
  std::vector<platform::DistributedNotification> posted_;
  std::string out_;
  std::string err_;
};

}  // namespace tw::testing
