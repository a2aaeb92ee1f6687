#include "app/permissions/app_permission_observation.hpp"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "diagnostics/runtime_diagnostics.hpp"
#include "platform/runtime/files/private_directory.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"

namespace tw {
namespace {

constexpr char kObservationToken[] = "6A0F14D2-8C11-4E0B-9D35-1F2A3B4C5D6E";
constexpr char kRootID[] = "org.example.tw";
constexpr char kAgentID[] = "org.example.tw.background";

// Grants and login items answered from tables.
struct TablePermissions final : platform::Permissions {
  std::map<std::string, bool> trusted;
  std::map<std::string, platform::ListenAccess> listen;
  bool accessibilityTrusted(const std::string& id, bool) override { return trusted[id]; }
  platform::ListenAccess listenAccess(const std::string& id) override {
    return listen.count(id) ? listen[id] : platform::ListenAccess::undetermined;
  }
  bool postAccess(const std::string&) override { return false; }
  bool screenCapture(const std::string&) override { return false; }
  bool requestListen(const std::string&) override { return false; }
};

struct TableItems final : platform::LoginItems {
  std::map<std::string, platform::LoginItemStatus> table;
  platform::LoginItemStatus status(const std::string& id) override {
    return table.count(id) ? table[id] : platform::LoginItemStatus::notRegistered;
  }
  Expected<void> registerService(const std::string&) override { return {}; }
  Expected<void> unregisterService(const std::string&) override { return {}; }
  void openSettings() override {}
};

AppBundle rootBundle(bool settingsClient) {
  AppBundle bundle{"/Applications/Tarnwick.app", {{"CFBundleIdentifier", std::string(kRootID)}}};
  if (settingsClient) bundle.info["QuorvaneBackgroundControllerEnabled"] = true;
  return bundle;
}

AppBundle agentBundle() {
  return {"/Applications/Tarnwick.app/Contents/Library/LoginItems/Tarnwick Background.app",
          {{"CFBundleIdentifier", std::string(kAgentID)}, {"QuorvaneBackgroundController", true}}};
}

platform::DistributedNotification notice(std::optional<std::string> object, std::optional<double> requestedAt) {
  platform::DistributedNotification notification{"n", std::move(object)};
  if (requestedAt) notification.userInfo["requestedAt"] = *requestedAt;
  return notification;
}

class AppPermissionObservationTest : public testing::EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    clock_.setWall(std::chrono::seconds(1'700'000'000));
    bus_ = dir_.path().toStdString() + "/bus";
    ASSERT_TRUE(platform::makePrivateDirectory(bus_));
    permissions_.trusted[kAgentID] = true;
    permissions_.listen[kAgentID] = platform::ListenAccess::denied;
    permissions_.trusted[kRootID] = true;
    permissions_.listen[kRootID] = platform::ListenAccess::granted;
    items_.table[kAgentID] = platform::LoginItemStatus::requiresApproval;
  }

  AppPermissionEnvironment environment(const AppBundle& bundle) {
    AppPermissionEnvironment environment;
    environment.bundle = bundle;
    environment.center = std::make_shared<platform::DistributedCenter>(bus_, clock_);
    environment.temporaryFolder = dir_.path().toStdString();
    environment.clock = &clock_;
    environment.permissions = &permissions_;
    environment.loginItems = &items_;
    environment.remoteLogin = [] { return std::optional<bool>(false); };
    // A request polls for its reply at its own pace, and its limit runs on
    // the test's clock.
    environment.sleep = [this](std::chrono::nanoseconds pause) {
      std::this_thread::sleep_for(pause);
      clock_.advance(pause);
    };
    return environment;
  }
  double now() const { return std::chrono::duration<double>(clock_.wallNow()).count(); }

  QTemporaryDir dir_;
  std::string bus_;
  TablePermissions permissions_;
  TableItems items_;
};

TEST_F(AppPermissionObservationTest, OnlyFreshRequestsAndNoticesFromThePeerCount) {
  const double t = 1000.0;
  struct Case {
    std::optional<std::string> object;
    std::optional<double> requestedAt;
    bool answered;
  };
  const std::vector<Case> requests = {
      {kObservationToken, t - 1.9, true},         {kObservationToken, t, true},
      {kObservationToken, t - 2.0, false},        {kObservationToken, t + 0.5, false},
      {"6a0f14d2-8c11-4e0b-9d35-1f2a3b4c5d6e", t, false},
      {"not a token", t, false},       {std::nullopt, t, false},
      {kObservationToken, std::nullopt, false},
  };
  for (const auto& c : requests) {
    const auto request = AppPermissionObservation::request(notice(c.object, c.requestedAt), t);
    EXPECT_EQ(request.has_value(), c.answered) << c.object.value_or("-") << " " << c.requestedAt.value_or(-1);
    if (request) {
      EXPECT_EQ(request->token, kObservationToken);
    }
  }
  EXPECT_TRUE(AppPermissionObservation::changed(notice(kAgentID, t - 1.0), kAgentID, t));
  EXPECT_FALSE(AppPermissionObservation::changed(notice(kRootID, t - 1.0), kAgentID, t));  // its own identifier
  EXPECT_FALSE(AppPermissionObservation::changed(notice(kAgentID, t - 2.0), kAgentID, t));
  EXPECT_FALSE(AppPermissionObservation::changed(notice(kAgentID, t + 0.1), kAgentID, t));
}

TEST_F(AppPermissionObservationTest, EachProcessReportsItselfAndOnlyTheWindowItsLoginItem) {
  const AppPermissionContext context{true, true};
  const auto agent = AppPermissionObservation::current(context, environment(agentBundle()));
  EXPECT_EQ(agent, (AppPermissionNativeStatus{kAgentID, true, false, true, std::nullopt}));
  const auto window = AppPermissionObservation::current({}, environment(rootBundle(true)));
  EXPECT_EQ(window, (AppPermissionNativeStatus{kRootID, true, true, false, AppPermissionLoginStatus::approval}));
  items_.table[kRootID] = platform::LoginItemStatus::notFound;
  EXPECT_EQ(AppPermissionObservation::current({}, environment(rootBundle(false))).login,
            AppPermissionLoginStatus::unavailable);

  EXPECT_EQ(AppPermissionObservation::peerIdentifier(agentBundle()), kRootID);
  EXPECT_EQ(AppPermissionObservation::peerIdentifier(rootBundle(true)), kAgentID);
  EXPECT_EQ(AppPermissionObservation::requested(agentBundle()), std::string(kAgentID) + ".permissionStatus");
}

TEST_F(AppPermissionObservationTest, AStatusRequestIsAnsweredWithAReplyFile) {
  const auto agent = environment(agentBundle());
  const auto replyFile = RuntimeDiagnostics::file(kObservationToken, agent.temporaryFolder).value();
  EXPECT_FALSE(AppPermissionObservation::answer(notice(kObservationToken, now() - 2.0), {}, agent));
  EXPECT_FALSE(AppPermissionObservation::answer(notice("6a0f14d2-8c11-4e0b-9d35-1f2a3b4c5d6e", now()), {}, agent));
  ASSERT_TRUE(AppPermissionObservation::answer(notice(kObservationToken, now()), {true, true}, agent));
  ASSERT_TRUE(testing::spinUntil([&] { return RuntimeDiagnostics::read(kObservationToken, agent.temporaryFolder).has_value(); }));
  const auto data = *RuntimeDiagnostics::read(kObservationToken, agent.temporaryFolder);
  EXPECT_EQ(json::Json::parse(data), json::Json::parse(R"({"accessibility":true,"bundleID":"org.example.tw.background",
      "connectionVerified":true,"inputMonitoring":false,"schema":1})"));
  EXPECT_TRUE(AppPermissionObservation::decode(data, kAgentID));
  EXPECT_FALSE(AppPermissionObservation::decode(data, kRootID));
  EXPECT_FALSE(AppPermissionObservation::decode("{\"bundleID\":\"org.example.tw.background\"}", kAgentID));
  EXPECT_FALSE(AppPermissionObservation::decode("not json", kAgentID));
  std::filesystem::remove(replyFile);
}

TEST_F(AppPermissionObservationTest, CurrentOwnerChecksWhoAnswered) {
  const auto answering = [](Expected<std::string, QuorvaneError> reply) {
    return [reply](const std::string& name) {
      EXPECT_EQ(name, std::string(kRootID) + ".permissionStatus");
      return reply;
    };
  };
  const auto none = AppPermissionObservation::currentOwner(
      kRootID, answering(Unexpected{QuorvaneError("실행 중인 앱의 진단 응답이 없습니다.")}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "실행 중인 앱의 진단 응답이 없습니다.");
  const std::string agentReply =
      R"({"accessibility":true,"bundleID":"org.example.tw.background","connectionVerified":true,"inputMonitoring":false,"schema":1})";
  const auto other = AppPermissionObservation::currentOwner(kRootID, answering(agentReply));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message, AppPermissionObservation::otherBundleMessage);
  const std::string rootReply =
      R"({"accessibility":true,"bundleID":"org.example.tw","connectionVerified":false,"inputMonitoring":true,"login":"off","schema":1})";
  const auto own = AppPermissionObservation::currentOwner(kRootID, answering(rootReply));
  ASSERT_TRUE(own);
  EXPECT_EQ(*own, rootReply);
}

TEST_F(AppPermissionObservationTest, CollectAsksARunningPeerAndPlacesBothSides) {
  // The agent answers on the bus as its own process would.
  const auto agent = environment(agentBundle());
  ASSERT_TRUE(agent.center->observe(AppPermissionObservation::requested(agentBundle()),
                                    [&](const platform::DistributedNotification& n) {
                                      AppPermissionObservation::answer(n, {true, true}, agent);
                                    }));
  auto window = environment(rootBundle(true));
  bool agentRuns = true;
  window.runningApplications = [&] {
    std::vector<platform::RunningApplication> running;
    if (agentRuns) running.push_back({7, "/x/Tarnwick Background.app", "", true, std::string(kAgentID)});
    return running;
  };
  auto facts = start(AppPermissionObservation::collect({}, window));
  ASSERT_TRUE(testing::spinUntil([&] { return facts->has_value(); }));
  const AppPermissionNativeStatus windowStatus{kRootID, true, true, false, AppPermissionLoginStatus::approval};
  EXPECT_EQ((*facts)->settings, windowStatus);
  EXPECT_EQ((*facts)->background, (AppPermissionNativeStatus{kAgentID, true, false, true, std::nullopt}));
  EXPECT_EQ((*facts)->remoteLogin, false);

  // An agent that does not run is not asked.
  agentRuns = false;
  facts = start(AppPermissionObservation::collect({}, window));
  ASSERT_TRUE(testing::spinUntil([&] { return facts->has_value(); }));
  EXPECT_FALSE((*facts)->background);

  // The legacy controller asks nobody: both sides are its own report.
  auto legacy = environment(rootBundle(false));
  legacy.runningApplications = [] {
    ADD_FAILURE() << "the legacy controller looked for a peer";
    return std::vector<platform::RunningApplication>{};
  };
  facts = start(AppPermissionObservation::collect({}, legacy));
  ASSERT_TRUE(testing::spinUntil([&] { return facts->has_value(); }));
  ASSERT_TRUE((*facts)->settings);
  EXPECT_EQ((*facts)->settings, (*facts)->background);
  EXPECT_EQ((*facts)->settings->login, AppPermissionLoginStatus::off);
}

}  // namespace
}  // namespace tw
