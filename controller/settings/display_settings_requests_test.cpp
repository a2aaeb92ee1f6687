#include <gtest/gtest.h>

#include "controller/settings/display_settings_model.hpp"
#include "controller/settings/testing_settings_owner.hpp"
#include "platform/runtime/tasks/clock_sleep.hpp"

namespace tw {
namespace {

using testing::makeMode;
using testing::settingsDisplay;
using testing::SettingsModelTest;
using Answer = testing::FakeSettingsOwner::Answer;

RPCRequest named(const std::string& token) { return RPCRequest{.operation = "hello", .token = token}; }

// The request's token back after `seconds`; the tokens "fails" and "throws"
// fail the two ways a request can.
QCoro::Task<Expected<RPCResponse, HelperFailure>> echoAfter(const platform::Clock& clock, int seconds,
                                                           RPCRequest request) {
  co_await platform::ClockSleep::forDuration(clock, std::chrono::seconds(seconds));
  if (request.token == "fails") co_return Unexpected{HelperFailure(QuorvaneError("도우미 요청 실패"))};
  if (request.token == "throws") throw QuorvaneError("연결이 끊겼습니다.");
  RPCResponse response{.ok = true};
  response.token = request.token;
  co_return response;
}

TEST_F(SettingsModelTest, RequestsRunAtOnceAndReplyByAddressThenCompletion) {
  auto& model = make();
  // Each answer echoes the request's token after the delay it names.
  const auto after = [this](int seconds) -> Answer {
    return [this, seconds](std::string, RPCRequest request) { return echoAfter(clock_, seconds, std::move(request)); };
  };
  owner_->answers["b"] = after(0);
  owner_->answers[""] = after(1);
  int aCalls = 0;
  owner_->answers["a"] = [&](std::string, RPCRequest request) {
    return echoAfter(clock_, ++aCalls == 1 ? 3 : 2, std::move(request));
  };
  auto replies = start(model.requests({{"b", named("b")}, {"", named("")}, {"a", named("a1")}, {"a", named("a2")}}));
  drain();
  EXPECT_EQ(owner_->routed.size(), 4u) << "every request is under way before any reply";
  ASSERT_TRUE(finish(replies, std::chrono::seconds(1)));
  std::vector<std::string> order;
  for (const auto& reply : **replies) order.push_back(reply.address + ":" + *reply.response->token);
  EXPECT_EQ(order, (std::vector<std::string>{":", "a:a2", "a:a1", "b:b"}));

  auto failures = start(model.requests({{"b", named("fails")}, {"a", named("throws")}}));
  ASSERT_TRUE(finish(failures, std::chrono::seconds(1)));
  ASSERT_EQ((*failures)->size(), 2u);
  EXPECT_FALSE((**failures)[0].response);
  EXPECT_EQ((**failures)[0].error, "연결이 끊겼습니다.");
  EXPECT_EQ((**failures)[1].error, "도우미 요청 실패");

  owner_->routed.clear();
  auto none = start(model.requests({}));
  drain();
  ASSERT_TRUE(*none);
  EXPECT_TRUE((*none)->empty());
  EXPECT_TRUE(owner_->routed.empty());
}

TEST_F(SettingsModelTest, NormalizedTakesTheCanvasIdentityOfTheSameMacsScreen) {
  auto& model = make();
  Screen here;
  here.device = "mac-a";
  here.uuid = "U1";
  here.physicalID = "edid:9";
  Screen there = here;
  there.device = "mac-b";
  there.physicalID = "edid:8";
  owner_->screenList = {there, here};
  owner_->addressMap = {{"mac-a", ""}, {"mac-b", "b.sim"}};
  auto display = settingsDisplay("raw", false);
  display.displayUUID = "U1";
  const auto local = model.normalized({display, settingsDisplay("other")}, "");
  EXPECT_EQ(local[0].screenID, "mac-a/U1");
  EXPECT_EQ(local[0].physicalID, "edid:9");
  EXPECT_EQ(local[1], settingsDisplay("other"));
  EXPECT_EQ(model.normalized({display}, "b.sim")[0].screenID, "mac-b/U1");
  EXPECT_EQ(model.normalized({display}, "c.sim")[0], display) << "no screen of that Mac";
}

TEST_F(SettingsModelTest, ChangesByAddressDropWhatIsAlreadyInEffect) {
  auto& model = make();
  auto main = settingsDisplay("a/M", true);
  auto mirror = settingsDisplay("a/R");
  mirror.mirrorsDisplayUUID = "a/M";
  auto unrouted = settingsDisplay("c/U");
  auto remote = settingsDisplay("b/X");
  model.setInventories({main, mirror, unrouted, remote});
  model.routes = {{"a/M", ""}, {"a/R", ""}, {"b/X", "b.sim"}};
  using Changes = std::map<std::string, std::vector<DisplaySettingsChange>>;
  struct Case {
    const char* what;
    DisplaySettingsModel::RoleDrafts drafts;
    Changes expected;
  };
  const auto change = [](std::string uuid, std::optional<std::string> role = std::nullopt,
                         std::optional<std::string> source = std::nullopt) {
    return DisplaySettingsChange{.displayUUID = std::move(uuid), .role = std::move(role),
                                 .mirrorSourceUUID = std::move(source)};
  };
  const Case cases[] = {
      {"main that is main", {{"a/M", change("a/M", "main")}}, {}},
      {"mirror to its current source", {{"a/R", change("a/R", "mirror", "a/M")}}, {}},
      {"mirror to another source",
       {{"a/R", change("a/R", "mirror", "b/X")}},
       {{"", {change("a/R", "mirror", "b/X")}}}},
      {"extended while mirroring", {{"a/R", change("a/R", "extended")}}, {{"", {change("a/R", "extended")}}}},
      {"a display without a route", {{"c/U", change("c/U", "main")}}, {}},
      {"main elsewhere", {{"b/X", change("b/X", "main")}}, {{"b.sim", {change("b/X", "main")}}}},
  };
  for (const auto& c : cases) {
    model.setRoleDrafts(c.drafts);
    EXPECT_EQ(model.changesByAddress(false), c.expected) << c.what;
  }

  // A drafted mode travels even with its role in effect.
  auto moded = change("a/M", "main");
  moded.modeID = 7;
  model.setRoleDrafts({{"a/M", moded}});
  auto sent = moded;
  sent.role.reset();
  EXPECT_EQ(model.changesByAddress(false), (Changes{{"", {sent}}}));
}

TEST_F(SettingsModelTest, SizeChangesFollowThePlanOnlyWhenAsked) {
  auto& model = make();
  auto large = makeMode(1920, 1080, 3840, 2160, 1);
  auto small = makeMode(1280, 720, 2560, 1440, 2);
  large.isCurrent = true;
  auto a = settingsDisplay("a/A", true, {large, small});
  a.hardware = DisplayHardware{false, 480, 270, 0, 0, std::nullopt, std::nullopt, std::nullopt};
  model.setInventories({a});
  model.routes = {{"a/A", ""}};
  EXPECT_TRUE(model.changesByAddress(true).empty()) << "the chosen mode is the current one";
  EXPECT_FALSE(model.hasDraft());

  auto preferences = model.preferences();
  preferences.targetMMPerPoint = 0.375;
  model.setPreferences(preferences);
  EXPECT_TRUE(model.changesByAddress(false).empty());
  const auto changes = model.changesByAddress(true);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes.at("")[0].modeID, 2u);
  EXPECT_EQ(changes.at("")[0].modeKey, small.stableKey());
  EXPECT_TRUE(model.hasDraft());
}

// This Mac's helper answers "displaySettings" with `settings`, running
// `during` while the request is out.
QCoro::Task<Expected<RPCResponse, HelperFailure>> inventoryReply(std::vector<DisplaySettingsInventory> settings,
                                                                std::function<void()> during) {
  if (during) during();
  RPCResponse response{.ok = true};
  response.settings = std::move(settings);
  co_return response;
}

Answer inventoryAnswer(std::vector<DisplaySettingsInventory> settings, std::function<void()> during = {}) {
  return [settings, during](std::string, RPCRequest) { return inventoryReply(settings, during); };
}

TEST_F(SettingsModelTest, RemoteRefreshTakesThisMacAsTheWholeDesk) {
  auto& model = make();
  const auto keep = [](const DisplaySettingsModel::Inventories&) -> Expected<DisplayTextSizePreferences, HelperFailure> {
    DisplayTextSizePreferences preferences;
    preferences.targetMMPerPoint = 0.3;
    return preferences;
  };
  const auto run = [&](DisplaySettingsModel::PreferencePolicy policy) {
    auto result = start(model.remoteRefresh(std::move(policy)));
    drain();
    EXPECT_TRUE(*result);
    return std::move(**result);
  };
  const auto failure = [](const Expected<void, HelperFailure>& result) {
    return result ? std::optional<RemoteFailure>() : std::get<RemoteFailure>(result.error());
  };

  std::vector<DisplaySettingsInventory> many;
  for (int i = 0; i < 65; ++i) many.push_back(settingsDisplay("d/" + std::to_string(i)));
  owner_->answers[""] = inventoryAnswer(many);
  EXPECT_EQ(failure(run(keep)), RemoteFailure::indeterminate);
  many.pop_back();
  owner_->answers[""] = inventoryAnswer(many);
  EXPECT_EQ(failure(run(keep)), std::nullopt);
  owner_->answers[""] = inventoryAnswer({settingsDisplay("d/1"), settingsDisplay("d/1")});
  EXPECT_EQ(failure(run(keep)), RemoteFailure::indeterminate);

  auto virtualDisplay = settingsDisplay("d/V");
  virtualDisplay.isVirtual = true;
  owner_->answers[""] = inventoryAnswer({settingsDisplay("d/1", true), virtualDisplay});
  EXPECT_EQ(failure(run(keep)), std::nullopt);
  EXPECT_EQ(model.observedInventories().size(), 2u);
  ASSERT_EQ(model.inventories().size(), 1u);
  EXPECT_EQ(model.inventories()[0].screenID, "d/1");
  EXPECT_EQ(model.routes, (std::map<std::string, std::string>{{"d/1", ""}, {"d/V", ""}}));
  EXPECT_EQ(model.preferences().targetMMPerPoint, 0.3);
  EXPECT_EQ(model.committed, model.preferences());
  EXPECT_TRUE(model.loaded);
  EXPECT_TRUE(model.sharedInventoryComplete);

  // Without a policy the bridge's saved preferences; none plugged in yet.
  EXPECT_EQ(failure(run({})), RemoteFailure::unsupported);
  model.savedPreferences = keep;
  EXPECT_EQ(failure(run({})), std::nullopt);

  // Busy before, or becoming busy while this Mac answers.
  const std::function<void(DisplaySettingsModel&)> occupy[] = {
      [](auto& m) { m.setBusy(true); },
      [](auto& m) { m.setPreviewDeadline(Date{0}); },
      [](auto& m) { m.setRecovering(true); },
      [](auto& m) { m.pendingShared = PendingShared{"hub", DeskEdit{}}; },
  };
  for (const auto& arrange : occupy) {
    auto& before = make();
    arrange(before);
    owner_->routed.clear();
    auto result = start(before.remoteRefresh(keep));
    drain();
    EXPECT_EQ(failure(**result), RemoteFailure::busy);
    EXPECT_TRUE(owner_->routed.empty());

    auto& during = make();
    owner_->answers[""] = inventoryAnswer({settingsDisplay("d/2")}, [&] { arrange(during); });
    auto late = start(during.remoteRefresh(keep));
    drain();
    EXPECT_EQ(failure(**late), RemoteFailure::busy);
    EXPECT_TRUE(during.inventories().empty());
    EXPECT_FALSE(during.loaded);
  }
}

TEST_F(SettingsModelTest, ReceiveSharedMergesTheUsersWishesAndRecordsAChange) {
  auto& model = make();
  DisplayTextSizePreferences shared;
  shared.targetMMPerPoint = 0.3;
  shared.individualDisplayIDs = {"edid:1", "edid:2"};
  model.receiveShared(shared);
  EXPECT_EQ(model.committed, shared);
  EXPECT_EQ(model.preferences(), shared);
  EXPECT_TRUE(model.loaded);
  EXPECT_EQ(owner_->settingsEvents(), (std::vector<std::string>{"change/profile"}));
  const auto event = owner_->recorderValue.snapshot()["events"].back();
  EXPECT_EQ(event["counts"], (json::Json{{"individual", 2}}));
  model.receiveShared(shared);
  EXPECT_EQ(owner_->settingsEvents().size(), 1u) << "an unchanged desk records nothing";

  // The user's unsaved target against another Mac's change of the same target.
  auto wish = shared;
  wish.targetMMPerPoint = 0.25;
  model.setPreferences(wish);
  auto other = shared;
  other.targetMMPerPoint = 0.375;
  model.receiveShared(other);
  EXPECT_EQ(model.error(), "다른 Mac에서 같은 설정이 변경되었습니다. 최신 상태에서 다시 선택해 주세요.");
  EXPECT_EQ(model.committed, shared);
  EXPECT_EQ(model.preferences(), wish);

  // During a preview nothing moves.
  auto& previewing = make();
  previewing.previewSteps = {{"", "T"}};
  previewing.receiveShared(shared);
  EXPECT_FALSE(previewing.loaded);
  EXPECT_EQ(previewing.committed, DisplayTextSizePreferences{});
}

}  // namespace
}  // namespace tw
