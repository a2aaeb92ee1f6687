// Permission settings requests: the request a settings client sends the
// background agent (both forms, the agent's checks and its one-time tokens)
// and what opening a permission reaches, through doubles of the system.

#include <gtest/gtest.h>

#include "app/permissions/app_permission_actions.hpp"

namespace tw {
namespace {

using P = AppPermission;
using Actions = AppPermissionActions;

constexpr const char* kToken = "0F8C2B7E-4A1D-4C3B-9E5F-6A7B8C9D0E1F";
constexpr double kNow = 1'700'000'000.25;

platform::DistributedNotification request(const std::string& kind, const json::Json& requestedAt,
                                          const std::string& token = kToken) {
  return {"com.vesk.Quorvane.background.openPermission", kind, {{"requestedAt", requestedAt}, {"requestID", token}},
          0};
}

std::string tokenNumber(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}

TEST(AppPermissionActions, BackgroundRequestChecksKindAndTime) {
  const std::pair<platform::DistributedNotification, std::optional<P>> cases[] = {
      {request("accessibility", kNow - 9.9), P::accessibility},
      {request("inputMonitoring", kNow), P::inputMonitoring},
      {request("localNetwork", kNow - 1), P::localNetwork},
      {request("mediaKeys", kNow - 1), P::accessibility},
      {request("physicalWake", kNow - 1), P::inputMonitoring},
      {request("accessibility", kNow - 10.0), std::nullopt},
      {request("accessibility", kNow + 0.5), std::nullopt},
      {request("accessibility", "1700000000"), std::nullopt},
      {request("loginItems", kNow - 1), std::nullopt},
      {request("remoteLogin", kNow - 1), std::nullopt},
      {request("camera", kNow - 1), std::nullopt},
      {{"x", std::nullopt, {{"requestedAt", kNow - 1}, {"requestID", kToken}}, 0}, std::nullopt},
      {{"x", "accessibility", {{"requestID", kToken}}, 0}, std::nullopt},
  };
  for (const auto& [notification, expected] : cases) {
    EXPECT_EQ(Actions::backgroundRequest(notification, kNow), expected) << notification.userInfo.dump();
  }
  auto notANumber = request("accessibility", 0);
  notANumber.userInfo["requestedAt"] = std::nan("");
  EXPECT_EQ(Actions::backgroundRequest(notANumber, kNow), std::nullopt);
}

TEST(AppPermissionActions, ConsumesEachTokenOnce) {
  Actions::Delivered delivered;
  const auto lower = request("accessibility", kNow - 1, "0f8c2b7e-4a1d-4c3b-9e5f-6a7b8c9d0e1f");
  EXPECT_EQ(Actions::backgroundRequest(lower, kNow), P::accessibility);
  EXPECT_EQ(Actions::consumeBackgroundRequest(lower, kNow, delivered), std::nullopt);
  EXPECT_EQ(Actions::consumeBackgroundRequest(request("accessibility", kNow - 1, "not-a-token"), kNow, delivered),
            std::nullopt);
  EXPECT_EQ(Actions::consumeBackgroundRequest(request("loginItems", kNow - 1), kNow, delivered), std::nullopt);
  EXPECT_TRUE(delivered.tokens.empty());

  EXPECT_EQ(Actions::consumeBackgroundRequest(request("mediaKeys", kNow - 1), kNow, delivered), P::accessibility);
  EXPECT_EQ(Actions::consumeBackgroundRequest(request("mediaKeys", kNow + 5), kNow + 9.9, delivered), std::nullopt);
  EXPECT_EQ(Actions::consumeBackgroundRequest(request("mediaKeys", kNow + 9), kNow + 10, delivered), P::accessibility);
}

TEST(AppPermissionActions, RemembersAtMost64FreshTokens) {
  Actions::Delivered delivered;
  for (int i = 0; i < 64; ++i) {
    ASSERT_EQ(Actions::consumeBackgroundRequest(request("localNetwork", kNow, tokenNumber(i)), kNow + i * 0.1, delivered),
              P::localNetwork);
  }
  EXPECT_EQ(Actions::consumeBackgroundRequest(request("localNetwork", kNow + 6.4, tokenNumber(64)), kNow + 6.4, delivered),
            std::nullopt);
  // Once the first entry is 10 s old it makes room.
  EXPECT_EQ(Actions::consumeBackgroundRequest(request("localNetwork", kNow + 9.5, tokenNumber(64)), kNow + 10, delivered),
            P::localNetwork);
  EXPECT_EQ(delivered.tokens.size(), 64u);
}

TEST(AppPermissionActions, LaunchArgumentsCarryTheRequest) {
  const auto arguments = Actions::backgroundLaunchArguments(P::inputMonitoring, kToken, kNow);
  EXPECT_EQ(arguments, (std::vector<std::string>{"--open-background-permission", "inputMonitoring", kToken,
                                                 "1700000000.25"}));
  std::vector<std::string> launch = {"/x/Tarnwick Background", "-psn_0"};
  launch.insert(launch.end(), arguments.begin(), arguments.end());
  const auto notification = Actions::backgroundLaunchRequest(launch, AppBundle{"/x.app", {{"CFBundleIdentifier", std::string("com.vesk.Quorvane.background")}, {"QuorvaneBackgroundController", true}}});
  ASSERT_TRUE(notification);
  EXPECT_EQ(notification->name, "com.vesk.Quorvane.background.openPermission");
  Actions::Delivered delivered;
  EXPECT_EQ(Actions::consumeBackgroundRequest(*notification, kNow + 9.9, delivered), P::inputMonitoring);

  const std::vector<std::string> none[] = {
      {"app", "--open-background-permission"},
      {"app", "--open-background-permission", "inputMonitoring", kToken},
      {"app", "--open-background-permission", "inputMonitoring", kToken, "soon"},
      {"app", "--open-background-permission", "inputMonitoring", kToken, "12.5s"},
      {"app", "inputMonitoring", kToken, "12.5"},
  };
  for (const auto& args : none) EXPECT_FALSE(Actions::backgroundLaunchRequest(args)) << args.size();
}

// Records what opening reaches; every open succeeds unless told otherwise.
class PermissionOpening : public ::testing::Test {
 protected:
  struct Opened {
    std::string url;
    std::vector<std::string> arguments;
    bool activates;
  };
  struct Posted {
    std::string name;
    std::optional<std::string> object;
    json::Json userInfo;
  };

  Actions::Hooks hooks(bool settingsClient) {
    Actions::Hooks h;
    h.bundle = {"/Applications/Tarnwick.app",
                {{"CFBundleIdentifier", std::string("com.vesk.Quorvane")},
                 {"QuorvaneBackgroundControllerEnabled", settingsClient}}};
    h.now = [] { return kNow; };
    h.newToken = [] { return std::string(kToken); };
    h.openApplication = [this](const std::string& url, const std::vector<std::string>& arguments, bool activates,
                               std::function<void(std::optional<std::string>)> done) {
      applications_.push_back({url, arguments, activates});
      done(applicationError_);
    };
    h.openURL = [this](const std::string& url) {
      urls_.push_back(url);
      return urlOpens_;
    };
    h.openLoginItemsSettings = [this] { ++loginItemsSettings_; };
    h.post = [this](const std::string& name, const std::optional<std::string>& object, const json::Json& userInfo) {
      posted_.push_back({name, object, userInfo});
    };
    h.requestGrant = [this](P permission) { grants_.push_back(permission); };
    return h;
  }
  Actions::ReportError report() {
    return [this](const std::string& message) { errors_.push_back(message); };
  }

  std::optional<std::string> applicationError_;
  bool urlOpens_ = true;
  std::vector<Opened> applications_;
  std::vector<std::string> urls_;
  int loginItemsSettings_ = 0;
  std::vector<Posted> posted_;
  std::vector<P> grants_;
  std::vector<std::string> errors_;
};

TEST_F(PermissionOpening, ASettingsClientAsksTheAgent) {
  Actions::open(P::inputMonitoring, report(), hooks(true));
  ASSERT_EQ(applications_.size(), 1u);
  EXPECT_EQ(applications_[0].url, "/Applications/Tarnwick.app/Contents/Library/LoginItems/Tarnwick Background.app");
  EXPECT_EQ(applications_[0].arguments, Actions::backgroundLaunchArguments(P::inputMonitoring, kToken, kNow));
  EXPECT_FALSE(applications_[0].activates);
  ASSERT_EQ(posted_.size(), 1u);
  EXPECT_EQ(posted_[0].name, "com.vesk.Quorvane.background.openPermission");
  EXPECT_EQ(posted_[0].object, "inputMonitoring");
  EXPECT_EQ(posted_[0].userInfo, (json::Json{{"requestedAt", kNow}, {"requestID", kToken}}));
  EXPECT_TRUE(urls_.empty());
  EXPECT_TRUE(grants_.empty());

  // The agent takes the posted request once.
  Actions::Delivered delivered;
  const platform::DistributedNotification notice{posted_[0].name, posted_[0].object, posted_[0].userInfo, kNow};
  EXPECT_EQ(Actions::consumeBackgroundRequest(notice, kNow + 1, delivered), P::inputMonitoring);
  EXPECT_EQ(Actions::consumeBackgroundRequest(notice, kNow + 1, delivered), std::nullopt);
}

TEST_F(PermissionOpening, AnAgentThatCannotBeOpenedIsReported) {
  applicationError_ = "The application cannot be opened.";
  Actions::open(P::localNetwork, report(), hooks(true));
  EXPECT_EQ(errors_, std::vector<std::string>{"The application cannot be opened."});
  EXPECT_TRUE(posted_.empty());
}

TEST_F(PermissionOpening, OtherRequestsOpenThePaneHere) {
  Actions::open(P::loginItems, report(), hooks(true));
  EXPECT_EQ(loginItemsSettings_, 1);
  EXPECT_TRUE(applications_.empty());
  EXPECT_TRUE(urls_.empty());

  Actions::open(P::remoteLogin, report(), hooks(true));
  Actions::open(P::accessibility, report(), hooks(false));
  Actions::open(P::localNetwork, report(), hooks(false));
  Actions::open(P::inputMonitoring, report(), hooks(false));
  EXPECT_EQ(urls_, (std::vector<std::string>{AppPermissionInfo::settingsURL(P::remoteLogin),
                                             AppPermissionInfo::settingsURL(P::accessibility),
                                             AppPermissionInfo::settingsURL(P::localNetwork),
                                             AppPermissionInfo::settingsURL(P::inputMonitoring)}));
  EXPECT_EQ(grants_, (std::vector<P>{P::accessibility, P::inputMonitoring}));
  EXPECT_TRUE(applications_.empty());
  EXPECT_TRUE(posted_.empty());
  EXPECT_TRUE(errors_.empty());

  urlOpens_ = false;
  Actions::openLocally(P::accessibility, report(), hooks(false));
  EXPECT_EQ(errors_, std::vector<std::string>{"Could not open System Settings."});
  EXPECT_EQ(grants_.size(), 2u);
}

TEST_F(PermissionOpening, TheAgentShowsTheWindow) {
  auto agent = hooks(false);
  agent.bundle = {"/Applications/Tarnwick.app/Contents/Library/LoginItems/Tarnwick Background.app",
                  {{"CFBundleIdentifier", std::string("com.vesk.Quorvane.background")},
                   {"QuorvaneBackgroundController", true}}};
  Actions::showFromBackground(agent);
  ASSERT_EQ(applications_.size(), 1u);
  EXPECT_EQ(applications_[0].url, "/Applications/Tarnwick.app");
  EXPECT_EQ(applications_[0].arguments, std::vector<std::string>{"--show-permissions"});
  EXPECT_TRUE(applications_[0].activates);
  ASSERT_EQ(posted_.size(), 1u);
  EXPECT_EQ(posted_[0].name, "com.vesk.Quorvane.showPermissions");
  EXPECT_EQ(posted_[0].object, std::nullopt);
  EXPECT_EQ(posted_[0].userInfo, json::Json::object());

  applicationError_ = "gone";
  Actions::showFromBackground(agent);
  EXPECT_EQ(posted_.size(), 1u);
  EXPECT_TRUE(errors_.empty());
}

}  // namespace
}  // namespace tw
