// The installed background executable in its external enrolment mode,
// started by the settings window's end of the enrolment pipes (the enrolment
// test parent installed as the application): the refusals before the
// channel, the preconditions before any alert, the two alerts, the watchdog,
// and a new controller pinned and handed its sealed credential, also through
// the sheet's model.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/byte_span.hpp"
#include "bundle/app_bundle.hpp"
#include "platform/mac/services/distributed_center.hpp"
#include "platform/runtime/crypto/aes_gcm.hpp"
#include "platform/runtime/crypto/hkdf.hpp"
#include "platform/runtime/crypto/key_agreement.hpp"
#include "platform/runtime/crypto/sha256.hpp"
#include "platform/runtime/files/run_folder.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"
#include "platform/runtime/files/testing_files.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/sim/security/sim_keychain.hpp"
#include "platform/sim/security/sim_web_authentication.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_challenge.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_peer.hpp"
#include "remote/enrolment/flow/remote_setup_process.hpp"
#include "remote/enrolment/flow/testing_remote_external_enrollment.hpp"
#include "remote/native/remote_authority.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/protocol/remote_pairing_card.hpp"
#include "remote/protocol/testing_remote_identities.hpp"
#include "remote/relay/remote_deployment.hpp"
#include "remote/relay/testing_remote_configuration.hpp"
#include "remote/store/testing_remote_keychain.hpp"
#include "remote_modes/remote_mac_locations.hpp"
#include "tests/enrolment_parent.hpp"
#include "tests/fixture_bundle.hpp"
#include "tests/installed_child.hpp"
#include "tests/remote_pairing_route.hpp"
#include "tests/simulated_mac.hpp"
#include "tests/test_relay.hpp"

namespace tw::testing {
namespace {
// Named apart: these helpers share their unity batch with other process tests'.
namespace external_enrolment {

namespace fs = std::filesystem;
namespace Protocol = RemoteExternalEnrollmentProtocol;

constexpr char kMode[] = "--automation-external-enroll-v1";
constexpr char kRefused[] = "External enrollment failed: forbidden\n";

fs::path installed() { return buildDirectory() / "Tarnwick.app/Contents"; }
const fs::path kAgentProgram = "Library/LoginItems/Tarnwick Background.app/Contents/MacOS/Tarnwick Background";

int64_t wallSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void writeFile(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The delegated credential inside `sealed`, opened as the controller opens
// it: with its recipient key and this Mac's key-agreement key.
std::optional<std::string> openSealed(const nlohmann::json& sealed, const Protocol::Request& request,
                                      const RemoteIdentity& host) {
  const auto transcript = request.transcript();
  if (!transcript) return std::nullopt;
  const auto secret = platform::crypto::p256SharedSecret(enrollmentRecipient(), host.agreement().publicKey());
  if (!secret) return std::nullopt;
  const auto key = platform::crypto::hkdfSha256(secret->bytes(), platform::crypto::sha256(*transcript),
                                                byteSpan(std::string(Protocol::domain) + "/seal"), 32);
  auto box = RemoteBytes::decode(sealed.value("ciphertext", ""));
  const auto tag = RemoteBytes::decode(sealed.value("tag", ""), 16);
  const auto iv = RemoteBytes::decode(sealed.value("iv", ""), 12);
  if (!key || !box || !tag || !iv) return std::nullopt;
  box->insert(box->end(), tag->begin(), tag->end());
  const auto opened = platform::crypto::aesGcmOpen(*key, *iv, *box, byteSpan(*transcript));
  if (!opened) return std::nullopt;
  return std::string(opened->begin(), opened->end());
}

class ExternalEnrolmentMode : public EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    if (!RemoteDeployment::selected()) GTEST_SKIP() << "a build without a relay deployment enrols nothing";
    ASSERT_TRUE(mac_.initialized());
    ASSERT_TRUE(fs::exists(installed() / kAgentProgram)) << "not installed; build with scripts/build";
    // The settings window is the enrolment test parent; its agent is the
    // build's own, signed as one build with it.
    root_ = fs::path(home()) / "install/Tarnwick.app";
    const fs::path agent = root_ / RemoteSetupProcess::backgroundBundle;
    fs::create_directories(root_ / "Contents/MacOS");
    fs::create_directories(agent / "Contents/MacOS");
    fs::copy_file(installed() / "Info.plist", root_ / "Contents/Info.plist");
    fs::copy_file(buildDirectory() / "tw_enrolment_channel", root_ / "Contents/MacOS/Tarnwick");
    fs::copy_file(installed().parent_path() / RemoteSetupProcess::backgroundBundle / "Contents/Info.plist",
                  agent / "Contents/Info.plist");
    fs::copy_file(installed() / kAgentProgram, root_ / "Contents" / kAgentProgram);
    ASSERT_TRUE(sign(agent, "com.vesk.Quorvane.background"));
    ASSERT_TRUE(sign(root_, "com.vesk.Quorvane"));

    const auto bus = platform::notificationBusFolder(home());
    ASSERT_TRUE(bus);
    observer_.emplace(*bus, clock_);
    ASSERT_TRUE(observer_->observe("com.vesk.Quorvane.remoteConfigurationChanged",
                                   [this](const platform::DistributedNotification& note) { posted_.push_back(note); }));
  }

  bool sign(const fs::path& bundle, const std::string& identifier) const {
    return platform::sim::runCommand({"bundle", "sign", bundle.string(), "--identifier", identifier, "--anchor",
                                      "test-maker", "--home", home()})
               .exit == 0;
  }

  std::string home() const { return mac_.home(); }
  fs::path remoteDirectory() const {
    const ScopedHome scoped(home());
    return RemoteMacLocations::directory(AppBundle::at(root_));
  }
  RemoteKeychain store() {
    const ScopedHome scoped(home());
    return RemoteMacLocations::store(AppBundle::at(root_), keychain_);
  }

  // This Mac's record: identity (5, 6), enabled with a live host credential,
  // as `change` leaves it.
  void storeRecord(const std::function<void(RemoteConfiguration&)>& change = {}) {
    auto record = configurationOf(5, 6);
    record.enabled = true;
    record.hostCredential = hostCredentialOf(3, wallSeconds() + 86'400);
    if (change) change(record);
    auto keychain = store();
    const auto saved = KeychainStoreTest::finish(keychain.save(record));
    ASSERT_TRUE(saved) << saved.error();
  }
  // A record the store refuses to save, put in place as a stopped or
  // foreign writer could leave it: the item's bytes replaced, and the
  // authority file naming it.
  void plantRecord(const std::function<void(RemoteConfiguration&)>& change) {
    ASSERT_NO_FATAL_FAILURE(storeRecord());
    auto record = configurationOf(5, 6);
    record.enabled = true;
    record.hostCredential = hostCredentialOf(3, wallSeconds() + 86'400);
    change(record);
    const auto query = store().query();
    ASSERT_TRUE(query);
    const auto encoded = record.encode();
    ASSERT_TRUE(encoded);
    ASSERT_EQ(keychain_.update(*query, encoded->bytes()), 0);
    ASSERT_TRUE(RemoteAuthority::write(RemoteAuthority::tag(record).value(), remoteDirectory().string()));
  }
  std::optional<RemoteConfiguration> stored() {
    auto keychain = store();
    auto loaded = KeychainStoreTest::finish(keychain.load());
    if (!loaded) return std::nullopt;
    return *loaded;
  }

  size_t delivered() {
    for (int round = 0; round < 10; ++round) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return posted_.size();
  }
  bool consentFree() const {
    const platform::UniqueFd fd(
        ::open((remoteDirectory() / "remote-local-consent.lock").c_str(), O_RDWR | O_CLOEXEC));
    return fd.get() >= 0 && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
  }

  std::vector<nlohmann::json> alerts() const { return openAlerts(mac_); }
  nlohmann::json awaitAlert() const { return awaitOneAlert(mac_); }
  void answer(const nlohmann::json& alert, const QString& button) const {
    const auto run = mac_.sim({"alert", "answer", QString::fromStdString(alert.value("id", "")), button});
    EXPECT_EQ(run.exit, 0) << run.err;
  }

  // The parent, started on the Mac with the begin frame for `caps`.
  std::unique_ptr<EnrolmentParent> parent() {
    return std::make_unique<EnrolmentParent>(root_ / "Contents/MacOS/Tarnwick", root_, home(), home());
  }
  fs::path beginFile(const std::vector<std::string>& caps, bool sharedApproval = false) {
    const fs::path file = fs::path(home()) / ("begin-" + std::to_string(++files_));
    writeFile(file, frameText(beginObject(caps, sharedApproval)));
    return file;
  }
  // The agent run raw, so that its failure line can be read.
  std::unique_ptr<EnrolmentParent> raw(const std::vector<std::string>& caps, bool sharedApproval = false) {
    auto running = parent();
    running->command("raw " + beginFile(caps, sharedApproval).string() + " " + errorsPath().string());
    return running;
  }

  // A raw run for a new controller, paired once the person allows it and
  // signs in with `token`; its challenge, as the controller reads it.
  std::optional<Protocol::Challenge> pairedRaw(EnrolmentParent& running, TestRelay& relay, const std::string& token) {
    const auto pairing = awaitAlert();
    answer(pairing, "허용");
    signInOnThePage(home(), relay, token, wallSeconds() + 300);
    for (auto event = running.event(30'000); event; event = running.event(30'000)) {
      if (event->value("event", "") != "line") continue;
      auto challenge = Protocol::parseChallenge(event->value("text", ""), "https://relay.example",
                                                Protocol::Peer::of(enrollmentController()).value(), wallSeconds());
      if (!challenge) ADD_FAILURE() << challenge.error();
      if (!challenge) return std::nullopt;
      return *challenge;
    }
    ADD_FAILURE() << "no challenge";
    return std::nullopt;
  }
  // The controller's request for `ask`, handed to a raw run.
  void sendRequest(EnrolmentParent& running, const Protocol::Challenge& challenge, const RequestAsk& ask) {
    const fs::path file = fs::path(home()) / ("request-" + std::to_string(++files_));
    writeFile(file, requestFrame(challenge, ask));
    running.command("raw-send " + file.string());
  }
  // The relay answers the pairing of the controller, and each of `signIns`
  // sign-ins reads the account catalog first.
  void scriptPairing(TestRelay& relay, int signIns) const {
    for (int signIn = 0; signIn < signIns; ++signIn) {
      relay.script("/v1/catalog", TestRelay::json(200, R"({"emailLoginAvailable":true,"plans":[]})"));
    }
    relay.scriptEnding("/pair", TestRelay::json(200, nlohmann::json{{"ok", true},
                                                                    {"deviceId", enrollmentController().id()}}.dump()));
  }
  fs::path errorsPath() const { return fs::path(home()) / "agent-errors"; }
  std::string errors() const { return fileContents(errorsPath()); }

  // The raw agent's exit status, skipping the lines it wrote.
  static int exitOf(EnrolmentParent& running) {
    for (auto event = running.event(); event; event = running.event()) {
      if (event->value("event", "") == "exit") return event->value("status", -2);
    }
    return -2;
  }

  // The challenge the session's start handed back, as the controller reads it.
  static std::optional<Protocol::Challenge> challengeOf(EnrolmentParent& running) {
    const auto started = running.event(30'000);
    if (!started || started->value("event", "") != "started") {
      ADD_FAILURE() << (started ? started->dump() : "nothing");
      return std::nullopt;
    }
    auto challenge = Protocol::parseChallenge(started->value("challenge", ""), "https://relay.example",
                                              Protocol::Peer::of(enrollmentController()).value(), wallSeconds());
    if (!challenge) {
      ADD_FAILURE() << challenge.error();
      return std::nullopt;
    }
    return *challenge;
  }

  SimulatedMac mac_;
  fs::path root_;
  platform::sim::SimKeychain keychain_{platform::sim::SimHome(mac_.home())};
  std::optional<platform::DistributedCenter> observer_;
  std::vector<platform::DistributedNotification> posted_;
  int files_ = 0;
};

TEST_F(ExternalEnrolmentMode, AnythingButTheBackgroundBuildAloneStartedByItsWindowIsRefusedBeforeTheChannel) {
  const struct {
    const char* name;
    fs::path program;
    QStringList args;
  } rows[] = {
      {"an extra argument", installed() / kAgentProgram, {kMode, "x"}},
      {"the settings build", installed() / "MacOS/Tarnwick", {kMode}},
      {"started from a shell", installed() / kAgentProgram, {kMode}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    InstalledChild child(row.program, row.args, home());
    ASSERT_TRUE(child.started());
    child.write("\x01{}\n");
    const auto run = child.result();
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, kRefused);
  }
  EXPECT_TRUE(alerts().empty());
  EXPECT_EQ(delivered(), 0u);
}

TEST_F(ExternalEnrolmentMode, AStateThatCannotBeEnrolledEndsTheRunBeforeAnyAlert) {
  const struct {
    const char* name;
    std::function<void()> prepare;
    const char* code;
  } rows[] = {
      {"no stored record", [] {}, "authenticationRequired"},
      {"remote control off", [this] { storeRecord([](RemoteConfiguration& c) { c.enabled = false; }); },
       "authenticationRequired"},
      {"a native token",
       [this] { plantRecord([](RemoteConfiguration& c) { c.nativeToken = nativeTokenOf(0x22); }); },
       "authenticationRequired"},
      {"another relay origin",
       [this] { plantRecord([](RemoteConfiguration& c) { c.origin = "https://preview.relay.example"; }); },
       "indeterminate"},
      {"a locked console",
       [this] {
         storeRecord();
         ASSERT_EQ(mac_.sim({"console", "lock"}).exit, 0);
       },
       "authenticationRequired"},
      {"the login window",
       [this] {
         ASSERT_EQ(mac_.sim({"console", "unlock"}).exit, 0);
         ASSERT_EQ(mac_.sim({"console", "login-window"}).exit, 0);
       },
       "authenticationRequired"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    posted_.clear();
    ASSERT_NO_FATAL_FAILURE(row.prepare());
    auto running = raw({"display.read"});
    EXPECT_EQ(exitOf(*running), 1);
    EXPECT_EQ(errors(), std::string("External enrollment failed: ") + row.code + "\n");
    EXPECT_TRUE(alerts().empty());
    EXPECT_EQ(delivered(), 1u);
  }
}

TEST_F(ExternalEnrolmentMode, ThePairingAlertNamesBothKeysAndItsKeysChooseCancel) {
  ASSERT_NO_FATAL_FAILURE(storeRecord());
  auto running = raw({"status.read"});
  const auto alert = awaitAlert();
  EXPECT_EQ(alert.value("message", ""), "외부 MCP 기기를 연결하시겠습니까?");
  const std::string host = Protocol::fingerprint(Protocol::Peer::of(identityOf(5, 6)).value()).value();
  const std::string controller = Protocol::fingerprint(Protocol::Peer::of(enrollmentController()).value()).value();
  EXPECT_EQ(alert.value("informativeText", ""),
            "호스트 키 지문: " + host + "\n컨트롤러 키 지문: " + controller +
                "\n\nstatus.read\n\n선택한 기기에 위 권한과 확장 제어 v1을 허용합니다. 공유 책상 권한은 별도 "
                "승인합니다.");
  ASSERT_EQ(alert["buttons"].size(), 2u) << alert.dump();
  EXPECT_EQ(alert["buttons"][0].value("title", ""), "취소");
  EXPECT_EQ(alert["buttons"][1].value("title", ""), "허용");
  answer(alert, "취소");
  EXPECT_EQ(exitOf(*running), 1);
  EXPECT_TRUE(errors().ends_with("External enrollment failed: forbidden\n")) << errors();
  EXPECT_TRUE(consentFree());
  EXPECT_EQ(delivered(), 1u);
  EXPECT_EQ(stored()->pins.size(), 0u);
}

TEST_F(ExternalEnrolmentMode, AParentGoneWhileTheAlertIsOpenEndsTheRunAtTheNextTick) {
  ASSERT_NO_FATAL_FAILURE(storeRecord());
  // The agent is handed to this process once its parent is gone, so that
  // its status can be read.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  auto running = raw({"status.read"});
  const auto launched = running->event();
  ASSERT_TRUE(launched && launched->value("event", "") == "launched") << (launched ? launched->dump() : "");
  const pid_t agent = launched->value("pid", -1);
  (void)awaitAlert();
  ::kill(running->pid(), SIGKILL);
  QElapsedTimer waited;
  waited.start();
  int status = 0;
  // Until the agent is handed over, it is no child of this process.
  pid_t collected = 0;
  while (collected != agent && waited.elapsed() < realTimeLimit(10'000)) {
    collected = ::waitpid(agent, &status, WNOHANG);
    if (collected != agent) ::usleep(2'000);
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_LT(waited.elapsed(), realTimeLimit(2'000));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_TRUE(alerts().empty());
  EXPECT_TRUE(errors().ends_with("External enrollment failed: cancelled\n")) << errors();
  EXPECT_TRUE(consentFree());
  EXPECT_EQ(delivered(), 1u);
}

TEST_F(ExternalEnrolmentMode, AnotherConsoleUserBetweenTheAlertsEndsTheRunAtTheNextCheck) {
  ASSERT_NO_FATAL_FAILURE(storeRecord());
  TestRelay relay;
  ASSERT_TRUE(relay.routeMac(home()));
  scriptPairing(relay, 1);
  const std::string token = RemoteBytes::encode(std::vector<uint8_t>(32, 0x7E));
  auto running = raw({"display.read"});
  const auto challenge = pairedRaw(*running, relay, token);
  ASSERT_TRUE(challenge);
  ASSERT_EQ(mac_.sim({"console", "login-window"}).exit, 0);
  sendRequest(*running, *challenge, {.delegateExp = wallSeconds() + 600});
  EXPECT_EQ(exitOf(*running), 1);
  EXPECT_TRUE(errors().ends_with("\nExternal enrollment failed: authenticationRequired\n")) << errors();
  EXPECT_EQ(errors().find("외부 MCP 자동화 접근을 허용하시겠습니까?"), std::string::npos) << "no second alert";
  EXPECT_EQ(errors().find(token), std::string::npos);
  EXPECT_TRUE(alerts().empty());
  EXPECT_TRUE(consentFree());
  // The pin stays: nothing stored is undone by a later failure.
  ASSERT_EQ(stored()->pins.size(), 1u);
  EXPECT_EQ(delivered(), 2u);
}

TEST_F(ExternalEnrolmentMode, SharedDeskActionsThatCannotBePreparedAreRefusedBeforeTheCredentialSignIn) {
  ASSERT_NO_FATAL_FAILURE(storeRecord());
  TestRelay relay;
  ASSERT_TRUE(relay.routeMac(home()));
  scriptPairing(relay, 2);
  auto running = raw({"display.read"}, true);
  const auto challenge = pairedRaw(*running, relay, RemoteBytes::encode(std::vector<uint8_t>(32, 0x7E)));
  ASSERT_TRUE(challenge);
  sendRequest(*running, *challenge,
              {.caps = {"display.read"}, .tools = {"twk_layout"}, .actions = {"layout"},
               .delegateExp = wallSeconds() + 600});
  const auto consent = awaitAlert();
  EXPECT_EQ(consent.value("message", ""), "외부 MCP 자동화 접근을 허용하시겠습니까?");
  answer(consent, "허용");
  EXPECT_EQ(exitOf(*running), 1);
  EXPECT_TRUE(errors().ends_with("\nExternal enrollment failed: forbidden\n")) << errors();
  size_t exchanges = 0;
  for (const auto& sent : relay.requests()) exchanges += sent.path == "/v1/app/exchange";
  EXPECT_EQ(exchanges, 1u) << "only the pairing signed in";
  EXPECT_TRUE(consentFree());
}

TEST_F(ExternalEnrolmentMode, ANewControllerIsPinnedAndThenHandedItsSealedCredentialAgainWithoutPairing) {
  ASSERT_NO_FATAL_FAILURE(storeRecord());
  TestRelay relay;
  ASSERT_TRUE(relay.routeMac(home()));
  const std::string hostPath = "/v1/remote/" + identityOf(5, 6).id();
  const std::string controllerID = enrollmentController().id();
  const auto count = [&](const std::string& operation) {
    size_t found = 0;
    for (const auto& sent : relay.requests()) found += sent.path == hostPath + "/" + operation;
    return found;
  };

  // One enrolment through the settings window's session, the person allowing
  // every alert and signing in each time.
  const auto enrol = [&](bool pairs, std::optional<Protocol::Request>& taken, std::string& credential) {
    posted_.clear();
    const int64_t expiresAt = wallSeconds() + 600;
    credential = "a1." + RemoteBytes::encode(std::vector<uint8_t>(32, pairs ? 0x5A : 0x5B));
    if (pairs) {
      scriptPairing(relay, 2);
    } else {
      relay.script("/v1/catalog", TestRelay::json(200, R"({"emailLoginAvailable":true,"plans":[]})"));
    }
    relay.scriptEnding("/delegate", TestRelay::json(200, nlohmann::json{{"credential", credential},
                                                                        {"expiresAt", expiresAt}}.dump()));
    auto running = parent();
    running->command("start " + beginFile({"display.read"}).string());
    if (pairs) {
      const auto pairing = awaitAlert();
      EXPECT_EQ(pairing.value("message", ""), "외부 MCP 기기를 연결하시겠습니까?");
      answer(pairing, "허용");
      signInOnThePage(home(), relay, RemoteBytes::encode(std::vector<uint8_t>(32, 0x7E)), wallSeconds() + 300);
    }
    const auto challenge = challengeOf(*running);
    ASSERT_TRUE(challenge);
    const std::string request = requestFrame(*challenge, {.caps = {"display.read"},
                                                          .tools = {"twk_displays"},
                                                          .actions = {"displays"},
                                                          .delegateExp = expiresAt});
    taken.emplace(Protocol::parseRequest(request, *challenge, wallSeconds()).value());
    const fs::path file = fs::path(home()) / "request";
    writeFile(file, request);
    running->command("submit " + file.string());

    const auto consent = awaitAlert();
    EXPECT_EQ(consent.value("message", ""), "외부 MCP 자동화 접근을 허용하시겠습니까?");
    EXPECT_TRUE(consent.value("informativeText", "").starts_with(controllerID +
                                                                 "\n\n권한: display.read\n도구: twk_displays\n동작: "
                                                                 "displays\n만료: "))
        << consent.dump();
    answer(consent, "허용");
    signInOnThePage(home(), relay, RemoteBytes::encode(std::vector<uint8_t>(32, 0x7F)), wallSeconds() + 300);
    const auto sealed = running->event(30'000);
    ASSERT_TRUE(sealed && sealed->value("event", "") == "sealed") << (sealed ? sealed->dump() : "nothing");
    const auto opened = openSealed(nlohmann::json::parse(sealed->value("sealed", "")), *taken, identityOf(5, 6));
    ASSERT_TRUE(opened);
    const std::string response = nlohmann::json{{"credential", credential}, {"expiresAt", expiresAt}}.dump();
    EXPECT_EQ(*opened, response);
    EXPECT_TRUE(consentFree());
    EXPECT_TRUE(spinUntil([&] { return posted_.size() >= (pairs ? 2u : 1u); }));
    EXPECT_EQ(delivered(), pairs ? 2u : 1u);
  };

  std::optional<Protocol::Request> request;
  std::string credential;
  {
    SCOPED_TRACE("a new controller");
    ASSERT_NO_FATAL_FAILURE(enrol(true, request, credential));
    EXPECT_EQ(count("pair"), 1u);
    EXPECT_EQ(count("delegate"), 1u);
    const auto record = stored();
    ASSERT_TRUE(record);
    ASSERT_EQ(record->pins.size(), 1u);
    EXPECT_EQ(record->pins[0].id(), controllerID);
    EXPECT_EQ(record->pins[0].controlVersion, 1);
    EXPECT_TRUE(mac_.filesHolding(credential).empty());
  }
  {
    SCOPED_TRACE("the controller pinned already");
    ASSERT_NO_FATAL_FAILURE(enrol(false, request, credential));
    EXPECT_EQ(count("pair"), 1u);
    EXPECT_EQ(count("delegate"), 2u);
  }
}

TEST_F(ExternalEnrolmentMode, TheSheetModelOnItsStandardServicesTakesAPastedCardToTheSealedReply) {
  ASSERT_NO_FATAL_FAILURE(storeRecord());
  TestRelay relay;
  ASSERT_TRUE(relay.routeMac(home()));
  const int64_t expiresAt = wallSeconds() + 600;
  const std::string credential = "a1." + RemoteBytes::encode(std::vector<uint8_t>(32, 0x5C));
  scriptPairing(relay, 2);
  relay.scriptEnding("/delegate", TestRelay::json(200, nlohmann::json{{"credential", credential},
                                                                      {"expiresAt", expiresAt}}.dump()));
  // The sheet, as the parent reports it whenever its phase moves.
  const auto nextSheet = [](EnrolmentParent& running) {
    for (auto event = running.event(30'000); event; event = running.event(30'000)) {
      if (event->value("event", "") == "sheet") return *event;
    }
    return nlohmann::json{{"phase", "none"}};
  };
  const auto peerPrint = [](const RemoteIdentity& identity) {
    return Protocol::fingerprint(Protocol::Peer::of(identity).value()).value();
  };

  auto running = parent();
  const fs::path card = fs::path(home()) / "card";
  writeFile(card, RemotePairingCard::make(enrollmentController(), "controller").value().toJson().dump() + "\n");
  running->command("sheet " + card.string());
  EXPECT_EQ(nextSheet(*running).value("phase", ""), "card");

  answer(awaitAlert(), "허용");
  signInOnThePage(home(), relay, RemoteBytes::encode(std::vector<uint8_t>(32, 0x7E)), wallSeconds() + 300);
  const auto shown = nextSheet(*running);
  ASSERT_EQ(shown.value("phase", ""), "request") << shown.dump();
  EXPECT_EQ(shown.value("host", ""), peerPrint(identityOf(5, 6)));
  EXPECT_EQ(shown.value("controller", ""), peerPrint(enrollmentController()));
  auto challenge = Protocol::parseChallenge(shown.value("challenge", ""), "https://relay.example",
                                            Protocol::Peer::of(enrollmentController()).value(), wallSeconds());
  ASSERT_TRUE(challenge) << challenge.error();

  // The controller's request, pasted back with the line feed a copy keeps.
  const std::string request = requestFrame(
      *challenge, {.caps = {"status.read"}, .tools = {"twk_status"}, .actions = {"status"}, .delegateExp = expiresAt});
  const auto taken = Protocol::parseRequest(request, *challenge, wallSeconds());
  ASSERT_TRUE(taken) << taken.error();
  const fs::path requestFile = fs::path(home()) / "request";
  writeFile(requestFile, request + "\n");
  running->command("sheet-submit " + requestFile.string());
  answer(awaitAlert(), "허용");
  signInOnThePage(home(), relay, RemoteBytes::encode(std::vector<uint8_t>(32, 0x7F)), wallSeconds() + 300);

  const auto sealed = nextSheet(*running);
  ASSERT_EQ(sealed.value("phase", ""), "sealed") << sealed.dump();
  EXPECT_EQ(sealed.value("message", "x"), "");
  const auto opened = openSealed(nlohmann::json::parse(sealed.value("sealed", "")), *taken, identityOf(5, 6));
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, (nlohmann::json{{"credential", credential}, {"expiresAt", expiresAt}}.dump()));
  ASSERT_EQ(stored()->pins.size(), 1u);
  EXPECT_TRUE(consentFree());
}

}  // namespace external_enrolment
}  // namespace
}  // namespace tw::testing
