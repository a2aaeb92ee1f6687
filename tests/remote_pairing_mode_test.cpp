// `--remote-pair` in this process: the request on a real pipe, the
// simulated Mac's keychain, the consent alert answered by the test, and the
// test relay answering "relay.example".

#include "remote_modes/remote_pairing_mode.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/mac/services/distributed_center.hpp"
#include "platform/runtime/crypto/sha256.hpp"
#include "platform/runtime/files/testing_files.hpp"
#include "remote/native/remote_authority.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/protocol/remote_pairing_card.hpp"
#include "remote/protocol/testing_remote_identities.hpp"
#include "remote/relay/testing_remote_configuration.hpp"
#include "remote/shared/remote_shared_authority_store.hpp"
#include "remote/shared/testing_shared_approval.hpp"
#include "remote/store/testing_remote_keychain.hpp"
#include "remote_modes/remote_mac_configuration.hpp"
#include "remote_modes/remote_pairing_shared_approval.hpp"
#include "tests/remote_mode_fixture.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

class RemotePairingModeTest : public RemoteModeFixture {
 protected:

  // The request the settings window sends.
  Json request(std::vector<std::string> caps = {"status.read", "display.read"}) const {
    Json card = Json::parse(RemotePairingCard::make(controller_, "controller")->toJson().dump());
    return {{"origin", "https://relay.example"}, {"nativeToken", nativeTokenOf(0x22)}, {"controllerCard", card},
            {"caps", caps}};
  }

  std::string path(const std::string& operation) const { return "/v1/remote/" + hostID_ + "/" + operation; }
  // The four answers of a pairing, for whatever identity this Mac has.
  void scriptPairing() {
    for (const char* operation : {"/register", "/pair"}) relay_->scriptEnding(operation, TestRelay::json(200, "{}"));
    relay_->scriptEnding("/host-status", TestRelay::json(200, R"({"generation":5,"revoked":false,"expiresAt":null})"));
    relay_->scriptEnding("/host-enroll",
                         TestRelay::json(200, R"({"credential":")" + hostSecretOf(0x11) +
                                                  R"(","generation":6,"expiresAt":)" +
                                                  std::to_string(1'800'000'000 + 86'400) + "}"));
  }

  RemoteModeEnvironment environment() {
    RemoteModeEnvironment environment = modeEnvironment();
    environment.showAlert = [this](const platform::Alert& alert, const platform::CancellationToken&) {
      if (alert.switches.empty()) return answerAlert(alert);
      alerts_.push_back(alert);
      if (whileAlertOpen_) whileAlertOpen_();
      return answerSharedAlert(alert);
    };
    environment.readRecovery = [] { return RemoteAgentModeRecovery{}; };
    environment.screenCaptureAllowed = [] { return false; };
    environment.sharedApproval = [this](RemoteConfiguration, RemotePin pin) -> QCoro::Task<Expected<bool, RemoteError>> {
      ++approvalsAsked_;
      approvedPin_ = pin;
      co_return approval_;
    };
    if (sharedAuthority_) {
      // The shipped approval over this run's console, folder and alert; only
      // this Mac's desk files and its helper's snapshot are the test's.
      auto shared = RemotePairingSharedApproval::environment(environment);
      shared.dataDirectory = dataDirectory();
      shared.snapshot = [this] { return snapshot_; };
      shared.effectiveUserID = console_.userID;
      environment.sharedApproval = RemotePairingSharedApproval::through(std::move(shared));
    }
    return environment;
  }

  // The shared-desk alert: `sharedButton_` pressed with every box checked.
  platform::AlertResponse answerSharedAlert(const platform::Alert& alert) const {
    platform::AlertPanel panel(alert);
    platform::AlertAnswer answer;
    answer.button = sharedButton_;
    for (const auto& name : platform::labelNames(alert.switches)) answer.switches.emplace_back(name, true);
    const auto applied = panel.answer(answer);
    EXPECT_TRUE(applied) << (applied ? "" : applied.error());
    return panel.response();
  }
  // A pairing that asks for the shared-desk approval: it succeeds, with
  // the result's two flags as given.
  void pairAskingForSharedApproval(bool failed, bool approved) {
    scriptPairing();
    Json body = request();
    body["sharedApproval"] = true;
    EXPECT_EQ(pair(body.dump()), 0) << err_;
    const Json result = Json::parse(out_);
    EXPECT_EQ(result["sharedApprovalFailed"], failed);
    EXPECT_EQ(result["sharedApproved"], approved);
  }
  fs::path dataDirectory() const { return fs::path(home()) / "data"; }

  int pair(const std::string& body) { return runMode(RemoteMacConfiguration::pair, body, environment()); }

  const RemoteIdentity controller_ = identityOf(7, 8);
  std::string hostID_;
  Expected<bool, RemoteError> approval_ = true;
  int approvalsAsked_ = 0;
  std::optional<RemotePin> approvedPin_;
  bool sharedAuthority_ = false;
  std::string sharedButton_;
  Expected<Snapshot, RemoteError> snapshot_ = Snapshot{};
};

TEST_F(RemotePairingModeTest, ARequestThatDoesNotHoldIsRefusedBeforeAnyAlertOrRelayRequest) {
  // A Mac paired with the controller for "status.read" alone.
  RemoteConfiguration existing = configurationOf(5, 6);
  existing.pins.push_back(pinOf(controller_, {RemoteCapability::statusRead}));
  ASSERT_TRUE(finish(store().save(existing)));
  const auto before = keychainFiles();
  const auto withCard = [this](const std::function<void(Json&)>& change) {
    Json body = request();
    change(body["controllerCard"]);
    return body.dump();
  };
  const auto changed = [this](const std::function<void(Json&)>& change) {
    Json body = request();
    change(body);
    return body.dump();
  };
  struct Row {
    std::string name;
    std::string body;
    std::string code;
  };
  const std::vector<Row> rows = {
      {"no capability", changed([](Json& b) { b["caps"] = Json::array(); }), "forbidden"},
      {"a capability twice", changed([](Json& b) { b["caps"] = {"status.read", "status.read"}; }), "protocolError"},
      {"no such capability", changed([](Json& b) { b["caps"] = {"files.raed"}; }), "protocolError"},
      {"sharedApproval 0", changed([](Json& b) { b["sharedApproval"] = 0; }), "protocolError"},
      {"sharedApproval \"yes\"", changed([](Json& b) { b["sharedApproval"] = "yes"; }), "protocolError"},
      {"a sixth member", changed([](Json& b) {
         b["sharedApproval"] = false;
         b["second"] = 1;
       }), "protocolError"},
      {"caps a string", changed([](Json& b) { b["caps"] = "status.read"; }), "protocolError"},
      {"not an object", "[1]", "protocolError"},
      {"a host's card", withCard([](Json& c) { c["role"] = "host"; }), "forbidden"},
      {"version TWK-PAIR/2", withCard([](Json& c) { c["version"] = "TWK-PAIR/2"; }), "forbidden"},
      {"a card of 1,025 bytes",
       withCard([](Json& c) {
         c["version"] = std::string(1'025 - c.dump().size() + std::string("TWK-PAIR/1").size(), 'V');
       }),
       "limited"},
      {"another relay origin", changed([](Json& b) { b["origin"] = "https://other.example"; }), "conflict"},
      {"the controller pinned with other capabilities", request().dump(), "conflict"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(pair(row.body), 1);
    EXPECT_EQ(err_, "Remote setup failed: " + row.code + "\n");
    EXPECT_EQ(out_, "");
  }
  EXPECT_TRUE(alerts_.empty());
  EXPECT_TRUE(relay_->requests().empty());
  EXPECT_EQ(keychainFiles(), before);
}

TEST_F(RemotePairingModeTest, ATokenTooShortToEnableAMacWithoutConfigurationIsRefused) {
  Json body = request();
  body["nativeToken"] = std::string(15, 't');
  EXPECT_EQ(pair(body.dump()), 1);
  EXPECT_EQ(err_, "Remote setup failed: authenticationRequired\n");
  body["nativeToken"] = nativeTokenOf(0x22);
  body["origin"] = "https://other.example";
  EXPECT_EQ(pair(body.dump()), 1);
  EXPECT_EQ(err_, "Remote setup failed: indeterminate\n") << "another relay selects no deployment";
  EXPECT_TRUE(alerts_.empty());
  EXPECT_TRUE(relay_->requests().empty());
  EXPECT_FALSE(stored());
}

TEST_F(RemotePairingModeTest, TheAlertShowsTheControllersFingerprintAndOnlyConnectingGoesOn) {
  for (const std::optional<size_t> button : {std::optional<size_t>(1), std::optional<size_t>()}) {
    SCOPED_TRACE(button ? "취소" : "unanswered");
    answer_ = button;
    alerts_.clear();
    const size_t notices = delivered();
    EXPECT_EQ(pair(request({"status.read", "display.read"}).dump()), 1);
    EXPECT_EQ(err_, "Remote setup failed: forbidden\n");
    ASSERT_EQ(alerts_.size(), 1u);
    const auto& alert = alerts_[0];
    EXPECT_EQ(alert.message, "원격 기기를 연결하시겠습니까?");
    EXPECT_EQ(alert.buttons, (std::vector<std::string>{"연결", "취소"}));
    EXPECT_EQ(alert.returnButton, 0u);
    EXPECT_EQ(alert.escapeButton, 1u);
    std::vector<uint8_t> keys = RemoteBytes::decode(controller_.signKey(), 65).value();
    const auto box = RemoteBytes::decode(controller_.boxKey(), 65).value();
    keys.insert(keys.end(), box.begin(), box.end());
    const std::string fingerprint = RemoteBytes::encode(platform::crypto::sha256(keys));
    EXPECT_EQ(alert.informativeText,
              "이 Mac의 화면 캡처·클릭·키 입력과 지속적인 표시 설정 변경을 선택한 권한 범위에서 허용합니다. 다른 Mac이나 "
              "로그인 인증은 포함하지 않습니다.\n\n상대 기기에 표시된 두 공개 키의 지문과 권한을 직접 대조해 주세요.\n\n" +
                  controller_.id() + "\n" + fingerprint + "\n\ndisplay.read, status.read\n\nhttps://relay.example");
    EXPECT_FALSE(stored()) << "no keychain item";
    EXPECT_TRUE(relay_->requests().empty());
    EXPECT_EQ(delivered(), notices + 1) << "the consent finished";
  }
}

TEST_F(RemotePairingModeTest, APairingRegistersPairsEnrolsAndPrintsThisMacsCard) {
  scriptPairing();
  EXPECT_EQ(pair(request().dump()), 0) << err_;
  const auto record = stored();
  ASSERT_TRUE(record);
  const auto identity = record->identity().value();
  hostID_ = identity.id();
  const std::vector<std::string> paths = {path("register"), path("pair"), path("host-status"), path("host-enroll")};
  const auto requests = relay_->requests();
  ASSERT_EQ(requests.size(), 4u);
  for (size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(requests[i].path, paths[i]);
  EXPECT_EQ(signedBody(requests[0]), Json({{"boxKey", identity.boxKey()}}));
  EXPECT_EQ(signedBody(requests[1]), Json({{"controllerSignKey", controller_.signKey()},
                                            {"controllerBoxKey", controller_.boxKey()},
                                            {"caps", {"display.read", "status.read"}}}));
  for (const auto& connect : relay_->connects()) EXPECT_EQ(connect, "relay.example:443");

  EXPECT_EQ(out_, R"({"card":{"boxKey":")" + identity.boxKey() + R"(","role":"host","signKey":")" + identity.signKey() +
                      R"(","version":"TWK-PAIR/1"},"controllerId":")" + controller_.id() + R"(","enabled":true,"hostId":")" +
                      identity.id() + R"(","sharedApprovalFailed":false,"sharedApproved":false})" + "\n");
  EXPECT_TRUE(record->enabled);
  EXPECT_TRUE(record->nativeToken.empty());
  ASSERT_TRUE(record->hostCredential);
  EXPECT_EQ(record->hostCredential->generation, 6);
  EXPECT_EQ(fileContents(authorityPath()), RemoteAuthority::tag(*record).value());
  ASSERT_FALSE(record->pins.empty());
  EXPECT_EQ(record->pins.back(), (RemotePin{controller_.signKey(), controller_.boxKey(),
                                            {RemoteCapability::statusRead, RemoteCapability::displayRead}, 1}));
  EXPECT_EQ(approvalsAsked_, 0) << "without \"sharedApproval\" nobody is asked";

  // Again, with another controller pinned meanwhile: one pin of it, now last.
  RemoteConfiguration withOther = *record;
  withOther.pins.push_back(pinOf(identityOf(9, 10), {RemoteCapability::statusRead}));
  ASSERT_TRUE(finish(store().save(withOther)));
  scriptPairing();
  EXPECT_EQ(pair(request({"display.read", "status.read"}).dump()), 0) << err_;
  const auto again = stored();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->identity()->id(), identity.id());
  EXPECT_EQ(std::count_if(again->pins.begin(), again->pins.end(),
                          [&](const RemotePin& pin) { return pin.id() == controller_.id(); }),
            1);
  EXPECT_EQ(again->pins.back().id(), controller_.id());
}

TEST_F(RemotePairingModeTest, TheSharedApprovalNeverFailsThePairing) {
  struct Row {
    std::string name;
    Expected<bool, RemoteError> approval;
    bool failed;
    bool approved;
  };
  const std::vector<Row> rows = {
      {"preparing or publishing fails", Unexpected{RemoteError(RemoteFailure::storage)}, true, false},
      {"declined", false, false, false},
      {"granted and published", true, false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    approval_ = row.approval;
    pairAskingForSharedApproval(row.failed, row.approved);
    ASSERT_TRUE(approvedPin_);
    EXPECT_EQ(approvedPin_->id(), controller_.id());
  }
  EXPECT_EQ(approvalsAsked_, 3);
}

TEST_F(RemotePairingModeTest, TheSharedDeskApprovalNamesThePairedControllerAndIsPublishedOnlyWhenGranted) {
  sharedAuthority_ = true;
  fs::create_directories(dataDirectory());
  writePrivateFile(dataDirectory() / "preferences.json", R"({"name":"P"})");
  Snapshot mac;
  mac.deviceID = "d1";
  for (const char* uuid : {"U1", "U2"}) {
    Screen screen;
    screen.device = "d1";
    screen.uuid = uuid;
    screen.name = uuid;
    mac.localScreens.push_back(screen);
  }
  const fs::path markers = fs::path(directory()) / RemoteSharedAuthorityStore::folderName;
  struct Row {
    std::string name;
    Expected<Snapshot, RemoteError> snapshot;
    std::string button;
    bool markersBlocked;
    size_t sharedAlerts;
    bool failed;
    bool approved;
  };
  const std::vector<Row> rows = {
      {"this Mac's screens cannot be read", Unexpected{RemoteError(RemoteFailure::indeterminate)}, "", false, 0, true,
       false},
      {"declined", mac, "허용 안 함", false, 1, false, false},
      {"granted but the markers cannot be written", mac, "선택한 범위 허용", true, 1, true, false},
      {"granted", mac, "선택한 범위 허용", false, 1, false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    snapshot_ = row.snapshot;
    sharedButton_ = row.button;
    fs::remove_all(markers);
    if (row.markersBlocked) std::ofstream(markers) << "not a folder";
    alerts_.clear();
    pairAskingForSharedApproval(row.failed, row.approved);
    ASSERT_EQ(alerts_.size(), 1 + row.sharedAlerts) << "the consent alert, then the shared-desk one";
    if (row.sharedAlerts != 0) {
      EXPECT_EQ(alerts_.back().buttons, (std::vector<std::string>{"허용 안 함", "선택한 범위 허용"}));
    }

    // The marker belongs to the paired controller under the enrolled record.
    const auto record = stored().value();
    const RemoteSharedSelector selector{"native", record.identity()->id(), controller_.id(), record.revision,
                                        std::nullopt};
    if (row.markersBlocked) continue;
    const auto marker = RemoteSharedAuthorityStore(directory()).evidence(selector);
    ASSERT_TRUE(marker) << marker.error();
    ASSERT_EQ(marker->has_value(), row.approved);
    if (row.approved) {
      EXPECT_EQ((*marker)->marker.scope.caps, (std::vector<std::string>{"display.read", "status.read"}));
    }
  }
}

TEST_F(RemotePairingModeTest, AConsoleLockedAfterTheAlertKeepsTheStoredRecordAsItWas) {
  RemoteConfiguration existing = configurationOf(5, 6);
  ASSERT_TRUE(finish(store().save(existing)));
  const auto before = keychainFiles();
  whileAlertOpen_ = [this] { console_.state = RemoteConsoleScope::State::locked; };
  EXPECT_EQ(pair(request().dump()), 1);
  EXPECT_EQ(err_, "Remote setup failed: authenticationRequired\n");
  EXPECT_EQ(keychainFiles(), before);
  EXPECT_TRUE(relay_->requests().empty());
}

TEST_F(RemotePairingModeTest, ARelayFailureAtPairLeavesTheNewKeysForTheNextPairing) {
  relay_->scriptEnding("/register", TestRelay::json(200, "{}"));
  relay_->scriptEnding("/pair", TestRelay::json(500, R"({"error":"unavailable"})"));
  EXPECT_EQ(pair(request().dump()), 1);
  const auto left = stored();
  ASSERT_TRUE(left);
  EXPECT_FALSE(left->enabled);
  EXPECT_TRUE(left->nativeToken.empty());
  EXPECT_TRUE(left->pins.empty());
  EXPECT_FALSE(left->hostCredential);

  scriptPairing();
  EXPECT_EQ(pair(request().dump()), 0) << err_;
  EXPECT_EQ(stored()->identity()->id(), left->identity()->id());
}

}  // namespace
}  // namespace tw::testing
