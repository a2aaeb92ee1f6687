#include "controller/apply/testing_apply_desk.hpp"
#include "geometry/external_layout.hpp"
#include "platform/runtime/files/file_contents.hpp"
#include "remote_modes/testing_remote_settings.hpp"

namespace tw::testing {
namespace {

class RemoteSetLayout : public RemoteSettingsTest {
 protected:
  // This Mac with U1 and U2 side by side, on a scripted desk whose requests
  // through the native path are kept apart from the others.
  void SetUp() override {
    RemoteSettingsTest::SetUp();
    grantedScreens_ = {"D1/U1", "D1/U2"};
    Screen left = settingsScreen("D1", "U1", {0, 0, 1920, 1080});
    left.primary = true;
    desk_.addresses = {{"D1", ""}};
    desk_.view = {left, settingsScreen("D1", "U2", {1920, 0, 1920, 1080})};
    auto given = ModelTest::environment();
    given.helperRoute = desk_.route();
    reset(std::move(given));
    model().screens = desk_.view;
    model().observedScreens = desk_.view;
  }


  RemoteMacSettings::NativeWrite nativeWrite() {
    return [this](RPCRequest request) -> QCoro::Task<Expected<RPCResponse, RemoteError>> {
      native_.push_back(request.operation);
      auto reply = desk_.answer("", std::move(request));
      if (!reply) co_return Unexpected{RemoteError(RemoteFailure::indeterminate)};
      co_return std::move(*reply);
    };
  }

  Outcome move(RemoteJSON::Object arguments, std::optional<RemoteExecutionContext> request = std::nullopt) {
    return runWrite("setLayout", std::move(arguments), nativeWrite(), std::move(request));
  }

  std::string expectedNow() {
    const auto read = RemoteMacSettings::layoutResult(model());
    EXPECT_TRUE(read);
    return read ? read->at("expected").get<std::string>() : std::string();
  }

  static RemoteJSON::Value at(RemoteJSON::Value x, RemoteJSON::Value y) {
    return RemoteJSON::Value::object({{"x", std::move(x)}, {"y", std::move(y)}});
  }

  ScriptedApplyDesk desk_;
  std::vector<std::string> native_;
};

TEST_F(RemoteSetLayout, MalformedPositionsAreProtocolErrorsBeforeAnyRequest) {
  const std::string expected = expectedNow();
  auto many = RemoteJSON::Value::object();
  for (int i = 0; i < 33; ++i) many["D1/X" + std::to_string(i)] = 1;
  auto third = at(0, 0);
  third["z"] = 0;
  struct Case {
    std::string label;
    RemoteJSON::Object arguments;
  };
  const std::vector<Case> cases = {
      {"33 positions, without expected", {{"positions", many}}},
      {"x 100000.5", {{"expected", expected}, {"positions", {{"D1/U1", at(100000.5, 0)}, {"D1/U2", at(1920, 0)}}}}},
      {"a Boolean", {{"expected", expected}, {"positions", {{"D1/U1", at(true, 0)}, {"D1/U2", at(1920, 0)}}}}},
      {"a text", {{"expected", expected}, {"positions", {{"D1/U1", at("0", 0)}, {"D1/U2", at(1920, 0)}}}}},
      {"U2 left out", {{"expected", expected}, {"positions", {{"D1/U1", at(0, 0)}}}}},
      {"an unknown display", {{"expected", expected}, {"positions", {{"D1/U1", at(0, 0)}, {"D1/U9", at(1920, 0)}}}}},
      {"a third key", {{"expected", expected}, {"positions", {{"D1/U1", third}, {"D1/U2", at(1920, 0)}}}}},
      {"only x", {{"expected", expected}, {"positions", {{"D1/U1", {{"x", 0}}}, {"D1/U2", at(1920, 0)}}}}},
      {"positions an array", {{"expected", expected}, {"positions", RemoteJSON::Value::array()}}},
      {"expected a number", {{"expected", 7}, {"positions", {{"D1/U1", at(0, 0)}, {"D1/U2", at(1920, 0)}}}}},
  };
  for (const auto& entry : cases) {
    EXPECT_EQ(failureOf(move(entry.arguments)), RemoteFailure::protocolError) << entry.label;
  }
  EXPECT_TRUE(desk_.requests.empty());
  EXPECT_TRUE(native_.empty());
  EXPECT_FALSE(model().remoteTransactionID);
}

TEST_F(RemoteSetLayout, AStaleRevisionIsAConflictAfterTheChecksPass) {
  // 100000 and -100000 pass the coordinate checks.
  const RemoteJSON::Object arguments = {
      {"expected", "0"}, {"positions", {{"D1/U1", at(100000, -100000)}, {"D1/U2", at(-100000.0, 1080)}}}};
  EXPECT_EQ(failureOf(move(arguments)), RemoteFailure::conflict);
  EXPECT_TRUE(desk_.requests.empty());
  EXPECT_TRUE(native_.empty());
  EXPECT_FALSE(model().remoteTransactionID);
}

// The connected displays of `screens` decide the keys, while the revision
// covers `observedScreens`: when the two differ, a caller that echoes the
// layout result it read is refused.
TEST_F(RemoteSetLayout, PositionsNamingTheObservedDisplaysAloneAreRefusedWhenTheScreensDiffer) {
  model().observedScreens = {desk_.view[0]};
  const auto read = RemoteMacSettings::layoutResult(model());
  ASSERT_TRUE(read);
  ASSERT_EQ(read->at("screens").size(), 1u);
  EXPECT_EQ(failureOf(move({{"expected", read->at("expected")}, {"positions", {{"D1/U1", at(0, 0)}}}})),
            RemoteFailure::protocolError);
}

TEST_F(RemoteSetLayout, AFreshRevisionRunsTheApplyThroughTheNativeHook) {
  Screen below = desk_.view[1];
  below.frame = {0, 1080, 1920, 1080};
  below.localFrame = below.frame;
  desk_.applied = std::vector<Screen>{desk_.view[0], below};
  const std::string before = expectedNow();
  const auto moved =
      move({{"expected", before}, {"positions", {{"D1/U1", at(0, 0)}, {"D1/U2", at(0, 1080)}}}});
  ASSERT_TRUE(moved) << moved.error() << " " << model().error.get().value_or("");
  EXPECT_NE(moved->at("expected"), before);
  EXPECT_EQ(moved->at("screens").at(1).at("frame"), RemoteJSON::Value::object({{"x", 0}, {"y", 1080}, {"width", 1920}, {"height", 1080}}));
  EXPECT_NE(std::find(native_.begin(), native_.end(), "applyLocal"), native_.end());
  EXPECT_EQ(std::find(native_.begin(), native_.end(), "applyLinks"), native_.end());
  EXPECT_FALSE(model().remoteTransactionID);
  EXPECT_FALSE(model().processingDeskRequest);
}

// The commit's notification has this Mac read its own desk again, a moment
// later, before the dispatcher releases the result: that read must leave the
// result releasable, or an arrangement that was made is reported as refused.
TEST_F(RemoteSetLayout, TheDeskReadThatFollowsTheCommitLeavesTheResultReleasable) {
  Screen below = desk_.view[1];
  below.frame = {0, 1080, 1920, 1080};
  below.localFrame = below.frame;
  desk_.applied = std::vector<Screen>{desk_.view[0], below};
  const auto request = context();
  const auto moved =
      move({{"expected", expectedNow()}, {"positions", {{"D1/U1", at(0, 0)}, {"D1/U2", at(0, 1080)}}}}, request);
  ASSERT_TRUE(moved) << moved.error() << " " << model().error.get().value_or("");
  const auto preferencesFile = [this] {
    auto bytes = platform::readFileContents(storage_ + "/preferences.json");
    return bytes ? *bytes : std::string();
  };
  const std::string preferences = preferencesFile();
  ASSERT_FALSE(preferences.empty());

  clock_.advance(std::chrono::seconds(3));
  auto reread = start(model().readSharedDesk({}));
  ASSERT_TRUE(finish(reread, std::chrono::milliseconds(100)));
  ASSERT_TRUE(**reread) << (**reread).error().errorDescription();
  EXPECT_EQ(preferencesFile(), preferences);

  auto released = start(request.resultAuthorization->validate());
  drain();
  ASSERT_TRUE(*released);
  EXPECT_TRUE(**released) << (**released).error();
}

TEST_F(RemoteSetLayout, AFailedApplyIsAConflict) {
  desk_.failures[" applyLocal"] = "refused";
  const std::string before = expectedNow();
  EXPECT_EQ(failureOf(move({{"expected", before}, {"positions", {{"D1/U1", at(0, 0)}, {"D1/U2", at(0, 1080)}}}})),
            RemoteFailure::conflict);
  EXPECT_FALSE(model().remoteTransactionID);
}

}  // namespace
}  // namespace tw::testing
