#include "remote_modes/remote_mac_configuration.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/mac/services/distributed_center.hpp"
#include "platform/runtime/processes/pipe.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "remote/store/testing_remote_keychain.hpp"
#include "remote_modes/remote_mode_frame.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = RemoteMacConfiguration::Recognition::Kind;

AppBundle bundleWith(bool background) {
  AppBundle bundle;
  bundle.info = {{"CFBundleIdentifier", std::string("com.vesk.Quorvane.background")}};
  if (background) bundle.info["QuorvaneBackgroundController"] = true;
  return bundle;
}

TEST(RemoteMacConfigurationRecognition, EveryRemoteArgumentClaimsTheProcessButOnlyALoneOptionRunsIt) {
  const auto agent = bundleWith(true);
  const auto settings = bundleWith(false);
  const struct {
    std::vector<std::string> arguments;
    const AppBundle* bundle;
    RemoteMacConfiguration::Recognition expected;
  } cases[] = {
      {{"agent"}, &agent, {}},
      {{"agent", "--quit"}, &agent, {}},
      {{"agent", "--remote-pair"}, &agent, {Kind::mode, "--remote-pair"}},
      {{"agent", "--remote-disable"}, &agent, {Kind::mode, "--remote-disable"}},
      {{"agent", "--remote-revoke"}, &agent, {Kind::mode, "--remote-revoke"}},
      {{"agent", "--remote-reset"}, &agent, {Kind::mode, "--remote-reset"}},
      {{"agent", "--remote-local-status"}, &agent, {Kind::mode, "--remote-local-status"}},
      {{"agent", "--remote-pair", "x"}, &agent, {Kind::refused, ""}},
      {{"agent", "x", "--remote-pair"}, &agent, {Kind::refused, ""}},
      {{"agent", "--remote-reset", "--remote-revoke"}, &agent, {Kind::refused, ""}},
      {{"agent", "--remote-unknown"}, &agent, {Kind::refused, ""}},
      {{"agent", "--remote"}, &agent, {Kind::refused, ""}},
      {{"agent", "--remote-agent-config"}, &agent, {Kind::refused, ""}},
      // The option must be the argument after the program's path.
      {{"--remote-pair", "x"}, &agent, {Kind::refused, ""}},
      {{"app", "--remote-local-status"}, &settings, {Kind::refused, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    EXPECT_EQ(RemoteMacConfiguration::recognize(c.arguments, *c.bundle), c.expected);
  }
  EXPECT_FALSE(RemoteMacConfiguration::handle({"agent", "--quit"}, agent));
}

// A clock whose uptime moves only when the test moves it, and which counts
// how often it was read, so the test knows the waiter is in its loop.
class SteppedUptime final : public platform::Clock {
 public:
  Nanoseconds wallNow() const override { return uptime(); }
  Nanoseconds uptime() const override {
    ++reads_;
    return Nanoseconds(uptime_.load());
  }
  Nanoseconds continuous() const override { return uptime(); }
  void advance(Nanoseconds step) { uptime_ += step.count(); }
  int reads() const { return reads_.load(); }

 private:
  std::atomic<int64_t> uptime_{1'000'000'000};
  mutable std::atomic<int> reads_{0};
};

TEST(RemoteMacConfigurationHandshake, OneByteOneWithinFifteenSecondsOfUptime) {
  const struct {
    const char* name;
    std::chrono::nanoseconds before;  // uptime that passes before the parent acts
    std::optional<uint8_t> byte;      // none: the parent closes its end
    bool keepOpen;                    // the parent neither writes nor closes
    std::optional<RemoteFailure> expected;
  } cases[] = {
      {"0x01 at once", 0s, uint8_t{0x01}, false, std::nullopt},
      {"0x01 after 14.9 s", 14'900ms, uint8_t{0x01}, false, std::nullopt},
      {"another byte", 0s, uint8_t{0x02}, false, RemoteFailure::forbidden},
      {"closed at once", 0s, std::nullopt, false, RemoteFailure::offline},
      {"nothing for 15 s", 15s, std::nullopt, true, RemoteFailure::offline},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pipe = platform::makePipe();
    ASSERT_TRUE(pipe);
    SteppedUptime clock;
    auto waiting = std::async(std::launch::async, [&] {
      return RemoteMacConfiguration::waitForParent(pipe->read.get(), clock);
    });
    // Once the waiter has read the clock twice it has taken its start and
    // entered its loop.
    while (clock.reads() < 2) std::this_thread::yield();
    clock.advance(c.before);
    if (c.byte) {
      ASSERT_EQ(::write(pipe->write.get(), &*c.byte, 1), 1);
    } else if (!c.keepOpen) {
      pipe->write.reset();
    }
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    const auto result = waiting.get();
    if (c.expected) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), *c.expected);
    } else {
      EXPECT_TRUE(result) << result.error();
    }
  }
}

TEST(RemoteMacConfigurationRequest, ReadsToTheEndAndNoFurtherThanTheLimit) {
  for (const size_t size : {size_t{0}, size_t{16'384}, size_t{16'385}, size_t{40'000}}) {
    SCOPED_TRACE(size);
    auto pipe = platform::makePipe();
    ASSERT_TRUE(pipe);
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
    auto writing = std::async(std::launch::async, [&] {
      (void)::write(pipe->write.get(), bytes.data(), bytes.size());
      pipe->write.reset();
    });
    const auto request = RemoteMacConfiguration::readRequest(pipe->read.get());
    writing.wait();  // every size fits the pipe: the writer never waits for the reader
    if (size <= 16'384) {
      ASSERT_TRUE(request) << request.error();
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(request->data()), request->size()), bytes);
    } else {
      ASSERT_FALSE(request);
      EXPECT_EQ(request.error(), RemoteFailure::limited);
    }
  }

  // A descriptor that cannot be read.
  auto pipe = platform::makePipe();
  ASSERT_TRUE(pipe);
  const auto unreadable = RemoteMacConfiguration::readRequest(pipe->write.get());
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), RemoteFailure::protocolError);
}

// The modes in this process, over a simulated Mac's keychain, with the
// streams, the console and the bus the test's own.
class RemoteMacConfigurationModes : public KeychainStoreTest {
 protected:
  void SetUp() override {
    KeychainStoreTest::SetUp();
    ASSERT_TRUE(observer_.observe(std::string(RemoteMacConfiguration::changed),
                                  [this](const platform::DistributedNotification& note) { posted_.push_back(note); }));
  }

  RemoteModeEnvironment environment() {
    RemoteModeEnvironment environment;
    environment.input = -1;
    environment.writeOutput = [this](std::string_view bytes) { out_ += bytes; };
    environment.writeError = [this](std::string_view bytes) { err_ += bytes; };
    environment.clock = &clock_;
    environment.directory = directory();
    environment.makeStore = [this] { return store(); };
    environment.currentConsole = [this] { return console_; };
    environment.beginConsent = RemoteLocalConsent::start;
    environment.center = &poster_;
    environment.bundleID = "com.vesk.Quorvane.background";
    environment.readRecovery = [] { return RemoteAgentModeRecovery{}; };
    environment.screenCaptureAllowed = [] { return false; };
    return environment;
  }

  int run(std::string_view option, const RemoteModeEnvironment& environment) {
    return finish(RemoteMacConfiguration::run(std::string(option), environment));
  }

  // Whether this process can take the lock file `name` of the remote folder
  // now, as another process would.
  bool lockable(std::string_view name) const {
    const platform::UniqueFd fd(::open((fs::path(directory()) / name).c_str(), O_RDWR | O_CLOEXEC));
    return fd.get() >= 0 && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
  }

  // Every notification posted so far, once the bus has delivered them.
  size_t delivered() {
    drainMainThread();
    for (int round = 0; round < 5; ++round) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return posted_.size();
  }

  std::string bus() const { return home() + "/bus"; }

  RemoteConsoleScope console_{501, "9A1E4C7B-2D3F-4A5B-8C6D-7E8F9A0B1C2D", RemoteConsoleScope::State::unlocked,
                              "AAAAAQ.100007", 100007, false};
  platform::DistributedCenter poster_{bus(), clock_};
  platform::DistributedCenter observer_{bus(), clock_};
  std::vector<platform::DistributedNotification> posted_;
  std::string out_;
  std::string err_;
};

TEST_F(RemoteMacConfigurationModes, APairingThatFailsAfterItsConsentBeganFinishesItAndSaysSo) {
  const auto failsWith = [&](const std::string& code) {
    err_.clear();
    EXPECT_EQ(run(RemoteMacConfiguration::pair, environment()), 1);
    EXPECT_EQ(out_, "");
    EXPECT_EQ(err_, "Remote setup failed: " + code + "\n");
    EXPECT_TRUE(lockable(RemoteLocalConsent::consentLockName));
    EXPECT_TRUE(lockable(RemoteLocalConsent::operationLockName));
    EXPECT_TRUE(lockable(RemoteKeychain::configurationLockName));
  };
  // The stored configuration was read; the request (none here) is not one.
  failsWith("protocolError");
  ASSERT_EQ(delivered(), 1u);
  EXPECT_EQ(posted_[0].object, "com.vesk.Quorvane.background");
  {
    // Without a relay deployment the store cannot be read.
    const ScopedRemoteDeployment none(std::nullopt);
    failsWith("indeterminate");
  }
  EXPECT_EQ(delivered(), 2u);
}

TEST_F(RemoteMacConfigurationModes, AConsentThatCannotBeginIsRefusedWithoutANotification) {
  console_.state = RemoteConsoleScope::State::locked;
  for (const auto option : {RemoteMacConfiguration::pair, RemoteMacConfiguration::reset}) {
    SCOPED_TRACE(option);
    err_.clear();
    EXPECT_EQ(run(option, environment()), 1);
    EXPECT_EQ(err_, "Remote setup failed: authenticationRequired\n");
    EXPECT_TRUE(lockable(RemoteKeychain::configurationLockName));
  }
  // Without consent, revoking reaches the mode itself, which cannot read
  // its request here.
  err_.clear();
  EXPECT_EQ(run(RemoteMacConfiguration::revoke, environment()), 1);
  EXPECT_EQ(err_, "Remote setup failed: protocolError\n");
  EXPECT_EQ(out_, "");
  EXPECT_EQ(delivered(), 0u);
}

TEST_F(RemoteMacConfigurationModes, ARemoteFolderThatCannotBeMadeIsIndeterminate) {
  fs::create_directories(fs::path(directory()).parent_path());
  std::ofstream(directory()) << "a file where the folder belongs";
  EXPECT_EQ(run(RemoteMacConfiguration::disable, environment()), 1);
  EXPECT_EQ(err_, "Remote setup failed: indeterminate\n");
}

TEST_F(RemoteMacConfigurationModes, AFailureAfterTheLocalChangeEndsWithTheFixedResult) {
  const auto modeEnvironment = environment();
  RemoteModeFrame frame(modeEnvironment);
  ASSERT_TRUE(frame.lock());
  EXPECT_FALSE(lockable(RemoteKeychain::configurationLockName));
  frame.endFailuresWith(R"({"disabled":true,"serverRevocation":"pending"})");
  EXPECT_EQ(frame.fail(RemoteFailure::offline), 0);
  EXPECT_EQ(out_, "{\"disabled\":true,\"serverRevocation\":\"pending\"}\n");
  EXPECT_EQ(err_, "");
  EXPECT_TRUE(lockable(RemoteKeychain::configurationLockName));
}

TEST_F(RemoteMacConfigurationModes, AStatusThatCannotBeWrittenIsIndeterminate) {
  auto modeEnvironment = environment();
  modeEnvironment.readRecovery = [] {
    RemoteAgentModeRecovery recovery;
    recovery.state = "\xff";
    return recovery;
  };
  EXPECT_EQ(run(RemoteMacConfiguration::localStatus, modeEnvironment), 1);
  EXPECT_EQ(out_, "");
  EXPECT_EQ(err_, "Remote setup failed: indeterminate\n");
}

}  // namespace
}  // namespace tw::testing
