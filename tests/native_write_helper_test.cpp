// The dispatcher's permitted helper writes against a stand-in helper
// process: what the helper is started with, the permit's lease around the
// run, and which replies leave a completion record.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "dispatcher/native_write.hpp"
#include "dispatcher/testing_native_issuing.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"
#include "remote/permits/remote_helper_operation.hpp"
#include "tests/hanging_tool_clock.hpp"

namespace tw {
namespace {

class NativeWriteHelperTest : public testing::NativeIssuingTest {
 protected:
  void SetUp() override {
    NativeIssuingTest::SetUp();
    record_ = root_.path().toStdString() + "/helper-record.json";
    ::setenv("TW_FAKE_HELPER_RECORD", record_.c_str(), 1);
    ::setenv("TW_FAKE_HELPER_LEASES", leaseFolder().c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("TW_FAKE_HELPER_RECORD");
    ::unsetenv("TW_FAKE_HELPER_LEASES");
    NativeIssuingTest::TearDown();
  }

  QuorvaneModel& model(const platform::Clock* clock = nullptr) {
    auto environment = this->environment();
    if (clock) environment.clock = clock;
    model_ = std::make_unique<QuorvaneModel>((testing::buildDirectory() / "tw_fake_helper").string(), storage_,
                                             std::nullopt, false, std::move(environment));
    return *model_;
  }

  static RPCRequest request(const std::string& operation, const std::string& token) {
    RPCRequest value;
    value.operation = operation;
    value.token = token;
    value.protocolVersion = 2;
    return value;
  }

  // What the helper last wrote into its record; null when it never ran.
  nlohmann::json recorded() const {
    std::ifstream file(record_);
    if (!file) return nullptr;
    return nlohmann::json::parse(file);
  }

  std::string record_;
};

TEST_F(NativeWriteHelperTest, TheInstallationsHelperGetsOneOperationOnItsInputWhileTheLeaseLives) {
  auto& owner = model();
  owner.remoteProfileTarget = DeskProfileTarget{.name = "작업실", .device = 7, .inode = 9};
  const RemoteExecutionContext write = context();
  const auto reply = await(nativeWrite(issuing(&owner), request("setMacPowerSetting", "plain"), write));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_TRUE(reply->ok);
  EXPECT_EQ(refreshes_, 1);

  const nlohmann::json seen = recorded();
  ASSERT_TRUE(seen.is_object());
  EXPECT_EQ(seen["arguments"], nlohmann::json::parse(R"(["--remote-operation"])"));
  EXPECT_EQ(seen["leaseSeen"], true);
  const auto operation = json::decode<RemoteHelperOperation>(seen["input"].get<std::string>());
  ASSERT_TRUE(operation) << operation.error();
  EXPECT_EQ(nlohmann::json::parse(seen["input"].get<std::string>()).size(), 2u);
  EXPECT_EQ(operation->request.operation, "setMacPowerSetting");
  EXPECT_EQ(operation->permit.requestDigest, RemoteHelperOperation::digest(operation->request).value());
  // The guard comes with every write whenever the owner has a target.
  ASSERT_TRUE(operation->permit.profileGuard);
  EXPECT_EQ(*operation->permit.profileGuard, RemoteProfileGuard::of(*owner.remoteProfileTarget));

  EXPECT_TRUE(liveLeases().empty());
  EXPECT_TRUE(write.completion->hasHelperRecord());
}

TEST_F(NativeWriteHelperTest, OnlyARecordedOperationMarksTheCompletion) {
  auto& owner = model();
  const struct {
    const char* operation;
    const char* token;
    bool ok;
    bool recorded;
  } cases[] = {
      {"previewDisplaySettings", "details:unchanged", true, false},
      {"previewDisplaySettings", "details:changed", true, true},
      {"setMacPowerSetting", "details:unchanged", true, true},
      {"setMacPowerSetting", "fail:x", false, false},
      {"previewDisplaySettings", "fail:x", false, false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.operation) + " " + row.token);
    const RemoteExecutionContext write = context();
    const auto reply = await(nativeWrite(issuing(&owner), request(row.operation, row.token), write));
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->ok, row.ok);
    if (!row.ok) {
      EXPECT_EQ(reply->error, "x");
    }
    EXPECT_EQ(write.completion->hasHelperRecord(), row.recorded);
    EXPECT_TRUE(liveLeases().empty());
  }
}

TEST_F(NativeWriteHelperTest, AFailedRunOrAnUnreadableReplyFailsAndLeavesNoLease) {
  auto& owner = model();
  for (const char* token : {"garbage", "exit", "stderr:broken"}) {
    SCOPED_TRACE(token);
    const RemoteExecutionContext write = context();
    const auto reply = await(nativeWrite(issuing(&owner), request("setMacPowerSetting", token), write));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().code(), "indeterminate");
    EXPECT_FALSE(write.completion->hasHelperRecord());
    EXPECT_TRUE(liveLeases().empty());
  }
}

TEST_F(NativeWriteHelperTest, AHelperThatNeverAnswersIsEndedAtTheLimit) {
  testing::HangingToolClock clock("tw_fake_helper", std::chrono::seconds(60));
  auto& owner = model(&clock);
  const auto reply = await(nativeWrite(issuing(&owner), request("setMacPowerSetting", "hang"), context(), 10));
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().description().find("작업 시간이 초과되었습니다"), std::string::npos) << reply.error();
  EXPECT_EQ(clock.moves(), 1);
  EXPECT_TRUE(liveLeases().empty());
}

TEST_F(NativeWriteHelperTest, WithoutAuthorityOrOwnerNoHelperRuns) {
  auto& owner = model();
  authorityAnswers_ = false;
  const auto offline = await(nativeWrite(issuing(&owner), request("setMacPowerSetting", "plain"), context()));
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error(), RemoteFailure::offline);

  authorityAnswers_ = true;
  const auto ownerless = await(nativeWrite(issuing(nullptr), request("setMacPowerSetting", "plain"), context()));
  ASSERT_FALSE(ownerless);
  EXPECT_EQ(ownerless.error(), RemoteFailure::offline);
  EXPECT_EQ(refreshes_, 0);

  refusal_ = RemoteError(RemoteFailure::expired);
  const auto lapsed = await(nativeWrite(issuing(&owner), request("setMacPowerSetting", "plain"), context()));
  ASSERT_FALSE(lapsed);
  EXPECT_EQ(lapsed.error(), RemoteFailure::expired);
  EXPECT_TRUE(recorded().is_null());
  EXPECT_FALSE(std::filesystem::exists(leaseFolder()));
}

}  // namespace
}  // namespace tw
