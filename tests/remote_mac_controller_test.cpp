#include "app/remote_mac/remote_mac_controller.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/input/notification_dismiss_controller.hpp"
#include "app/remote_mac/remote_mac_host_wiring.hpp"
#include "controller/model/testing_model.hpp"
#include "platform/mac/services/distributed_center.hpp"
#include "platform/runtime/files/private_directory.hpp"
#include "platform/sim/displays/sim_screen_capture.hpp"
#include "platform/sim/security/sim_console.hpp"
#include "platform/sim/security/sim_keychain.hpp"
#include "remote/native/remote_authority.hpp"
#include "remote/permits/remote_local_consent.hpp"
#include "remote/permits/remote_native_console.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/relay/remote_management.hpp"
#include "remote/store/testing_remote_keychain.hpp"
#include "tests/test_relay.hpp"

namespace tw::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int64_t kControllerNow = 1'800'000'000;
constexpr int kGoingAway = 1001;
constexpr char kBundleID[] = "com.vesk.Quorvane.background";

class RemoteMacControllerTest : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    clock_.setWall(std::chrono::seconds(kControllerNow));
    relay_ = std::make_unique<TestRelay>();
    directory_ = home_ + "/data/remote-host/com.vesk.Quorvane";
    keychain_.emplace(platform::sim::SimHome(home_));
    console_.emplace(platform::sim::SimHome(home_));
    capture_.emplace(platform::sim::SimHome(home_));
    center_.emplace(home_ + "/bus", clock_);
    make();
  }
  void TearDown() override {
    if (controller_) closeController();
    controller_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ModelTest::TearDown();
  }

  int sim(std::vector<std::string> words) const {
    words.insert(words.end(), {"--home", home_});
    return platform::sim::runCommand(words).exit;
  }
  RemoteKeychain store() {
    return RemoteKeychain(kKeychainService, kKeychainGroup, directory_, *keychain_,
                          {&clock_, [this](std::chrono::nanoseconds step) { clock_.advance(step); }});
  }

  RemoteMacController::Environment controllerEnvironment() {
    RemoteMacController::Environment environment;
    environment.clock = &clock_;
    environment.mode.clock = &clock_;
    environment.mode.directory = directory_;
    environment.mode.makeStore = [this] { return store(); };
    environment.mode.makeManagement = [this](RemoteConfiguration configuration) {
      return RemoteManagement::create(std::move(configuration), relay_->clientTls(), relay_->proxy(), clock_);
    };
    environment.mode.center = &*center_;
    environment.mode.bundleID = kBundleID;
    environment.screenCapture = &*capture_;
    environment.console = &*console_;
    environment.dispatcher.directory = directory_;
    environment.jitter = [] { return 1.0; };
    environment.trace = [this](std::string_view step) {
      steps_.emplace_back(step);
      if (step == "load") loads_.push_back(clock_.uptime() - began_);
    };
    return environment;
  }
  RemoteMacController& controller() {
    if (!controller_) {
      controller_ = std::make_unique<RemoteMacController>(*model_, [] { return true; }, [] { return nullptr; },
                                                          notifications_, controllerEnvironment());
    }
    return *controller_;
  }
  // Runs `task` to its end on the main loop.
  static void await(QCoro::Task<> task) {
    auto ended = std::make_shared<bool>(false);
    [](QCoro::Task<> running, std::shared_ptr<bool> done) -> QCoro::Task<> {
      co_await std::move(running);
      *done = true;
    }(std::move(task), ended);
    ASSERT_TRUE(spinUntil([&] { return *ended; }));
  }
  void startController() {
    began_ = clock_.uptime();
    await(controller().start());
  }
  void closeController() { await(controller_->close()); }
  int count(std::string_view step) const { return static_cast<int>(std::count(steps_.begin(), steps_.end(), step)); }

  // An enrolled record with its authority written and a settled consent,
  // as a pairing leaves them.
  RemoteConfiguration enrolled(int64_t expiresAt = kControllerNow + 86'400) const {
    RemoteConfiguration record = mergeableRecord();
    record.hostCredential = hostCredentialOf(3, expiresAt);
    return record;
  }
  void save(const RemoteConfiguration& record, bool authorize = true) {
    const auto saved = finishTask(store().save(record));
    ASSERT_TRUE(saved) << saved.error();
    if (authorize) ASSERT_TRUE(RemoteAuthority::write(*RemoteAuthority::tag(record), directory_));
    settleConsent();
  }
  void settleConsent() {
    auto consent = RemoteLocalConsent::start(directory_, [this] { return RemoteNativeConsole::current(*console_); });
    ASSERT_TRUE(consent) << consent.error();
  }
  std::string ticketPath() const { return "/v1/remote/" + mergeableRecord().identity()->id() + "/ticket"; }
  void scriptTicket() {
    const std::string ticket = RemoteBytes::encode(std::vector<uint8_t>(32, 0x33));
    relay_->script(ticketPath(), TestRelay::json(200, nlohmann::json{{"ticket", ticket}, {"expiresAt", kControllerNow + 30}}.dump()));
  }
  // Serving with the relay's socket open.
  void serve() {
    scriptTicket();
    startController();
    ASSERT_TRUE(controller().serving());
    ASSERT_TRUE(spinUntil([&] { return relay_->openSockets() == 1; }));
  }

  template <class T>
  T finishTask(QCoro::Task<T> task) {
    auto result = start(std::move(task));
    EXPECT_TRUE(spinUntil([&] { return result->has_value(); }));
    return std::move(**result);
  }

  std::unique_ptr<TestRelay> relay_;
  std::string directory_;
  ScopedRemoteDeployment deployment_{std::string(TestRelay::origin)};
  std::optional<platform::sim::SimKeychain> keychain_;
  std::optional<platform::sim::SimConsole> console_;
  std::optional<platform::sim::SimScreenCapture> capture_;
  std::optional<platform::DistributedCenter> center_;
  NotificationDismissController notifications_{clock_};
  std::unique_ptr<RemoteMacController> controller_;
  std::vector<std::string> steps_;
  std::unique_ptr<RemoteLocalConsent> running_;
  std::vector<platform::Clock::Nanoseconds> loads_;
  platform::Clock::Nanoseconds began_{};
};

TEST_F(RemoteMacControllerTest, RecordsThatDoNotServeLeaveItIdleWithoutRetries) {
  RemoteConfiguration disabled = enrolled();
  disabled.enabled = false;
  const struct {
    const char* what;
    std::optional<RemoteConfiguration> record;
  } rows[] = {{"no record", std::nullopt}, {"disabled", disabled}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.record) save(*row.record);
    startController();
    for (int minute = 0; minute < 10; ++minute) advance(1min);
    EXPECT_EQ(count("load"), 1);
    EXPECT_EQ(count("retryPendingDisable"), 0);
    EXPECT_FALSE(controller().serving());
    EXPECT_FALSE(controller().retryWaiting());
    // The same instance never leaves idle.
    startController();
    EXPECT_EQ(count("load"), 1);
    closeController();
    controller_.reset();
    steps_.clear();
  }
}

TEST_F(RemoteMacControllerTest, AnExpiredCredentialIsRetriedAfterGrowingWaits) {
  save(enrolled(kControllerNow));
  startController();
  const std::vector<int64_t> expected = {0, 2, 6, 14, 30, 62, 122, 182};
  for (size_t attempt = 1; attempt < expected.size(); ++attempt) {
    ASSERT_TRUE(controller().retryWaiting());
    const auto due = std::chrono::seconds(expected[attempt]) - (clock_.uptime() - began_);
    advance(due - 1ms);
    EXPECT_EQ(loads_.size(), attempt) << "not before " << expected[attempt] << " s";
    advance(1ms);
    ASSERT_TRUE(spinUntil([&] { return loads_.size() == attempt + 1 && controller().retryWaiting(); }));
  }
  std::vector<int64_t> seconds;
  for (const auto at : loads_) seconds.push_back(std::chrono::duration_cast<std::chrono::seconds>(at).count());
  EXPECT_EQ(seconds, expected);
  EXPECT_EQ(count("connection.start"), 0);
}

TEST_F(RemoteMacControllerTest, ARefusedLoadRetriesAndLeavesTheRecordAsStored) {
  save(enrolled());
  ASSERT_EQ(sim({"keychain", "fault", "-25291"}), 0);
  startController();
  EXPECT_FALSE(controller().serving());
  EXPECT_TRUE(controller().retryWaiting());
  EXPECT_EQ(relay_->requests().size(), 0u);

  ASSERT_EQ(sim({"keychain", "fault", "none"}), 0);
  EXPECT_EQ(finishTask(store().load()).value(), enrolled());
  scriptTicket();
  advance(2s);
  ASSERT_TRUE(spinUntil([&] { return controller().serving(); }));
  EXPECT_EQ(controller().retryDelay(), RemoteMacController::firstRetryDelay);
}

TEST_F(RemoteMacControllerTest, APendingDisableThatSettlesStartsOverAndLoadsAgain) {
  RemoteConfiguration pending = mergeableRecord();
  pending.enabled = false;
  pending.hostCredential.reset();
  pending.pendingHostDisable = 7;
  save(pending);
  relay_->script("/v1/remote/" + pending.identity()->id() + "/host-disable", TestRelay::json(200, R"({"ok":true})"));
  startController();
  EXPECT_EQ(steps_, (std::vector<std::string>{"load", "retryPendingDisable", "load"}));
  EXPECT_FALSE(finishTask(store().load()).value()->pendingHostDisable);
  EXPECT_FALSE(controller().retryWaiting()) << "a disabled record stays idle";
}

TEST_F(RemoteMacControllerTest, ServingStopsWithinATickOnceTheAuthorityNoLongerHolds) {
  const RemoteConfiguration record = enrolled(kControllerNow + 3'600);
  const struct {
    const char* what;
    std::function<void()> change;
  } rows[] = {
      {"another consent generation", [this] { settleConsent(); }},
      {"a running consent",
       [this] {
         auto consent = RemoteLocalConsent::start(directory_, [this] { return RemoteNativeConsole::current(*console_); });
         ASSERT_TRUE(consent) << consent.error();
         running_ = std::move(*consent);
       }},
      {"another authority", [this] { ASSERT_TRUE(RemoteAuthority::write(RemoteBytes::encode(std::vector<uint8_t>(32, 0x44)), directory_)); }},
      {"the credential's end", [this] { clock_.setWall(std::chrono::seconds(kControllerNow + 3'600)); }},
  };
  size_t closes = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    save(record);
    serve();
    advance(RemoteMacController::watchInterval);
    EXPECT_EQ(count("connection.stop"), 0) << "serving while the authority holds";

    row.change();
    advance(RemoteMacController::watchInterval);
    ASSERT_TRUE(spinUntil([&] { return !controller().serving(); }));
    EXPECT_EQ(count("connection.stop"), 1);
    ASSERT_TRUE(spinUntil([&] { return relay_->closeCodes().size() == closes + 1; }));
    EXPECT_EQ(relay_->closeCodes().back(), kGoingAway);
    ++closes;
    EXPECT_TRUE(controller().retryWaiting());
    EXPECT_EQ(controller().retryDelay(), 2 * RemoteMacController::firstRetryDelay) << "the first wait is 2 s again";

    running_.reset();
    clock_.setWall(std::chrono::seconds(kControllerNow));
    closeController();
    controller_.reset();
    steps_.clear();
  }
}

TEST_F(RemoteMacControllerTest, ARewrittenGenerationIsFollowedByANewAttemptTwoSecondsLater) {
  save(enrolled());
  serve();
  settleConsent();
  advance(RemoteMacController::watchInterval);
  ASSERT_TRUE(spinUntil([&] { return controller().retryWaiting(); }));
  const auto stopped = clock_.uptime();
  advance(2s - 1ms);
  EXPECT_EQ(count("load"), 1);
  scriptTicket();
  advance(1ms);
  ASSERT_TRUE(spinUntil([&] { return count("load") == 2 && controller().serving(); }));
  EXPECT_EQ(clock_.uptime() - stopped, 2s);
  EXPECT_EQ(count("connection.start"), 2);
}

TEST_F(RemoteMacControllerTest, CloseDuringARetryEndsItAndStartsNothingAfterwards) {
  save(enrolled());
  ASSERT_EQ(sim({"keychain", "fault", "-25291"}), 0);
  startController();
  ASSERT_TRUE(controller().retryWaiting());
  ASSERT_EQ(sim({"keychain", "fault", "none"}), 0);
  scriptTicket();

  closeController();
  EXPECT_FALSE(controller().retryWaiting());
  EXPECT_TRUE(controller().dispatcher().stopping());
  for (int second = 0; second < 10; ++second) advance(1s);
  EXPECT_EQ(count("load"), 0);
  EXPECT_EQ(count("connection.start"), 0);
  EXPECT_EQ(relay_->requests().size(), 0u);
  startController();
  EXPECT_EQ(count("load"), 0) << "a closed controller never starts";
}

TEST_F(RemoteMacControllerTest, CloseStopsTheConnectionAndMakesTheDispatcherToCloseIt) {
  save(enrolled());
  serve();
  closeController();
  EXPECT_FALSE(controller().serving());
  ASSERT_TRUE(spinUntil([&] { return relay_->closeCodes().size() == 1; }));
  EXPECT_EQ(relay_->closeCodes().back(), kGoingAway);
  EXPECT_TRUE(controller().dispatcher().stopping());
  for (int tick = 0; tick < 8; ++tick) advance(RemoteMacController::watchInterval);
  EXPECT_EQ(count("connection.start"), 1);
  EXPECT_EQ(count("connection.stop"), 1);
}

TEST_F(RemoteMacControllerTest, HooksThatOutliveTheControllerAnswerAsAnOfflineHost) {
  RemoteMacHostWiring wiring{&controller(),
                             controller().sharedDispatcher(),
                             enrolled(),
                             {},
                             RemoteSharedAuthority::Environment(RemoteAgentModeController::registrationEnvironment(directory_)),
                             {},
                             [] { return true; },
                             [] { return false; }};
  wiring.live.clock = &clock_;
  const RemoteHostFunctions hooks = wiring.functions();
  RemoteNativeLeases& leases = controller().dispatcher().leases();
  const std::string before = leases.currentGeneration("peer-1");
  controller_.reset();

  const auto executed = finishTask(hooks.execute(RemoteCommand{}, RemoteExecutionContext{}));
  ASSERT_FALSE(executed);
  EXPECT_EQ(executed.error().code(), "offline");
  const auto shared = finishTask(hooks.sharedAuthority(RemoteActorProof{}, RemoteExecutionContext{}, RemoteCommand{}));
  ASSERT_FALSE(shared);
  EXPECT_EQ(shared.error().code(), "offline");
  EXPECT_FALSE(finishTask(hooks.sharedAuthorityCurrent(ControlSharedGrant{}, RemoteExecutionContext{})));

  hooks.invalidateLeases(std::nullopt);
  drain();
  EXPECT_NE(wiring.dispatcher->leases().currentGeneration("peer-1"), before) << "every peer's leases ended";
}

TEST_F(RemoteMacControllerTest, AScreenshotLeavesOnlyWithCaptureAccessAndSecureInputOff) {
  RemoteMacHostWiring wiring{&controller(),
                             controller().sharedDispatcher(),
                             enrolled(),
                             {},
                             RemoteSharedAuthority::Environment(RemoteAgentModeController::registrationEnvironment(directory_)),
                             {},
                             [this] { return capture_->preflight(kBundleID); },
                             [this] { return console_->secureEventInput(); }};
  const RemoteHostFunctions hooks = wiring.functions();
  const struct {
    const char* what;
    const char* capture;
    const char* secureInput;
    bool screen;
  } rows[] = {{"granted, secure input off", "on", "off", true},
              {"granted, secure input on", "on", "on", false},
              {"not granted", "off", "off", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_EQ(sim({"permissions", "set", kBundleID, "capture", row.capture}), 0);
    ASSERT_EQ(sim({"console", "secure-input", row.secureInput}), 0);
    for (const RemoteCapability capability : allRemoteCapabilities()) {
      EXPECT_EQ(hooks.maySend(capability), capability == RemoteCapability::screenView ? row.screen : true)
          << rawValue(capability);
    }
  }
}

}  // namespace
}  // namespace tw::testing
