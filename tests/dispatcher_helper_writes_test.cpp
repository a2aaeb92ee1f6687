// The dispatcher's permitted helper writes carried to a stand-in helper
// process: the power and rotation writes (what the helper is started with,
// how its reply becomes the action's answer or failure, and that the busy
// claim and the permit's lease never outlive the execution) and the write
// the desk settings bridge is handed.

#include <gtest/gtest.h>

#include <QObject>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "controller/model/quorvane_model.hpp"
#include "dispatcher/testing_desk_settings.hpp"
#include "dispatcher/testing_dispatcher.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"
#include "remote/permits/remote_helper_operation.hpp"

namespace tw::testing {
namespace {

class DispatcherHelperWrites : public DispatcherTest {
 protected:
  void SetUp() override {
    DispatcherTest::SetUp();
    record_ = root_.path().toStdString() + "/helper-record.json";
    reply_ = root_.path().toStdString() + "/helper-reply.json";
    ::setenv("TW_FAKE_HELPER_RECORD", record_.c_str(), 1);
    ::setenv("TW_FAKE_HELPER_REPLY", reply_.c_str(), 1);
    model_ = std::make_unique<QuorvaneModel>((buildDirectory() / "tw_fake_helper").string(), storage_, std::nullopt,
                                             false, ModelTest::environment());
    QObject::connect(model_.get(), &QuorvaneModel::busyChanged, [this] { ++busyWrites_; });
  }
  void TearDown() override {
    ::unsetenv("TW_FAKE_HELPER_RECORD");
    ::unsetenv("TW_FAKE_HELPER_REPLY");
    DispatcherTest::TearDown();
  }

  // The helper's next answer to a write.
  void helperAnswers(const RPCResponse& reply) const {
    std::ofstream(reply_, std::ios::trunc) << reply.toJson(DateForm::iso8601).dump() << "\n";
  }
  // The request the helper was last started with; null when it never ran.
  RemoteJSON::Value sentRequest() const {
    std::ifstream file(record_);
    if (!file) return nullptr;
    const auto seen = RemoteJSON::Value::parse(file);
    const auto operation = json::decode<RemoteHelperOperation>(seen["input"].get<std::string>());
    EXPECT_TRUE(operation) << operation.error();
    return RemoteJSON::Value::parse(seen["input"].get<std::string>())["request"];
  }
  // A record's coding compared by value, whatever the order of its members.
  static RemoteJSON::Value plain(const json::Json& coded) { return RemoteJSON::Value::parse(coded.dump()); }

  // Runs one execution to its end; the helper is a process of its own.
  Result execute(const RemoteCommand& command) {
    busyWrites_ = 0;
    std::filesystem::remove(record_);
    auto dispatcher = dispatcherWith(bridge_);
    auto result = start(dispatcher->execute(command, context()));
    EXPECT_TRUE(spinUntil([&] { return result->has_value(); }, 30'000)) << "the execution did not end";
    if (!result->has_value()) return Unexpected{RemoteError(RemoteFailure::indeterminate)};
    return std::move(**result);
  }

  static RemoteCommand setPower(const char* change) {
    return mutation("setPower", {{"change", RemoteJSON::Value::parse(change)}});
  }
  static constexpr const char* kDisplayOff =
      R"({"machineID":"MAC-1","field":"displayOff","source":"ac","expected":{"seconds":600},"desired":{"seconds":600}})";

  // This Mac's power settings with the display of power source "ac" going off after `seconds`.
  static MacPowerSnapshot power(int64_t seconds) {
    MacPowerSnapshot snapshot;
    snapshot.machineID = "MAC-1";
    snapshot.sources = {MacPowerSource{.id = "ac", .displayOff = {.seconds = seconds}}};
    return snapshot;
  }

  // The rotation of `count` upright displays.
  static DisplayRotationSnapshot rotation(size_t count) {
    DisplayRotationSnapshot snapshot{"MAC-1", {}};
    for (size_t index = 0; index < count; ++index) {
      char uuid[40];
      std::snprintf(uuid, sizeof uuid, "00000000-0000-4000-8000-%012zu", index + 1);
      snapshot.displays.push_back({uuid, uint32_t(100 + index), 0});
    }
    return snapshot;
  }
  static RemoteCommand saveBaseline(size_t displays) {
    return mutation("setRotation", {{"change", {{"action", "saveBaseline"}}},
                                    {"expected", plain(rotation(displays).toJson())}});
  }

  void expectReleased() const {
    EXPECT_FALSE(model_->busy.get());
    EXPECT_TRUE(leaseFiles().empty());
  }

  std::string record_;
  std::string reply_;
  int busyWrites_ = 0;
  std::shared_ptr<FakeSettingsBridge> bridge_ = std::make_shared<FakeSettingsBridge>();
};

TEST_F(DispatcherHelperWrites, APowerChangeTheHelperConfirmsAnswersWhatItSet) {
  helperAnswers(RPCResponse{.ok = true, .macPower = power(600)});
  const Result result = execute(setPower(kDisplayOff));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(RemoteJSON::Value(*result),
            RemoteJSON::Value::parse(R"({"field":"displayOff","value":{"seconds":600},"changed":false})"));
  EXPECT_EQ(sentRequest(), RemoteJSON::Value::parse(std::string(R"({"operation":"setMacPowerSetting",
      "protocolVersion":2,"macPowerChange":)") + kDisplayOff + "}"));
  EXPECT_EQ(busyWrites_, 2) << "claimed for the write, lowered after it";
  expectReleased();
}

TEST_F(DispatcherHelperWrites, APowerChangeTheHelperDidNotCarryOutFailsAndLowersTheClaim) {
  RPCResponse password{.ok = true, .details = "mac-power-authentication-required-v1", .macPower = power(300)};
  const struct {
    const char* name;
    RPCResponse reply;
    RemoteFailure failure;
  } rows[] = {
      {"another value read back", RPCResponse{.ok = true, .macPower = power(300)}, RemoteFailure::conflict},
      {"refused", RPCResponse{.ok = false, .error = "mac-power-observation-conflict-v1"}, RemoteFailure::conflict},
      {"the password asked for", password, RemoteFailure::authenticationRequired},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    helperAnswers(row.reply);
    const Result result = execute(setPower(kDisplayOff));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), row.failure);
    EXPECT_TRUE(sentRequest().is_object()) << "the helper ran";
    EXPECT_EQ(busyWrites_, 2);
    expectReleased();
  }
}

TEST_F(DispatcherHelperWrites, AWriteWhoseHelperGivesNoReadableReplyFailsAndLowersTheClaim) {
  for (const bool rotation : {false, true}) {
    SCOPED_TRACE(rotation ? "setRotation" : "setPower");
    std::ofstream(reply_, std::ios::trunc) << "not a reply\n";
    const Result result = execute(rotation ? saveBaseline(1) : setPower(kDisplayOff));
    ASSERT_FALSE(result);
    EXPECT_EQ(busyWrites_, 2) << "claimed for the write, lowered after it";
    expectReleased();
  }
}

TEST_F(DispatcherHelperWrites, TheLockDelayIsRefusedWithoutStartingTheHelper) {
  helperAnswers(RPCResponse{.ok = true, .macPower = power(600)});
  const Result result = execute(
      setPower(R"({"machineID":"MAC-1","field":"lockDelay","expected":{"seconds":300},"desired":{"seconds":5}})"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), RemoteFailure::forbidden);
  EXPECT_TRUE(sentRequest().is_null()) << "no helper was started";
  expectReleased();
}

TEST_F(DispatcherHelperWrites, ARotationWriteSendsTheChangeAndTheExpectationAndAnswersTheNewRotation) {
  DisplayRotationSnapshot after = rotation(32);
  after.displays[0].degrees = 90;
  helperAnswers(RPCResponse{.ok = true, .rotation = after});
  const Result result = execute(saveBaseline(32));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(RemoteJSON::Value(*result), plain(after.toJson()));
  EXPECT_EQ(sentRequest(), RemoteJSON::Value({{"operation", "changeScreenRotation"},
                                              {"protocolVersion", 2},
                                              {"rotationChange", {{"action", "saveBaseline"}}},
                                              {"expectedRotation", plain(rotation(32).toJson())}}));
  EXPECT_EQ(busyWrites_, 2);
  expectReleased();
}

TEST_F(DispatcherHelperWrites, ARotationWriteTheHelperRefusesIsAConflictAndLowersTheClaim) {
  for (const RPCResponse& reply : {RPCResponse{.ok = false, .rotation = rotation(1)}, RPCResponse{.ok = true}}) {
    helperAnswers(reply);
    const Result result = execute(saveBaseline(1));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), RemoteFailure::conflict);
    EXPECT_EQ(busyWrites_, 2);
    expectReleased();
  }
}

// The bridge's helper requests run under the working context through the
// dispatcher's own permitted write, each under a permit of its own.
TEST_F(DispatcherHelperWrites, TheDeskSettingsBridgeWritesThroughTheExecution) {
  bridge_->write = RPCRequest{.operation = "renameDisplay"};
  helperAnswers(RPCResponse{.ok = true, .details = "renamed"});
  const Result result =
      execute(mutation("setDisplayName", {{"screenID", "mac-a/A1"}, {"expected", "왼쪽"}, {"name", "오른쪽"}}));
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(bridge_->calls.size(), 1u);
  const auto& call = bridge_->calls[0];
  ASSERT_TRUE(call.permit) << "the write's own permit";
  ASSERT_TRUE(call.written);
  ASSERT_TRUE(*call.written) << call.written->error();
  EXPECT_EQ((*call.written)->details, "renamed");
  EXPECT_EQ(sentRequest().at("operation"), "renameDisplay");
  expectReleased();
}

}  // namespace
}  // namespace tw::testing
