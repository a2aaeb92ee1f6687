// The remote setup sheet of the installed settings application, signed
// with its background agent, as a person at the simulated Mac meets it:
// the menu command opens the sheet, a controller's card typed there and
// "로그인하고 연결" open the sign-in page, the pairing child's consent alert
// is answered, this Mac's card and fingerprint show, and "이 Mac 원격 연결
// 끄기" switches remote control off again, every child run through the
// Mac's route to the tests' relay.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <QElapsedTimer>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/runtime/files/private_directory.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/protocol/remote_pairing_card.hpp"
#include "remote/protocol/testing_remote_identities.hpp"
#include "remote/relay/remote_deployment.hpp"
#include "tests/agent_installation.hpp"
#include "tests/launched_app.hpp"
#include "tests/remote_pairing_route.hpp"
#include "tests/simulated_mac.hpp"
#include "tests/test_relay.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSetupCardField = "iPhone의 연결 정보를 붙여 넣어 주세요.";

class RemoteMacSetupEndToEnd : public EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    if (!RemoteDeployment::selected()) GTEST_SKIP() << "a build without a relay deployment pairs with nothing";
    ASSERT_TRUE(mac_.initialized());
    ASSERT_TRUE(AgentInstallation::available()) << "not installed; build with scripts/build";
    installation_.emplace(mac_, "",
                          "<key>RemoteKeychainAccessGroup</key><string>K7W2P9X4QZ.com.vesk.Quorvane</string>");
    // The agent first: the application's signature seals its bundle.
    sign(installation_->agentBundle, installation_->rootID + ".background");
    sign(installation_->root, installation_->rootID);
    relay_.emplace();
    ASSERT_TRUE(relay_->routeMac(mac_.home()));
    // The folder of this Mac's remote state, owner-only as the modes keep it.
    const fs::path remote = fs::path(mac_.home()) / "Library/Application Support/Quorvane/remote-host/com.vesk.Quorvane";
    ASSERT_TRUE(platform::makePrivateDirectory(remote.string()));
    for (fs::path folder = remote; folder != fs::path(mac_.home()); folder = folder.parent_path()) {
      fs::permissions(folder, fs::perms::owner_all);
    }
    agent_ = launchApp(installation_->agentProgram(), mac_.home());
    ASSERT_GT(agent_, 0) << "the agent did not finish launching";
    app_ = launchApp(installation_->root / "Contents/MacOS/Tarnwick", mac_.home());
    ASSERT_GT(app_, 0) << "the settings application did not finish launching";
  }
  void TearDown() override {
    for (const pid_t pid : {app_, agent_}) {
      if (pid <= 0) continue;
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    EventLoopTest::TearDown();
  }

  void sign(const fs::path& bundle, const std::string& identifier) {
    const auto run = mac_.sim({"bundle", "sign", QString::fromStdString(bundle.string()), "--identifier",
                               QString::fromStdString(identifier), "--anchor", "test-maker"});
    ASSERT_EQ(run.exit, 0) << run.err;
  }

  // The first listed record of `kind` ("alert" or "menu") that `matches`,
  // once there is one; null after a minute without.
  nlohmann::json awaitListed(const char* kind, const std::function<bool(const nlohmann::json&)>& matches) const {
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < realTimeLimit(60'000)) {
      const auto listed = nlohmann::json::parse(mac_.sim({kind, "list", "--json"}).out, nullptr, false);
      if (listed.is_array()) {
        for (const auto& record : listed) {
          if (matches(record)) return record;
        }
      }
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return nullptr;
  }
  nlohmann::json awaitSheet(const std::function<bool(const nlohmann::json&)>& matches) const {
    return awaitListed("alert", [&](const nlohmann::json& record) {
      return record.value("message", "") == "원격 연결" && matches(record);
    });
  }

  SimulatedMac mac_;
  std::optional<TestRelay> relay_;
  std::optional<AgentInstallation> installation_;
  pid_t agent_ = -1;
  pid_t app_ = -1;
};

TEST_F(RemoteMacSetupEndToEnd, APersonPairsThisMacFromTheSheetAndSwitchesItOffAgain) {
  const auto menu = awaitListed("menu", [](const nlohmann::json& record) {
    for (const auto& command : record.value("commands", nlohmann::json::array())) {
      if (command.value("title", "") == "원격 연결…") return true;
    }
    return false;
  });
  ASSERT_TRUE(menu.is_object()) << "no window offers \"원격 연결…\"";
  const auto chosen = mac_.sim({"menu", "choose", QString::fromStdString(menu.value("id", "")), "원격 연결…"});
  ASSERT_EQ(chosen.exit, 0) << chosen.err;
  const auto sheet = awaitSheet([](const nlohmann::json&) { return true; });
  ASSERT_TRUE(sheet.is_object()) << "the sheet is not listed";
  const QString id = QString::fromStdString(sheet.value("id", ""));

  // The account service and the relay answer each step of the pairing.
  relay_->script("/v1/catalog", TestRelay::json(200, R"({"emailLoginAvailable":true,"plans":[]})"));
  for (const char* operation : {"/register", "/pair"}) relay_->scriptEnding(operation, TestRelay::json(200, "{}"));
  relay_->scriptEnding("/host-status", TestRelay::json(200, R"({"generation":0,"revoked":false,"expiresAt":null})"));
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  relay_->scriptEnding("/host-enroll", TestRelay::json(200, R"({"credential":"h1.)" +
                                                              RemoteBytes::encode(std::vector<uint8_t>(32, 0x11)) +
                                                              R"(","generation":1,"expiresAt":)" +
                                                              std::to_string(now.count() + 86'400) + "}"));

  const std::string card = RemotePairingCard::make(identityOf(7, 8), "controller")->toJson().dump();
  const auto pressed = runBuilt("tarnwick-sim", {"alert", "answer", id, "로그인하고 연결", "--field", kSetupCardField},
                                mac_.home(), card + "\n");
  ASSERT_EQ(pressed.exit, 0) << pressed.err;
  const std::string token = RemoteBytes::encode(std::vector<uint8_t>(32, 0x22));
  signInOnThePage(mac_.home(), *relay_, token, now.count() + 300);
  if (HasFatalFailure()) return;

  // The pairing child asks the person at the Mac.
  const auto consent = awaitListed(
      "alert", [](const nlohmann::json& record) { return record.value("message", "") == "원격 기기를 연결하시겠습니까?"; });
  ASSERT_TRUE(consent.is_object()) << "no consent alert; open: " << mac_.sim({"alert", "list"}).out;
  const auto connected = mac_.sim({"alert", "answer", QString::fromStdString(consent.value("id", "")), "연결"});
  ASSERT_EQ(connected.exit, 0) << connected.err;

  const auto paired = awaitSheet([](const nlohmann::json& record) {
    return record.value("informativeText", "").find("\"role\":\"host\"") != std::string::npos;
  });
  ASSERT_TRUE(paired.is_object()) << "this Mac's card is not shown";
  const std::string shown = paired.value("informativeText", "");
  const auto host = RemotePairingCard::decode(shown.substr(shown.find('{'), shown.rfind('}') - shown.find('{') + 1),
                                              "host");
  ASSERT_TRUE(host) << shown;
  const std::string fingerprint = shown.substr(shown.rfind('\n') + 1);
  EXPECT_EQ(fingerprint.size(), 43u) << shown;
  // The token lives in no record of the Mac.
  EXPECT_TRUE(mac_.filesHolding(token).empty());

  relay_->scriptEnding("/host-disable", TestRelay::json(200, R"({"ok":true})"));
  const auto off = mac_.sim({"alert", "answer", id, "이 Mac 원격 연결 끄기"});
  ASSERT_EQ(off.exit, 0) << off.err;
  const auto disabled = awaitSheet([](const nlohmann::json& record) {
    const std::string note = record.value("note", "");
    return note == "원격 연결을 껐습니다." || note == "이 Mac에서는 껐습니다. 서버 폐기를 기다리고 있습니다.";
  });
  ASSERT_TRUE(disabled.is_object()) << "no outcome of the disable";
}

}  // namespace
}  // namespace tw::testing
