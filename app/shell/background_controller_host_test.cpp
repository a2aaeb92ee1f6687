#include "app/shell/background_controller_host.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <filesystem>
#include <fstream>

#include "app/shell/testing_delegate.hpp"
#include "base/date.hpp"
#include "base/task_frames.hpp"
#include "controller/model/quorvane_model.hpp"
#include "links/app_controller_reply.hpp"
#include "links/app_controller_request.hpp"
#include "links/controller_socket.hpp"
#include "platform/runtime/crypto/random.hpp"
#include "platform/runtime/clock/unix_seconds.hpp"
#include "platform/mac/apps/application.hpp"
#include "platform/mac/services/distributed_center.hpp"
#include "platform/runtime/files/private_directory.hpp"
#include "platform/runtime/files/run_folder.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using Reply = platform::Application::TerminateReply;

class BackgroundHostTest : public testing::DelegateTest {
 protected:
  void SetUp() override {
    DelegateTest::SetUp();
    endpoint_ = ControllerSocket::endpoint("test.host." + std::to_string(::getpid()));
    std::filesystem::remove_all(std::filesystem::path(endpoint_).parent_path());
  }
  void TearDown() override {
    host_.reset();
    DelegateTest::TearDown();
  }

  BackgroundHostEnvironment hostEnvironment() {
    BackgroundHostEnvironment given;
    given.delegate = delegateEnvironment();
    given.delegate.role = DelegateRole::backgroundController;
    given.delegate.observeScreenParameters = nullptr;
    given.acquireLease = [this] {
      return AppControllerLease::acquire(storage_ + "/lease", true, 0, [] {
        return std::vector<AppControllerLease::Controller>{};
      });
    };
    given.makeModel = [this] {
      return std::make_unique<QuorvaneModel>(std::nullopt, storage_, std::nullopt, false, delegateModelEnvironment());
    };
    given.makePower = [](QuorvaneModel& owner) { return std::make_unique<testing::RecordingPowerSettings>(&owner); };
    given.makeService = [this](AppControllerService::RPC rpc, AppControllerService::AuthenticatedRPC authenticated,
                               AppControllerService::ConnectionChanged changed, AppControllerService::LocalMCP local) {
      return AppControllerService::create(std::move(rpc), std::move(authenticated), std::move(changed),
                                          std::move(local), [](bool) { return AppControllerService::ConnectionMenu{}; },
                                          {endpoint_, [](int) { return true; }});
    };
    return given;
  }

  BackgroundController::Host& launchHost() {
    auto made = BackgroundController::Host::make(hostEnvironment());
    EXPECT_TRUE(made) << made.error().message;
    host_ = std::move(*made);
    host_->applicationDidFinishLaunching();
    drain();
    return *host_;
  }

  // One request frame over the socket, from another thread while this one
  // runs the loop that serves it: the reply, or the message of the failure.
  QFuture<std::string> send(const AppControllerRequest& request) {
    return QtConcurrent::run([endpoint = endpoint_, body = json::encode(request)] {
      const auto reply = ControllerSocket::request(
          body, endpoint, [](int) { return true; }, 10);
      if (!reply) return "failed: " + reply.error().message;
      const auto decoded = json::decode<AppControllerReply>(*reply);
      if (!decoded) return "undecodable: " + *reply;
      return decoded->error ? "error: " + *decoded->error : "payload: " + decoded->payload.value_or("");
    });
  }
  std::string exchange(const AppControllerRequest& request) {
    auto future = send(request);
    EXPECT_TRUE(testing::spinUntil([&] { return future.isFinished(); }));
    return future.isFinished() ? future.result() : "no reply";
  }
  static AppControllerRequest rpcRequest(const std::string& operation) {
    AppControllerRequest request;
    request.action = AppControllerRequest::Action::rpc;
    request.address = "";
    request.rpc = RPCRequest{.operation = operation};
    return request;
  }

  void adapt(platform::Application& application) {
    application.setDelegate({.shouldTerminate =
                                 [this](platform::Application& asking) {
                                   replies_.push_back(host_->applicationShouldTerminate(asking));
                                   return replies_.back();
                                 },
                             .willTerminate = [this] { host_->applicationWillTerminate(); }});
  }

  std::string endpoint_;
  std::unique_ptr<BackgroundController::Host> host_;
  std::vector<Reply> replies_;
};

TEST_F(BackgroundHostTest, TheHostOwnsBothModelsAndServesClientsUntilItTerminates) {
  answers_[""] = [](std::string, RPCRequest request) -> QCoro::Task<Expected<RPCResponse, ModelError>> {
    co_return RPCResponse{.ok = true, .details = "served " + request.operation};
  };
  BackgroundController::Host& host = launchHost();
  EXPECT_EQ(host.model(), &host.controllerModel());
  EXPECT_EQ(host.macPowerSettings.data(), &host.controllerPower());
  ASSERT_TRUE(host.clientService);
  EXPECT_EQ(menusMade_, 1) << "the status menu is installed at launch";

  EXPECT_EQ(exchange(rpcRequest("hello")), R"(payload: {"ok":true,"details":"served hello"})");

  AppControllerRequest local;
  local.action = AppControllerRequest::Action::localMCP;
  local.payload = "{}";
  EXPECT_EQ(exchange(local), "error: 로컬 MCP 제어기를 준비하고 있습니다.");

  host.terminating = true;
  EXPECT_EQ(exchange(rpcRequest("hello")), "error: 백그라운드 제어기를 종료하고 있습니다.");
  AppControllerRequest authenticated = rpcRequest("setMacPowerSetting");
  authenticated.action = AppControllerRequest::Action::authenticatedRPC;
  auto withPassword = QtConcurrent::run([endpoint = endpoint_, body = json::encode(authenticated) + "\npw\n"] {
    const auto reply = ControllerSocket::request(
        body, endpoint, [](int) { return true; }, 10);
    return reply ? *reply : reply.error().message;
  });
  ASSERT_TRUE(testing::spinUntil([&] { return withPassword.isFinished(); }));
  EXPECT_EQ(json::decode<AppControllerReply>(withPassword.result())->error,
            std::optional<std::string>("백그라운드 제어기를 종료하고 있습니다."));
  host.terminating = false;
}

// The agent runs for weeks: thousands of clients served one after another
// leave no coroutine frame behind.
TEST_F(BackgroundHostTest, ThousandsOfClientsLeaveNoTaskFrameBehind) {
  answers_[""] = [](std::string, RPCRequest request) -> QCoro::Task<Expected<RPCResponse, ModelError>> {
    co_return RPCResponse{.ok = true, .details = "served " + request.operation};
  };
  BackgroundController::Host& host = launchHost();
  // The once-a-second poll starts pulses that sleep on the test's clock,
  // which never moves here; it is no part of serving clients.
  ASSERT_TRUE(host.timer);
  host.timer->stop();
  const std::string served = R"(payload: {"ok":true,"details":"served hello"})";
  // The first client starts what lives as long as the agent.
  ASSERT_EQ(exchange(rpcRequest("hello")), served);
  drain();
  const int64_t before = TaskFrames::live();
  for (int i = 0; i < 2'000; ++i) ASSERT_EQ(exchange(rpcRequest("hello")), served) << i;
  // A connection's task ends once the server has seen its client go.
  EXPECT_TRUE(testing::spinUntil([&] { return TaskFrames::live() <= before; }, 5'000));
  EXPECT_EQ(TaskFrames::live(), before);
}

TEST_F(BackgroundHostTest, APasswordGoesToThisMacsPowerSessionAlone) {
  BackgroundHostEnvironment given = hostEnvironment();
  const std::string helper = (testing::buildDirectory() / "tw_fake_helper").string();
  given.makeModel = [this, helper] {
    return std::make_unique<QuorvaneModel>(helper, storage_, std::nullopt, false, delegateModelEnvironment());
  };
  auto made = BackgroundController::Host::make(std::move(given));
  ASSERT_TRUE(made);
  host_ = std::move(*made);
  host_->applicationDidFinishLaunching();

  AppControllerRequest request = rpcRequest("setMacPowerSetting");
  request.action = AppControllerRequest::Action::authenticatedRPC;
  ::testing::internal::CaptureStderr();
  auto replied = QtConcurrent::run([endpoint = endpoint_, body = json::encode(request) + "\npw\n"] {
    const auto reply = ControllerSocket::request(
        body, endpoint, [](int) { return true; }, 10);
    return reply ? *reply : reply.error().message;
  });
  const bool finished = testing::spinUntil([&] { return replied.isFinished(); }, 20'000);
  const std::string standardError = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(finished);
  const auto reply = json::decode<AppControllerReply>(replied.result());
  ASSERT_TRUE(reply && reply->payload) << replied.result();
  const auto response = json::decode<RPCResponse>(*reply->payload, DateForm::iso8601);
  ASSERT_TRUE(response && response->details) << *reply->payload;
  const auto seen = json::parse(*response->details);
  ASSERT_TRUE(seen) << *response->details;
  EXPECT_EQ((*seen)["mode"], "serve-mac-power");
  EXPECT_EQ((*seen)["operation"], "setMacPowerSetting");
  EXPECT_EQ((*seen)["password"], "pw");
  EXPECT_TRUE(routed_.empty() || routedOperation("setMacPowerSetting").empty()) << "not through the ordinary route";

  // The password as a value or a line of its own, anywhere it could be kept.
  const auto holdsPassword = [](const std::string& text) {
    return text.find("\"pw\"") != std::string::npos || text.find("\npw\n") != std::string::npos;
  };
  EXPECT_FALSE(holdsPassword(standardError)) << standardError;
  EXPECT_FALSE(holdsPassword(recorder_.snapshot().dump()));
  EXPECT_FALSE(holdsPassword(json::Json(host_->runtimeStatus()).dump()));
  const auto temporary = platform::userTemporaryFolder();
  ASSERT_TRUE(temporary);
  for (const auto& folder : {storage_, home_, *temporary}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream file(entry.path(), std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      EXPECT_FALSE(holdsPassword(bytes)) << entry.path();
    }
  }
}

TEST_F(BackgroundHostTest, AQuitDuringAClientRequestWaitsForItAndAsksAgain) {
  TaskHandle gate;
  answers_[""] = [gate](std::string, RPCRequest request) -> QCoro::Task<Expected<RPCResponse, ModelError>> {
    if (request.operation == "slow") co_await gate.done();
    co_return RPCResponse{.ok = true};
  };
  BackgroundController::Host& host = launchHost();
  platform::Application application;
  adapt(application);

  auto running = send(rpcRequest("slow"));
  ASSERT_TRUE(testing::spinUntil([&] { return !routedOperation("slow").empty(); }));
  ASSERT_EQ(host.clientService->pendingCount(), 1u);

  application.terminate(nullptr);
  EXPECT_EQ(replies_, std::vector<Reply>{Reply::cancel});
  EXPECT_TRUE(host.waitingForClients);
  EXPECT_FALSE(host.terminating) << "the base's shutdown waits for the clients";
  EXPECT_EQ(exchange(rpcRequest("late")).rfind("failed: ", 0), 0u) << "new connections are closed at once";

  application.terminate(nullptr);
  EXPECT_EQ(replies_, (std::vector<Reply>{Reply::cancel, Reply::cancel}));

  gate.finish();
  ASSERT_TRUE(testing::spinUntil([&] { return running.isFinished(); }));
  EXPECT_EQ(running.result(), R"(payload: {"ok":true})");
  ASSERT_TRUE(testing::spinUntil([&] { return host.clientService->pendingCount() == 0; }));
  drain();
  EXPECT_EQ(replies_.size(), 2u) << "not before the next check";

  advance(50ms);
  // One waiter asked once: the base's shutdown began, then its approval ended it.
  EXPECT_EQ(replies_, (std::vector<Reply>{Reply::cancel, Reply::cancel, Reply::cancel, Reply::now}));
  EXPECT_FALSE(host.waitingForClients);
  EXPECT_TRUE(application.terminated());
  EXPECT_FALSE(std::filesystem::exists(endpoint_)) << "the service closed with the process";
}

TEST_F(BackgroundHostTest, WithNothingPendingTheServiceAcceptsAgainWhateverTheBaseAnswers) {
  launchHost();
  platform::Application application;
  adapt(application);
  blanking_->closeResult = false;  // the base's shutdown stops: the agent runs on

  application.terminate(nullptr);
  EXPECT_EQ(replies_, std::vector<Reply>{Reply::cancel});
  EXPECT_FALSE(host_->waitingForClients);
  drain();
  EXPECT_FALSE(host_->terminating);
  EXPECT_FALSE(application.terminated());
  EXPECT_EQ(exchange(rpcRequest("hello")), R"(payload: {"ok":true})");
}

TEST_F(BackgroundHostTest, TheLeaseIsTakenBeforeAnyModelAndItsFailureMakesNoHost) {
  BackgroundHostEnvironment given = hostEnvironment();
  int models = 0;
  given.acquireLease = [] { return Expected<AppControllerLease, QuorvaneError>(Unexpected{QuorvaneError("잠김")}); };
  given.makeModel = [&models]() -> std::unique_ptr<QuorvaneModel> {
    ++models;
    return nullptr;
  };
  const auto made = BackgroundController::Host::make(std::move(given));
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message, "잠김");
  EXPECT_EQ(models, 0);
}

// ---- Permission requests that reach the agent ----

class BackgroundPermissionRequestTest : public BackgroundHostTest {
 protected:
  BackgroundHostEnvironment requestEnvironment(std::vector<std::string> arguments = {}) {
    BackgroundHostEnvironment given = hostEnvironment();
    given.delegate.arguments = std::move(arguments);
    given.permissionActions.openURL = [this](const std::string& url) {
      urls_.push_back(url);
      return paneOpens_;
    };
    given.permissionActions.requestGrant = [this](AppPermission permission) { grants_.push_back(permission); };
    given.permissionActions.openLoginItemsSettings = [] { ADD_FAILURE() << "the agent never opens Login Items"; };
    given.showAlert = [this](const std::string& message, const std::string& informative) {
      alerts_.push_back(message + " | " + informative);
    };
    return given;
  }
  BackgroundController::Host& launch(BackgroundHostEnvironment given) {
    auto made = BackgroundController::Host::make(std::move(given));
    EXPECT_TRUE(made);
    host_ = std::move(*made);
    host_->applicationDidFinishLaunching();
    drain();
    return *host_;
  }
  double now() const { return platform::wallSeconds(clock_); }
  platform::DistributedNotification notice(const std::string& kind, const std::string& token, bool recheckOnly) const {
    json::Json info = {{"requestedAt", now() - 1.0}, {"requestID", token}};
    if (recheckOnly) info["recheckOnly"] = true;
    return {"com.vesk.Quorvane.background.openPermission", kind, info};
  }
  void deliver(const platform::DistributedNotification& notification) {
    host_->hostEnvironment().permissionRequested(*host_, notification);
  }

  bool paneOpens_ = true;
  std::vector<std::string> urls_;
  std::vector<AppPermission> grants_;
  std::vector<std::string> alerts_;
};

TEST_F(BackgroundPermissionRequestTest, ARecheckOnlyRefreshesTheMenuAndARequestOpensItsPaneOnce) {
  launch(requestEnvironment());
  const std::string token = platform::crypto::newUuid();

  deliver(notice("mediaKeys", token, /*recheckOnly=*/true));
  EXPECT_EQ(menu_->keyboardRefreshes, 1);
  EXPECT_TRUE(urls_.empty());

  // The recheck left the token unspent.
  deliver(notice("mediaKeys", token, false));
  deliver(notice("mediaKeys", token, false));
  EXPECT_EQ(urls_, std::vector<std::string>{AppPermissionInfo::settingsURL(AppPermission::accessibility)});
  EXPECT_EQ(grants_, std::vector<AppPermission>{AppPermission::accessibility});
  EXPECT_EQ(menu_->keyboardRefreshes, 1);

  // A request the agent does not serve, even as a recheck, does nothing.
  deliver(notice("loginItems", platform::crypto::newUuid(), true));
  deliver(notice("remoteLogin", platform::crypto::newUuid(), false));
  EXPECT_EQ(menu_->keyboardRefreshes, 1);
  EXPECT_EQ(urls_.size(), 1u);
  EXPECT_TRUE(alerts_.empty());
}

TEST_F(BackgroundPermissionRequestTest, APaneThatWillNotOpenIsShownInAnAlert) {
  launch(requestEnvironment());
  paneOpens_ = false;
  deliver(notice("localNetwork", platform::crypto::newUuid(), false));
  EXPECT_EQ(urls_, std::vector<std::string>{AppPermissionInfo::settingsURL(AppPermission::localNetwork)});
  EXPECT_EQ(alerts_, std::vector<std::string>{"Could not open System Settings. | Could not open System Settings."});
  EXPECT_TRUE(grants_.empty());
}

TEST_F(BackgroundPermissionRequestTest, TheLaunchArgumentsOpenTheirPaneAndTheSameNoticeIsSpent) {
  const std::string token = platform::crypto::newUuid();
  launch(requestEnvironment(AppPermissionActions::backgroundLaunchArguments(AppPermission::inputMonitoring, token,
                                                                            platform::wallSeconds(clock_))));
  EXPECT_EQ(urls_, std::vector<std::string>{AppPermissionInfo::settingsURL(AppPermission::inputMonitoring)});
  EXPECT_EQ(grants_, std::vector<AppPermission>{AppPermission::inputMonitoring});

  deliver(notice("inputMonitoring", token, false));
  EXPECT_EQ(urls_.size(), 1u) << "whichever arrives first opens the pane";
}

// ---- Opening the agent from the settings window ----

class BackgroundOpenTest : public testing::EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    root_ = std::filesystem::path(folder_.path().toStdString()) / "Tarnwick.app";
    bundle_ = testing::settingsClientBundle(root_);
    agent_ = root_ / "Contents/Library/LoginItems/Tarnwick Background.app";
    bus_ = folder_.path().toStdString() + "/bus";
    ASSERT_TRUE(platform::makePrivateDirectory(bus_));
  }

  BackgroundController::Open open() {
    return [this](std::filesystem::path bundle, std::vector<std::string> arguments,
                  bool activates) -> QCoro::Task<Expected<void, QuorvaneError>> {
      opened_.push_back(bundle.string() + (activates ? " activated" : "") +
                        (arguments.empty() ? "" : " " + arguments.front()));
      if (openFailure_) co_return Unexpected{QuorvaneError(*openFailure_)};
      co_return Expected<void, QuorvaneError>();
    };
  }

  QTemporaryDir folder_;
  std::filesystem::path root_;
  AppBundle bundle_;
  std::filesystem::path agent_;
  std::string bus_;
  std::vector<std::string> opened_;
  std::optional<std::string> openFailure_;
};

TEST_F(BackgroundOpenTest, StartReportsAMissingAgentAndOtherwiseOpensItQuietly) {
  std::vector<std::string> reported;
  const auto report = [&](const std::string& message) { reported.push_back(message); };
  BackgroundController::start(report, open(), {}, bundle_);
  drain();
  EXPECT_EQ(reported, std::vector<std::string>{"백그라운드 구성 요소가 없습니다. 앱을 다시 설치해 주세요."});
  EXPECT_TRUE(opened_.empty());

  std::filesystem::create_directories(agent_);
  reported.clear();
  openFailure_ = "열지 못했습니다.";
  const BackgroundController::MigrateLoginItems migrate = []() -> QCoro::Task<Expected<void, QuorvaneError>> {
    co_return Unexpected{QuorvaneError("이전하지 못했습니다.")};
  };
  BackgroundController::start(report, open(), migrate, bundle_);
  drain();
  EXPECT_EQ(reported, (std::vector<std::string>{"이전하지 못했습니다.", "열지 못했습니다."}))
      << "a failed migration does not stop the launch";
  EXPECT_EQ(opened_, std::vector<std::string>{agent_.string()});
}

TEST_F(BackgroundOpenTest, ShowControlsPostsTheNoticeOnlyAfterAnOpen) {
  platform::DistributedCenter center(bus_);
  platform::DistributedCenter listener(bus_);
  int notices = 0;
  ASSERT_TRUE(listener.observe("com.vesk.Quorvane.background.showControls",
                               [&](const platform::DistributedNotification&) { ++notices; }));
  BackgroundController::showControls(center, open(), bundle_);
  ASSERT_TRUE(testing::spinUntil([&] { return notices == 1; }));
  EXPECT_EQ(opened_, std::vector<std::string>{agent_.string() + " --show-controls"});

  openFailure_ = "열지 못했습니다.";
  BackgroundController::showControls(center, open(), bundle_);
  drain();
  EXPECT_EQ(opened_.size(), 2u);
  EXPECT_EQ(notices, 1);
}

}  // namespace
}  // namespace tw
