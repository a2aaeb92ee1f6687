// `--remote-revoke` and `--remote-reset` in this process: the request on a
// real pipe, the simulated Mac's keychain and console, the reset alert
// answered by the test, and the test relay answering "relay.example".

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/files/private_directory.hpp"
#include "platform/runtime/files/testing_files.hpp"
#include "remote/native/remote_authority.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/protocol/testing_remote_identities.hpp"
#include "remote/relay/testing_remote_configuration.hpp"
#include "remote/shared/remote_shared_authority_store.hpp"
#include "remote/shared/testing_shared_approval.hpp"
#include "remote/store/remote_operation_ledger.hpp"
#include "remote_modes/remote_mac_locations.hpp"
#include "tests/remote_mode_fixture.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr int64_t kRevokeNow = RemoteModeFixture::kModeNow;
constexpr char kRevoked[] = "{\"revoked\":true}\n";

class RemoteRevokeResetModesTest : public RemoteModeFixture {
 protected:
  RemoteModeEnvironment environment() { return modeEnvironment(); }
  int revoke(const Json& body) { return runMode(RemoteMacConfiguration::revoke, body.dump(), environment()); }
  int reset(const Json& body) { return runMode(RemoteMacConfiguration::reset, body.dump(), environment()); }

  // An enabled record with a host credential and three controllers pinned.
  RemoteConfiguration enrolled() const {
    RemoteConfiguration record = configurationOf(5, 6);
    record.enabled = true;
    record.hostCredential = hostCredentialOf(7, kRevokeNow + 86'400);
    for (const auto& controller : controllers_) record.pins.push_back(pinOf(controller, {RemoteCapability::statusRead}));
    return record;
  }
  void save(const RemoteConfiguration& record) { ASSERT_TRUE(finish(store().save(record))); }
  std::string hostID() const { return configurationOf(5, 6).identity()->id(); }
  std::string path(const std::string& operation) const { return "/v1/remote/" + hostID() + "/" + operation; }

  // A shared-desk index as an approval leaves it; retireAll removes it.
  fs::path sharedIndex() const {
    return fs::path(directory()) / RemoteSharedAuthorityStore::folderName / RemoteSharedAuthorityStore::indexName;
  }
  void writeSharedIndex() const {
    EXPECT_TRUE(platform::makePrivateDirectory(sharedIndex().parent_path().string()));
    writePrivateFile(sharedIndex(), "{}");
  }
  std::string oldLedger() const { return RemoteMacLocations::ledgerDirectory(directory(), hostID()).string(); }

  const std::vector<RemoteIdentity> controllers_ = {identityOf(7, 8), identityOf(9, 10), identityOf(11, 12)};
};

TEST_F(RemoteRevokeResetModesTest, RevokingAControllerChangesThisMacFirstThenAsksTheRelayWithTheFreshToken) {
  RemoteConfiguration keysOnly = configurationOf(5, 6);
  keysOnly.pins = enrolled().pins;
  struct Row {
    std::string name;
    RemoteConfiguration record;
    std::string deviceID;
    std::vector<size_t> pinsLeft;  // places in `record.pins`
    bool enabled;
  };
  const std::vector<Row> rows = {
      {"a pinned controller", enrolled(), controllers_[1].id(), {0, 2}, true},
      {"an id that is no pin", enrolled(), identityOf(13, 14).id(), {0, 1, 2}, true},
      {"no host credential", keysOnly, controllers_[0].id(), {1, 2}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    relay_ = std::make_unique<TestRelay>();
    relay_->script(path("revoke"), TestRelay::json(200, R"({"ok":true})"));
    save(row.record);
    writeSharedIndex();
    const size_t notices = delivered();
    EXPECT_EQ(revoke({{"deviceId", row.deviceID}, {"nativeToken", nativeTokenOf(0x33)}}), 0) << err_;
    EXPECT_EQ(out_, kRevoked);
    EXPECT_EQ(err_, "");

    const auto record = stored();
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->nativeToken.empty());
    EXPECT_NE(record->revision, row.record.revision);
    EXPECT_TRUE(RemoteBytes::uuid(record->revision));
    EXPECT_EQ(record->enabled, row.enabled);
    EXPECT_EQ(record->hostCredential, row.record.hostCredential);
    std::vector<RemotePin> left;
    for (const size_t place : row.pinsLeft) left.push_back(row.record.pins[place]);
    EXPECT_EQ(record->pins, left);
    EXPECT_FALSE(fs::exists(sharedIndex())) << "every shared-desk approval retired";
    EXPECT_GT(delivered(), notices);

    const auto requests = relay_->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, path("revoke"));
    EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer " + nativeTokenOf(0x33));
    EXPECT_EQ(signedBody(requests[0]), Json({{"deviceId", row.deviceID}}));
    for (const auto& connect : relay_->connects()) EXPECT_EQ(connect, "relay.example:443");
  }
}

TEST_F(RemoteRevokeResetModesTest, RevokingThisMacDisablesItBeforeTheRelayRevokesIt) {
  save(enrolled());
  relay_->script(path("host-disable"), TestRelay::json(200, R"({"ok":true})"));
  relay_->script(path("revoke"), TestRelay::json(200, R"({"ok":true})"));
  EXPECT_EQ(revoke({{"deviceId", hostID()}, {"nativeToken", nativeTokenOf(0x33)}}), 0) << err_;
  EXPECT_EQ(out_, kRevoked);

  const auto record = stored();
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->enabled);
  EXPECT_FALSE(record->hostCredential);
  EXPECT_FALSE(record->pendingHostDisable);
  EXPECT_TRUE(record->nativeToken.empty());
  EXPECT_EQ(record->pins, enrolled().pins);
  // The disable's own save names the record; this mode rotates nothing.
  EXPECT_EQ(fileContents(authorityPath()), RemoteAuthority::tag(*record).value());
  const auto requests = relay_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, path("host-disable"));
  EXPECT_EQ(requests[1].path, path("revoke"));
  EXPECT_EQ(signedBody(requests[1]), Json({{"deviceId", hostID()}}));
}

TEST_F(RemoteRevokeResetModesTest, ARevokeRequestThatDoesNotHoldFailsWithItsCode) {
  const std::string device = controllers_[0].id();
  EXPECT_EQ(revoke({{"deviceId", device}}), 1);
  EXPECT_EQ(err_, "Remote setup failed: offline\n") << "nothing stored";

  save(enrolled());
  const auto before = keychainFiles();
  const std::string shortID = RemoteBytes::encode(std::vector<uint8_t>(31, 0x44));
  const std::string padded = device + "=";
  Json tooLong = {{"deviceId", device}, {"nativeToken", 5}};
  tooLong["nativeToken"] = std::string(1'024 - tooLong.dump().size(), 'x');
  struct Row {
    std::string name;
    std::string body;
    std::string code;
  };
  const std::vector<Row> rows = {
      {"a device id of 31 bytes", Json({{"deviceId", shortID}}).dump(), "protocolError"},
      {"a padded device id", Json({{"deviceId", padded}}).dump(), "protocolError"},
      {"a device id that is a number", Json({{"deviceId", 5}}).dump(), "protocolError"},
      {"a token of 31 bytes", Json({{"deviceId", device}, {"nativeToken", shortID}}).dump(), "protocolError"},
      {"a third member", Json({{"deviceId", device}, {"nativeToken", nativeTokenOf(1)}, {"x", 1}}).dump(),
       "protocolError"},
      {"no device id", Json({{"nativeToken", nativeTokenOf(1)}}).dump(), "protocolError"},
      {"1,025 bytes", tooLong.dump(), "limited"},
  };
  ASSERT_EQ(rows.back().body.size(), 1'025u);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(runMode(RemoteMacConfiguration::revoke, row.body, environment()), 1);
    EXPECT_EQ(err_, "Remote setup failed: " + row.code + "\n");
    EXPECT_EQ(out_, "");
  }
  EXPECT_EQ(keychainFiles(), before);
  EXPECT_TRUE(relay_->requests().empty());

  // A token that is no text is no token: the stored one, always empty, is
  // refused before anything is sent, once this Mac has changed.
  EXPECT_EQ(revoke({{"deviceId", device}, {"nativeToken", 5}}), 1);
  EXPECT_EQ(err_, "Remote setup failed: authenticationRequired\n");
  EXPECT_EQ(stored()->pins.size(), 2u) << "the revoke can be repeated";
  EXPECT_TRUE(relay_->requests().empty());
  EXPECT_TRUE(alerts_.empty());
}

TEST_F(RemoteRevokeResetModesTest, AResetThatDoesNotHoldIsRefusedBeforeAnyAlert) {
  const Json request = {{"origin", "https://relay.example"}, {"nativeToken", nativeTokenOf(0x22)}};
  EXPECT_EQ(reset(request), 1);
  EXPECT_EQ(err_, "Remote setup failed: offline\n") << "nothing stored";

  save(enrolled());
  const auto before = keychainFiles();
  struct Row {
    std::string name;
    std::function<void(Json&)> change;
    std::string code;
  };
  const std::vector<Row> rows = {
      {"a third member", [](Json& b) { b["x"] = 1; }, "protocolError"},
      {"a token of 31 bytes",
       [](Json& b) { b["nativeToken"] = RemoteBytes::encode(std::vector<uint8_t>(31, 0x22)); }, "protocolError"},
      {"an origin that is no text", [](Json& b) { b["origin"] = 1; }, "protocolError"},
      {"no token", [](Json& b) { b.erase("nativeToken"); }, "protocolError"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Json body = request;
    row.change(body);
    EXPECT_EQ(reset(body), 1);
    EXPECT_EQ(err_, "Remote setup failed: " + row.code + "\n");
  }
  EXPECT_TRUE(alerts_.empty());
  EXPECT_TRUE(relay_->requests().empty());
  EXPECT_EQ(keychainFiles(), before);
}

TEST_F(RemoteRevokeResetModesTest, TheResetAlertAsksOnceAndOnlyResettingGoesOn) {
  save(enrolled());
  const auto before = keychainFiles();
  const std::string authority = fileContents(authorityPath());
  for (const std::optional<size_t> button : {std::optional<size_t>(1), std::optional<size_t>()}) {
    SCOPED_TRACE(button ? "취소" : "unanswered");
    answer_ = button;
    alerts_.clear();
    const size_t notices = delivered();
    EXPECT_EQ(reset({{"origin", "https://relay.example"}, {"nativeToken", nativeTokenOf(0x22)}}), 1);
    EXPECT_EQ(err_, "Remote setup failed: forbidden\n");
    ASSERT_EQ(alerts_.size(), 1u);
    const auto& alert = alerts_[0];
    EXPECT_EQ(alert.message, "원격 연결을 새로 등록하시겠습니까?");
    EXPECT_EQ(alert.informativeText,
              "이 Mac의 기존 원격 기기 승인을 모두 해제하고 새 기기 키를 만듭니다. 이 Mac의 디스플레이 설정은 그대로 "
              "유지됩니다. 새 계정 세션과 연결할 기기를 다시 승인하셔야 합니다.");
    EXPECT_EQ(alert.buttons, (std::vector<std::string>{"새로 등록", "취소"}));
    EXPECT_EQ(alert.escapeButton, 1u);
    EXPECT_TRUE(alert.fields.empty());
    EXPECT_TRUE(alert.switches.empty());
    EXPECT_EQ(keychainFiles(), before);
    EXPECT_EQ(fileContents(authorityPath()), authority);
    EXPECT_TRUE(relay_->requests().empty());
    EXPECT_EQ(delivered(), notices + 1) << "the consent finished";
  }
}

TEST_F(RemoteRevokeResetModesTest, AResetRetiresTheOldRoomAndLeavesANewDisabledIdentity) {
  struct Row {
    std::string name;
    std::vector<TestRelay::Reply> status;
    std::vector<TestRelay::Reply> revoke;
    std::string state;
  };
  const std::vector<Row> rows = {
      {"revoked now",
       {TestRelay::json(200, R"({"generation":7,"revoked":false,"expiresAt":null})")},
       {TestRelay::json(200, R"({"ok":true})")},
       "revoked"},
      {"already gone", {TestRelay::json(404, R"({"error":"notFound"})")}, {}, "absent"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    relay_ = std::make_unique<TestRelay>();
    for (const auto& reply : row.status) relay_->script(path("host-status"), reply);
    for (const auto& reply : row.revoke) relay_->script(path("revoke"), reply);
    save(enrolled());
    writeSharedIndex();
    fs::remove_all(fs::path(directory()) / RemoteMacLocations::ledgerFolder);  // the row before retired it
    ASSERT_TRUE(RemoteOperationLedger::migrate(oldLedger()));
    EXPECT_EQ(reset({{"origin", "https://relay.example"}, {"nativeToken", nativeTokenOf(0x22)}}), 0) << err_;

    const auto record = stored();
    ASSERT_TRUE(record);
    const auto identity = record->identity().value();
    EXPECT_NE(identity.id(), hostID());
    EXPECT_EQ(out_, R"({"card":{"boxKey":")" + identity.boxKey() + R"(","role":"host","signKey":")" +
                        identity.signKey() + R"(","version":"TWK-PAIR/1"},"enabled":false,"oldRoomRevoked":)" +
                        (row.state == "revoked" ? "true" : "false") + R"(,"oldRoomState":")" + row.state +
                        R"(","reset":true})" + "\n");
    EXPECT_FALSE(record->enabled);
    EXPECT_TRUE(record->pins.empty());
    EXPECT_TRUE(record->nativeToken.empty());
    EXPECT_FALSE(record->hostCredential);
    EXPECT_FALSE(record->pendingHostDisable);
    EXPECT_EQ(record->origin, "https://relay.example");
    EXPECT_EQ(fileContents(authorityPath()), RemoteAuthority::tag(*record).value());
    EXPECT_FALSE(RemoteOperationLedger::migrate(oldLedger())) << "the old ledger is retired";
    EXPECT_FALSE(fs::exists(sharedIndex()));

    const auto requests = relay_->requests();
    ASSERT_EQ(requests.size(), row.revoke.empty() ? 1u : 2u);
    EXPECT_EQ(requests[0].path, path("host-status"));
    for (const auto& request : requests) {
      EXPECT_EQ(request.headers.at("authorization"), "Bearer " + nativeTokenOf(0x22));
    }
    if (!row.revoke.empty()) EXPECT_EQ(requests[1].path, path("revoke"));
    for (const auto& connect : relay_->connects()) EXPECT_EQ(connect, "relay.example:443");
  }
}

TEST_F(RemoteRevokeResetModesTest, ARelayFailureAtTheOldRoomLeavesTheOldRecordForTheRecoveryToDisable) {
  save(enrolled());
  relay_->script(path("host-status"), TestRelay::json(503, R"({"error":"any"})"));
  EXPECT_EQ(reset({{"origin", "https://relay.example"}, {"nativeToken", nativeTokenOf(0x22)}}), 1);
  EXPECT_EQ(err_, "Remote setup failed: offline\n");
  EXPECT_EQ(out_, "");
  EXPECT_EQ(stored(), enrolled()) << "the old record still stored";
  EXPECT_NE(fileContents(authorityPath()), RemoteAuthority::tag(enrolled()).value()) << "the authority rotated";

  relay_->script(path("host-disable"), TestRelay::json(200, R"({"ok":true})"));
  const auto modeEnvironment = environment();
  EXPECT_EQ(finish(RemoteMacConfiguration::retryPendingDisable(modeEnvironment)).value(), true);
  const auto record = stored();
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->enabled);
  EXPECT_EQ(record->identity()->id(), hostID());
  EXPECT_EQ(relay_->requests().back().path, path("host-disable"));
}

}  // namespace
}  // namespace tw::testing
