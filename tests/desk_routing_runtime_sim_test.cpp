// The routing runtime on a simulated Mac: its socket in the Mac's data
// directory, the trial notification on the Mac's bus, and sleep and session
// changes from `tarnwick-sim power` and `console`.

#include <gtest/gtest.h>

#include <QTimer>
#include <filesystem>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>

#include "platform/mac/services/distributed_center.hpp"
#include "platform/runtime/files/run_folder.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/sim/security/sim_permissions.hpp"
#include "routing/runtime/desk_routing_runtime.hpp"
#include "routing/runtime/testing_desk_routing_runtime.hpp"
#include "routing/transport/routing_control.hpp"
#include "tests/simulated_mac.hpp"

namespace tw {

namespace {

using Testing = DeskRoutingRuntimeTesting;
using State = std::pair<bool, std::optional<std::string>>;

constexpr const char* kOwnID = "com.vesk.Quorvane";
constexpr const char* kVerifying = "배치를 저장했습니다. 입력 공유를 검증하고 있습니다.";

class DeskRoutingRuntimeSimTest : public testing::EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    ASSERT_TRUE(mac_.initialized());
    home_ = std::make_unique<testing::ScopedHome>(mac_.home());
    ASSERT_EQ(sim({"permissions", "set", kOwnID, "accessibility", "on"}).exit, 0);
    runtime_ = std::make_unique<DeskRoutingRuntime>(clock_, [home = mac_.home()] {
      platform::sim::SimPermissions grants{platform::sim::SimHome(home)};
      return RoutingNativeSystem::permissions(grants, kOwnID);
    });
    runtime_->onState = [this](bool active, const std::optional<std::string>& message) {
      states_.emplace_back(active, message);
    };
  }
  void TearDown() override { runtime_.reset(); }

  platform::sim::CommandResult sim(std::vector<std::string> words) const {
    words.insert(words.end(), {"--home", mac_.home(), "--quiet"});
    return platform::sim::runCommand(words);
  }
  json::Json status() const { return json::Json::parse(runtime_->statusJSON()); }
  double remaining() const { return status()["trialSecondsRemaining"].get<double>(); }
  // Posts a trial notification and lets the runtime hear it.
  void trial(const std::optional<std::string>& object, const json::Json& userInfo = json::Json::object()) {
    const platform::DistributedCenter centre(platform::notificationBusFolder().value());
    ASSERT_TRUE(centre.post(DeskRoutingRuntime::trialNotification, object, userInfo));
    heard_ += 1;
    // A second, unrelated listener tells when the post has gone round.
    ASSERT_TRUE(testing::spinUntil([&] { return delivered_ >= heard_; }));
  }
  void listenForTrials() {
    listener_ = std::make_unique<platform::DistributedCenter>(platform::notificationBusFolder().value());
    ASSERT_TRUE(listener_->observe(DeskRoutingRuntime::trialNotification,
                                   [this](const platform::DistributedNotification&) { ++delivered_; }));
  }

  testing::SimulatedMac mac_;
  std::unique_ptr<testing::ScopedHome> home_;
  std::unique_ptr<DeskRoutingRuntime> runtime_;
  std::vector<State> states_;
  std::unique_ptr<platform::DistributedCenter> listener_;
  int heard_ = 0;
  int delivered_ = 0;
};

TEST_F(DeskRoutingRuntimeSimTest, ANewRuntimeReportsEveryKeyInOrderAndNothingYet) {
  const auto ordered = nlohmann::ordered_json::parse(runtime_->statusJSON());
  std::vector<std::string> keys;
  for (const auto& [key, value] : ordered.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"active", "blockedMotions", "configDigest", "configured", "deviceID",
                                            "edgeAttempts", "error", "lastEdge", "lastMotion", "motionEvents",
                                            "observedInputs", "permissions", "readyPeers", "receivedEvents",
                                            "receiving", "sending", "transitions", "trialSecondsRemaining",
                                            "windowDragTrial", "windowMoves"}));
  const json::Json expected = {
      {"active", false},       {"blockedMotions", 0},      {"configDigest", "inactive"}, {"configured", false},
      {"deviceID", "unavailable"}, {"edgeAttempts", 0},    {"error", ""},
      {"lastEdge", json::Json::object()}, {"lastMotion", json::Json::object()}, {"motionEvents", 0},
      {"observedInputs", 0},   {"permissions", {{"accessibility", true}, {"listen", false}, {"post", false}}},
      {"readyPeers", json::Json::array()}, {"receivedEvents", 0}, {"receiving", false}, {"sending", false},
      {"transitions", 0},      {"trialSecondsRemaining", 0}, {"windowDragTrial", false}, {"windowMoves", 0}};
  EXPECT_EQ(status(), expected);

  Testing::fault(*runtime_, "\xff");  // no UTF-8
  EXPECT_EQ(runtime_->statusJSON(), "{}");
}

TEST_F(DeskRoutingRuntimeSimTest, StartingTwiceKeepsOneOfEverythingAndCloseEndsIt) {
  runtime_->start();
  const RoutingUnixServer* server = Testing::server(*runtime_);
  ASSERT_TRUE(server);
  runtime_->start();
  EXPECT_EQ(Testing::server(*runtime_), server);
  ASSERT_TRUE(Testing::timer(*runtime_));
  EXPECT_TRUE(Testing::timer(*runtime_)->isActive());
  EXPECT_EQ(Testing::timer(*runtime_)->interval(), 400);
  EXPECT_EQ(Testing::workspaceObservers(*runtime_), 4u);
  EXPECT_TRUE(Testing::observesTrials(*runtime_));
  EXPECT_TRUE(std::filesystem::exists(DeskRoutingRuntime::socketPath()));

  runtime_->close();
  EXPECT_FALSE(Testing::server(*runtime_));
  EXPECT_FALSE(Testing::timer(*runtime_));
  EXPECT_EQ(Testing::workspaceObservers(*runtime_), 0u);
  EXPECT_FALSE(std::filesystem::exists(DeskRoutingRuntime::socketPath()));
  listenForTrials();
  trial("60");
  EXPECT_EQ(remaining(), 0);  // nobody listens after close

  runtime_->start();
  EXPECT_TRUE(Testing::server(*runtime_));
  EXPECT_TRUE(Testing::timer(*runtime_));
  EXPECT_EQ(Testing::workspaceObservers(*runtime_), 4u);
  EXPECT_TRUE(states_.empty());  // a start that works publishes nothing itself
}

TEST_F(DeskRoutingRuntimeSimTest, AStatusRequestOnTheSocketIsAnsweredWithTheRecord) {
  runtime_->start();
  listenForTrials();
  trial("120");
  auto reply = std::async(std::launch::async, [] { return RoutingControl::status(DeskRoutingRuntime::socketPath()); });
  ASSERT_TRUE(testing::spinUntil(
      [&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  const auto answered = reply.get();
  ASSERT_TRUE(answered) << answered.error().errorDescription();
  ASSERT_TRUE(answered->status);
  const auto record = json::Json::parse(*answered->status);
  EXPECT_EQ(record["trialSecondsRemaining"], 90);
  EXPECT_EQ(record["deviceID"], "unavailable");
  // The client's link closed once it had its answer.
  EXPECT_TRUE(testing::spinUntil([&] { return Testing::server(*runtime_)->connectionCount() == 0; }));
}

TEST_F(DeskRoutingRuntimeSimTest, AnotherLiveServerOnTheSocketLeavesTheRuntimeUnstarted) {
  RoutingUnixServer other(DeskRoutingRuntime::socketPath(), [](const auto&) {});
  ASSERT_TRUE(other.start());
  runtime_->start();
  EXPECT_FALSE(runtime_->isStarted());
  EXPECT_FALSE(Testing::timer(*runtime_));
  EXPECT_EQ(Testing::workspaceObservers(*runtime_), 0u);
  EXPECT_FALSE(Testing::observesTrials(*runtime_));
  EXPECT_EQ(states_, (std::vector<State>{{false, "입력 공유 연결이 이미 실행 중입니다."}}));
  EXPECT_EQ(status()["error"], "입력 공유 연결이 이미 실행 중입니다.");
}

TEST_F(DeskRoutingRuntimeSimTest, TrialNotificationsOpenAWindowOfAtMostNinetySeconds) {
  runtime_->start();
  listenForTrials();
  trial("120");
  EXPECT_EQ(remaining(), 90);
  advance(std::chrono::seconds(30));
  trial("45.5");
  EXPECT_EQ(remaining(), 45.5);
  advance(std::chrono::seconds(50));
  EXPECT_EQ(remaining(), 0);  // never below 0

  for (const std::optional<std::string> object :
       {std::optional<std::string>("0"), std::optional<std::string>("-5"), std::optional<std::string>("abc"),
        std::optional<std::string>("1e400"), std::optional<std::string>("nan"), std::optional<std::string>("12 "),
        std::optional<std::string>()}) {
    trial("30");
    Testing::holdKey(*runtime_);
    trial(object);
    EXPECT_EQ(remaining(), 0) << object.value_or("(none)");
    EXPECT_FALSE(Testing::holdsKey(*runtime_)) << object.value_or("(none)");
  }
}

TEST_F(DeskRoutingRuntimeSimTest, AChangeOfTheWindowDragFlagStopsInput) {
  runtime_->start();
  listenForTrials();
  trial("60", {{"windowDrag", false}});
  Testing::holdKey(*runtime_);
  trial("60", {{"windowDrag", "yes"}});  // not a Boolean: read as absent, and the flag was false
  EXPECT_TRUE(Testing::holdsKey(*runtime_));

  trial("60", {{"windowDrag", true}});
  EXPECT_FALSE(Testing::holdsKey(*runtime_));
  EXPECT_EQ(status()["windowDragTrial"], true);
  EXPECT_EQ(remaining(), 60);
  Testing::holdKey(*runtime_);
  trial("60", {{"windowDrag", true}});
  EXPECT_TRUE(Testing::holdsKey(*runtime_));

  trial("60");
  EXPECT_FALSE(Testing::holdsKey(*runtime_));
  EXPECT_EQ(status()["windowDragTrial"], false);
}

TEST_F(DeskRoutingRuntimeSimTest, PublishedStateFollowsTheConfigurationFaultsAndTrialWindow) {
  runtime_->displayParametersChanged();  // not started, not configured
  Testing::fault(*runtime_, "고장");
  runtime_->publish();
  EXPECT_EQ(states_, (std::vector<State>{{false, std::nullopt}, {false, "고장"}}));
  runtime_->displayParametersChanged();
  EXPECT_EQ(states_.back(), (State{false, "고장"}));

  states_.clear();
  DeskRoutingRuntime configured(clock_);
  configured.onState = [this](bool active, const std::optional<std::string>& message) {
    states_.emplace_back(active, message);
  };
  RoutingConfiguration config;
  config.localDeviceID = "A";
  config.configDigest = std::string(64, 'a');
  Testing::configure(configured, config);
  Testing::installTap(configured);
  configured.publish();  // no peers: never active, even with the tap
  configured.start();
  listenForTrials();
  trial("30");
  configured.publish();
  configured.displayParametersChanged();
  EXPECT_EQ(states_, (std::vector<State>{{false, kVerifying},
                                         {false, "다른 Mac의 입력 공유 연결을 준비하고 있습니다."},
                                         {false, "화면 연결을 다시 확인하고 있습니다."}}));
  EXPECT_EQ(json::Json::parse(configured.statusJSON())["error"], "화면 연결을 다시 확인하고 있습니다.");
  EXPECT_EQ(json::Json::parse(configured.statusJSON())["configDigest"], config.configDigest);
}

TEST_F(DeskRoutingRuntimeSimTest, SleepAndSessionChangesSuspendAndTheWayBackResumes) {
  runtime_->start();
  struct Step {
    std::vector<std::string> command;
    bool suspended;
  };
  const std::vector<Step> steps = {
      {{"power", "sleep"}, true},
      {{"power", "wake"}, false},
      {{"console", "switch-session"}, true},
      {{"console", "unlock"}, false},
      {{"console", "login-window"}, true},
      {{"console", "unlock"}, false},
  };
  for (const auto& step : steps) {
    Testing::holdKey(*runtime_);
    ASSERT_EQ(sim(step.command).exit, 0);
    EXPECT_TRUE(testing::spinUntil([&] { return Testing::suspended(*runtime_) == step.suspended; }))
        << step.command[1];
    EXPECT_EQ(Testing::holdsKey(*runtime_), !step.suspended) << step.command[1];
  }
}

}  // namespace
}  // namespace tw
