#include "dispatcher/display_read_actions.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "contracts/testing_modes.hpp"
#include "dispatcher/testing_dispatcher.hpp"
#include "observation/testing_snapshots.hpp"

namespace tw::testing {
namespace {

constexpr const char* kMain = "11111111-2222-4333-8444-555555555555";
constexpr const char* kSide = "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE";
constexpr const char* kMirror = "99999999-8888-4777-8666-555555555555";

class DisplayReadActions : public DispatcherTest {
 protected:
  void SetUp() override {
    DispatcherTest::SetUp();
    inventories_ = {makeInventory(kMain, makeModes(12, 4)), makeInventory(kSide, makeModes(10, std::nullopt)),
                 makeInventory(kMirror, makeModes(2, 1))};
    inventories_[2].mirrorsDisplayUUID = kMain;
    answers_[""] = [this](std::string, RPCRequest request) -> QCoro::Task<Expected<RPCResponse, ModelError>> {
      asked_.push_back(request.operation);
      if (settingsFailure_) co_return Unexpected{*settingsFailure_};
      if (settingsReply_) co_return *settingsReply_;
      RPCResponse reply{.ok = true};
      reply.settings = inventories_;
      co_return reply;
    };
  }

  RPCResponse snapshotReply() const {
    Screen main = makePrimaryScreen("mac-a", kMain, Frame{1000, 0, 1920, 1080});
    main.localFrame = Frame{0, 0, 1920, 1080};
    main.rotationDegrees = 90;
    Screen side = makeScreen("mac-a", kSide, Frame{2920, 0, 1280, 1024});
    side.localFrame = Frame{1920, 0, 1280, 1024};
    return RPCResponse{.ok = true, .snapshot = makeSnapshot("mac-a", {main, side})};
  }

  Result displays(RPCResponse snapshot) {
    auto running = dispatcher([snapshot](Dispatcher::Execution& execution) {
      return displaysAction(execution, snapshot);
    });
    return run(running->execute(command("displays"), context()));
  }

  Result displayModes(std::string uuid, int64_t offset, int64_t limit, std::optional<RPCResponse> reply = {}) {
    RPCResponse given{.ok = true};
    given.settings = inventories_;
    DisplayModesPage page{std::move(uuid), offset, limit};
    auto running = dispatcher([page, answer = reply.value_or(given)](Dispatcher::Execution& execution) {
      return displayModesAction(execution, page, answer);
    });
    return run(running->execute(command("displayModes"), context()));
  }

  std::vector<DisplaySettingsInventory> inventories_;
  std::optional<RPCResponse> settingsReply_;
  std::optional<ModelError> settingsFailure_;
  std::vector<std::string> asked_;
};

TEST_F(DisplayReadActions, DisplaysAnswersScreensCurrentSettingsAndTheirDigests) {
  const auto result = displays(snapshotReply());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(asked_, std::vector<std::string>{"displaySettings"});
  std::vector<std::string> keys;
  for (const auto& [key, value] : *result) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"expected", "screens", "settings"}));

  const auto& screens = result->at("screens");
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_EQ(screens[0]["rotation"], 90);
  EXPECT_EQ(screens[0]["frame"], (RemoteJSON::Value{{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}}));
  EXPECT_FALSE(screens[1].contains("rotation")) << "an unknown rotation is left out";
  EXPECT_EQ(screens[1]["frame"]["x"], 1920) << "the screen's own local frame, not its place in the arrangement";

  const auto& settings = result->at("settings");
  ASSERT_EQ(settings.size(), 3u);
  EXPECT_EQ(settings[0]["modes"].size(), 1u);
  EXPECT_EQ(settings[0]["modes"][0]["id"], 5);
  EXPECT_EQ(settings[0]["modeCount"], 12);
  EXPECT_EQ(settings[1]["modes"], RemoteJSON::Value::array());
  EXPECT_EQ(settings[1]["modeCount"], 10);
  EXPECT_EQ(settings[2]["mirrorsDisplayUUID"], kMain);

  const auto& expected = result->at("expected");
  ASSERT_EQ(expected.size(), 3u);
  const std::regex digest("[0-9a-f]{64}");
  for (const auto& display : inventories_) {
    ASSERT_TRUE(expected.contains(display.screenID)) << display.screenID;
    EXPECT_TRUE(std::regex_match(expected[display.screenID].get<std::string>(), digest));
  }
}

TEST_F(DisplayReadActions, DisplaysRefusesIncompleteRepliesAndPassesHelperFailuresOn) {
  RPCResponse refused = snapshotReply();
  refused.ok = false;
  EXPECT_EQ(displays(refused).error(), RemoteFailure::indeterminate);
  EXPECT_EQ(displays(RPCResponse{.ok = true}).error(), RemoteFailure::indeterminate) << "no snapshot";

  settingsReply_ = RPCResponse{.ok = true};
  EXPECT_EQ(displays(snapshotReply()).error(), RemoteFailure::indeterminate) << "no settings";
  settingsReply_ = RPCResponse{.ok = false};
  settingsReply_->settings = inventories_;
  EXPECT_EQ(displays(snapshotReply()).error(), RemoteFailure::indeterminate) << "settings not ok";

  settingsReply_.reset();
  settingsFailure_ = ModelError(RemoteFailure::limited);
  EXPECT_EQ(displays(snapshotReply()).error(), RemoteFailure::limited);
}

TEST_F(DisplayReadActions, DisplayModesPagesThroughOneDisplaysModes) {
  const struct {
    int64_t offset, limit;
    std::vector<int> ids;
  } pages[] = {{0, 64, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}, {8, 3, {9, 10}}, {2, 2, {3, 4}}, {10, 64, {}}};
  for (const auto& page : pages) {
    SCOPED_TRACE(page.offset);
    const auto result = displayModes(kSide, page.offset, page.limit);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->at("displayUUID"), kSide);
    EXPECT_EQ(result->at("offset"), page.offset);
    EXPECT_EQ(result->at("total"), 10);
    std::vector<int> ids;
    for (const auto& mode : result->at("modes")) ids.push_back(mode["id"].get<int>());
    EXPECT_EQ(ids, page.ids);
    EXPECT_TRUE(result->at("modes").is_array());
  }
  EXPECT_EQ(displayModes(kSide, 11, 64).error(), RemoteFailure::conflict) << "past the last mode";
  EXPECT_TRUE(asked_.empty()) << "the routing asked the helper";
}

TEST_F(DisplayReadActions, DisplayModesFindsOnlyTheExactTextInAnOkReply) {
  std::string lower = kSide;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  EXPECT_EQ(displayModes(lower, 0, 64).error(), RemoteFailure::conflict);
  EXPECT_EQ(displayModes("00000000-0000-4000-8000-000000000000", 0, 64).error(), RemoteFailure::conflict);
  RPCResponse refused{.ok = false};
  refused.settings = inventories_;
  EXPECT_EQ(displayModes(kSide, 0, 64, refused).error(), RemoteFailure::conflict);
  EXPECT_EQ(displayModes(kSide, 0, 64, RPCResponse{.ok = true}).error(), RemoteFailure::conflict) << "no settings";
}

}  // namespace
}  // namespace tw::testing
