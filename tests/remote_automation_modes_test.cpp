// The installed background executable started by an automation client for
// one delegated grant, each run a process of a simulated Mac of its own:
// the refusals of what is not a private output channel, the request's limits
// and deadline, the consent alert, and the credential written once after the
// person allows it and signs in afresh.

#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <array>
#include <QUrl>
#include <QUrlQuery>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/byte_span.hpp"
#include "base/json_coding.hpp"
#include "bundle/app_update_gate.hpp"
#include "platform/runtime/crypto/aes_gcm.hpp"
#include "platform/runtime/crypto/ecdsa.hpp"
#include "platform/runtime/crypto/hkdf.hpp"
#include "platform/runtime/crypto/key_agreement.hpp"
#include "platform/runtime/crypto/sha256.hpp"
#include "platform/mac/services/distributed_center.hpp"
#include "platform/runtime/files/run_folder.hpp"
#include "platform/sim/security/sim_web_authentication.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/runtime/processes/pipe.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "remote/automation/remote_issuer_node_json.hpp"
#include "remote/automation/testing_remote_automation.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/protocol/testing_remote_identities.hpp"
#include "remote/relay/remote_deployment.hpp"
#include "tests/installed_child.hpp"
#include "tests/remote_pairing_route.hpp"
#include "tests/simulated_mac.hpp"
#include "tests/test_relay.hpp"

extern char** environ;

namespace tw::testing {
namespace {
// Named apart: these helpers share their unity batch with other process tests'.
namespace automation_modes {

namespace fs = std::filesystem;

constexpr char kRefused[] = "Automation setup requires the signed background owner and a private output channel.\n";
constexpr char kFailed[] = "Automation setup failed.\n";

fs::path agentProgram() {
  return buildDirectory() / "Tarnwick.app/Contents/Library/LoginItems/Tarnwick Background.app/Contents/MacOS" /
         "Tarnwick Background";
}
fs::path appProgram() { return buildDirectory() / "Tarnwick.app/Contents/MacOS/Tarnwick"; }

int64_t wallSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string readAll(int fd) {
  std::string text;
  char block[4'096];
  for (ssize_t n; (n = ::read(fd, block, sizeof block)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(block, static_cast<size_t>(n));
  }
  return text;
}

// `program` started as a process of the Mac of `home` on the three given
// standard streams; its pid, or -1.
pid_t spawnOn(const fs::path& program, const std::vector<std::string>& args, const std::string& home,
              std::array<int, 3> streams) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd < 3; ++fd) posix_spawn_file_actions_adddup2(&actions, streams[fd], fd);
  std::vector<std::string> words = {program.string()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> variables = {"HOME=" + home};
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view variable(*entry);
    if (!variable.starts_with("HOME=") && !variable.starts_with("TWK_REMOTE_SETUP_HANDSHAKE=")) {
      variables.emplace_back(variable);
    }
  }
  std::vector<char*> envp;
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

int exitStatusOf(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The status of `pid` once it ends, at most `milliseconds` away; a run still
// going then is killed and counts as -1.
int boundedExitStatusOf(pid_t pid, int milliseconds) {
  QElapsedTimer waited;
  waited.start();
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (waited.elapsed() > realTimeLimit(milliseconds)) {
      ::kill(pid, SIGKILL);
      (void)exitStatusOf(pid);
      return -1;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A run of `program` whose standard output is `output` as given (a
// terminal, a file, a FIFO), its input empty; its status and standard error.
ProgramRun runWithOutput(const fs::path& program, const std::vector<std::string>& args, const std::string& home,
                         int output) {
  auto errors = platform::makePipe().value();
  const platform::UniqueFd nothing(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const pid_t pid = spawnOn(program, args, home, {nothing.get(), output, errors.write.get()});
  errors.write.reset();
  if (pid < 0) return {};
  ProgramRun run;
  run.err = readAll(errors.read.get());
  run.exit = exitStatusOf(pid);
  return run;
}

// One line from `fd`, waiting at most `milliseconds`; empty when none came.
std::string lineFrom(int fd, int milliseconds) {
  std::string line;
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < realTimeLimit(milliseconds)) {
    pollfd descriptor{fd, POLLIN, 0};
    if (::poll(&descriptor, 1, 100) <= 0) continue;
    char byte = 0;
    if (::recv(fd, &byte, 1, 0) != 1) return {};
    if (byte == '\n') return line;
    line += byte;
  }
  return {};
}

class RemoteAutomationModes : public EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    ASSERT_TRUE(mac_.initialized());
    ASSERT_TRUE(fs::exists(agentProgram())) << "not installed; build with scripts/build";
    const auto bus = platform::notificationBusFolder(home());
    ASSERT_TRUE(bus);
    observer_.emplace(*bus, clock_);
    ASSERT_TRUE(observer_->observe("com.vesk.Quorvane.remoteConfigurationChanged",
                                   [this](const platform::DistributedNotification& note) { posted_.push_back(note); }));
  }

  std::string home() const { return mac_.home(); }
  fs::path remoteDirectory() const {
    return fs::path(home()) / "Library/Application Support/Quorvane/remote-host/com.vesk.Quorvane";
  }

  size_t delivered() {
    for (int round = 0; round < 10; ++round) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return posted_.size();
  }

  bool consentFree() const {
    const platform::UniqueFd fd(::open((remoteDirectory() / "remote-local-consent.lock").c_str(), O_RDWR | O_CLOEXEC));
    return fd.get() >= 0 && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
  }

  std::vector<nlohmann::json> alerts() const { return openAlerts(mac_); }
  nlohmann::json awaitAlert() const { return awaitOneAlert(mac_); }
  void answer(const nlohmann::json& alert, QStringList words) const {
    const auto run = mac_.sim(QStringList{"alert", "answer", QString::fromStdString(alert.value("id", ""))} + words);
    EXPECT_EQ(run.exit, 0) << run.err;
  }

  // The request of the paired controller.
  static QByteArray request(const std::vector<std::string>& caps, int64_t expiresAt) {
    const nlohmann::json body = {{"deviceId", identityOf(7, 8).id()}, {"caps", caps}, {"expiresAt", expiresAt}};
    return QByteArray::fromStdString(body.dump());
  }

  // The person signs in on the page the run opens, the account service
  // answering with `token` until `expiresAt`.
  void signIn(TestRelay& relay, const std::string& token, int64_t expiresAt) {
    signInOnThePage(home(), relay, token, expiresAt);
  }

  // This Mac paired with the controller for `caps` through its own route.
  void pair(TestRelay& relay, const std::vector<std::string>& caps) {
    ASSERT_TRUE(relay.routeMac(home()));
    nlohmann::json paired;
    pairThroughTheMacsRoute(mac_, agentProgram(), home(), relay, caps, paired);
    hostID_ = paired.value("hostId", "");
    ASSERT_TRUE(spinUntil([&] { return !posted_.empty(); }));
    delivered();
    posted_.clear();
  }

  SimulatedMac mac_;
  std::optional<platform::DistributedCenter> observer_;
  std::vector<platform::DistributedNotification> posted_;
  std::string hostID_;
};

TEST_F(RemoteAutomationModes, AnythingButTheBackgroundOwnerWithAPrivatePipeIsRefused) {
  {
    SCOPED_TRACE("the settings build, and a second argument");
    for (const auto& [program, args] : {std::pair{appProgram(), QStringList{"--automation-delegate"}},
                                        std::pair{agentProgram(), QStringList{"--automation-delegate", "x"}}}) {
      InstalledChild child(program, args, home());
      child.closeInput();
      const auto run = child.result();
      EXPECT_EQ(run.exit, 1);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, kRefused);
    }
  }
  const fs::path file = fs::path(home()) / "output";
  const fs::path fifo = fs::path(home()) / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const platform::UniqueFd terminal(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_GE(terminal.get(), 0);
  ASSERT_EQ(::grantpt(terminal.get()), 0);
  ASSERT_EQ(::unlockpt(terminal.get()), 0);
  const struct {
    const char* name;
    platform::UniqueFd output;
  } outputs[] = {
      {"a terminal", platform::UniqueFd(::open(::ptsname(terminal.get()), O_RDWR | O_NOCTTY | O_CLOEXEC))},
      {"a file", platform::UniqueFd(::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600))},
      {"a named FIFO", platform::UniqueFd(::open(fifo.c_str(), O_RDWR | O_CLOEXEC))},
  };
  for (const auto& output : outputs) {
    SCOPED_TRACE(output.name);
    ASSERT_GE(output.output.get(), 0);
    const auto run = runWithOutput(agentProgram(), {"--automation-delegate"}, home(), output.output.get());
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(run.err, kRefused);
  }
  EXPECT_EQ(fs::file_size(file), 0u);

  // The node mode proves its streams itself, later.
  const platform::UniqueFd output(::open(file.c_str(), O_WRONLY | O_CLOEXEC));
  auto run = runWithOutput(agentProgram(), {"--automation-delegate-node-v1"}, home(), output.get());
  EXPECT_EQ(run.exit, 1);
  EXPECT_EQ(run.err, kFailed);
  EXPECT_EQ(fs::file_size(file), 0u);

  run = runWithOutput(agentProgram(), {"--automation-external-enroll-v1"}, home(), output.get());
  EXPECT_EQ(run.exit, 1);
  EXPECT_EQ(run.err, "External enrollment failed: forbidden\n");
  EXPECT_EQ(delivered(), 0u);
}

TEST_F(RemoteAutomationModes, WhileAnUpdateHoldsTheApplicationEitherModeEndsQuietly) {
  const ScopedHome scoped(home());
  const auto gate = AppUpdateGate::directory("com.vesk.Quorvane");
  ASSERT_TRUE(AppUpdateGate::begin(gate, ::getpid()));
  ASSERT_TRUE(AppUpdateGate::change(gate, ::getpid(), true));
  for (const char* option : {"--automation-delegate", "--automation-delegate-node-v1"}) {
    SCOPED_TRACE(option);
    InstalledChild child(agentProgram(), {option}, home());
    child.closeInput();
    const auto run = child.result();
    EXPECT_EQ(run.exit, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
  }
  EXPECT_TRUE(AppUpdateGate::end(gate, ::getpid()));
}

TEST_F(RemoteAutomationModes, AnOverlongRequestOrOneThatNeverEndsFailsBeforeAnythingIsAsked) {
  {
    SCOPED_TRACE("4,097 bytes");
    InstalledChild child(agentProgram(), {"--automation-delegate"}, home());
    child.write(QByteArray(4'097, ' '));
    child.closeInput();
    const auto run = child.result();
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, kFailed);
  }
  {
    SCOPED_TRACE("a writer that never closes");
    InstalledChild child(agentProgram(), {"--automation-delegate"}, home());
    ASSERT_TRUE(child.started());
    child.write(request({"status.read"}, wallSeconds() + 60));
    // An advance made before the child took its start moves only that start.
    bool ended = false;
    for (int advance = 0; advance < 20 && !ended; ++advance) {
      ASSERT_EQ(mac_.sim({"clock", "advance", "300s"}).exit, 0);
      ended = child.ended(500);
    }
    ASSERT_TRUE(ended);
    const auto run = child.result();
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, kFailed);
  }
  EXPECT_TRUE(alerts().empty());
  EXPECT_FALSE(fs::exists(remoteDirectory() / "remote-consent-generation")) << "no consent was taken";
  EXPECT_EQ(delivered(), 0u);
}

TEST_F(RemoteAutomationModes, APersonWhoCancelsTheAlertEndsTheRunWithTheConsentReleased) {
  if (!RemoteDeployment::selected()) GTEST_SKIP() << "a build without a relay deployment pairs with nothing";
  TestRelay relay;
  ASSERT_NO_FATAL_FAILURE(pair(relay, {"control.read", "input.control", "screen.view"}));
  const size_t before = relay.requests().size();

  InstalledChild child(agentProgram(), {"--automation-delegate"}, home());
  ASSERT_TRUE(child.started());
  child.write(request({"control.read", "input.control", "screen.view"}, wallSeconds() + 240));
  child.closeInput();
  const auto alert = awaitAlert();
  EXPECT_EQ(alert.value("message", ""), "자동화 접근을 허용하시겠습니까?");
  EXPECT_TRUE(alert.value("informativeText", "").starts_with(identityOf(7, 8).id() + "\n\ncontrol.read, input.control, screen.view\n\n"))
      << alert.dump();
  ASSERT_EQ(alert["buttons"].size(), 2u) << alert.dump();
  EXPECT_EQ(alert["buttons"][0].value("title", ""), "취소");
  EXPECT_EQ(alert["buttons"][1].value("title", ""), "허용");
  answer(alert, {"취소"});

  const auto run = child.result();
  EXPECT_EQ(run.exit, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(run.err.ends_with(kFailed)) << run.err;
  EXPECT_TRUE(consentFree());
  ASSERT_TRUE(spinUntil([&] { return !posted_.empty(); }));
  EXPECT_EQ(delivered(), 1u);
  EXPECT_EQ(relay.requests().size(), before) << "nothing went to the relay";

  {
    SCOPED_TRACE("the request's expiry passes while the alert is up");
    posted_.clear();
    InstalledChild late(agentProgram(), {"--automation-delegate"}, home());
    ASSERT_TRUE(late.started());
    late.write(request({"control.read"}, wallSeconds() + 60));
    late.closeInput();
    const auto open = awaitAlert();
    ASSERT_EQ(mac_.sim({"clock", "advance", "120s"}).exit, 0);
    answer(open, {"허용"});
    const auto ended = late.result();
    EXPECT_EQ(ended.exit, 1);
    EXPECT_EQ(ended.out, "");
    EXPECT_TRUE(ended.err.ends_with(kFailed)) << ended.err;
    EXPECT_TRUE(platform::sim::openWebAuthPages(platform::sim::SimHome(home()))->empty()) << "no sign-in began";
    ASSERT_TRUE(spinUntil([&] { return !posted_.empty(); }));
    EXPECT_EQ(delivered(), 1u);
  }
  {
    SCOPED_TRACE("a locked console: refused before the consent");
    posted_.clear();
    ASSERT_EQ(mac_.sim({"console", "lock"}).exit, 0);
    InstalledChild locked(agentProgram(), {"--automation-delegate"}, home());
    locked.write(request({"status.read"}, wallSeconds() + 60));
    locked.closeInput();
    const auto ended = locked.result();
    EXPECT_EQ(ended.exit, 1);
    EXPECT_EQ(ended.err, kFailed);
    EXPECT_TRUE(alerts().empty());
    EXPECT_EQ(delivered(), 0u);
  }
  EXPECT_EQ(relay.requests().size(), before) << "nothing went to the relay";
}

TEST_F(RemoteAutomationModes, AllowedAndSignedInAfreshTheCredentialIsWrittenOnceOnThePipe) {
  if (!RemoteDeployment::selected()) GTEST_SKIP() << "a build without a relay deployment pairs with nothing";
  TestRelay relay;
  ASSERT_NO_FATAL_FAILURE(pair(relay, {"status.read"}));
  const int64_t expiresAt = wallSeconds() + 3'600;
  const std::string credential = "a1." + RemoteBytes::encode(std::vector<uint8_t>(32, 0x5A));
  const std::string reply = nlohmann::json{{"credential", credential}, {"expiresAt", expiresAt}}.dump();
  const std::string token = RemoteBytes::encode(std::vector<uint8_t>(32, 0x7E));
  const auto delegations = [&] {
    size_t count = 0;
    for (const auto& sent : relay.requests()) count += sent.path == "/v1/remote/" + hostID_ + "/delegate";
    return count;
  };
  // One run, allowed and signed in with a token that lasts until
  // `signedInUntil`, its output a pipe whose only reader is this test.
  const auto allowed = [&](int64_t signedInUntil, bool closeOutput) {
    posted_.clear();
    relay.script("/v1/catalog", TestRelay::json(200, R"({"emailLoginAvailable":true,"plans":[]})"));
    relay.scriptEnding("/delegate", TestRelay::json(200, reply));
    auto input = platform::makePipe().value();
    auto output = platform::makePipe().value();
    auto errors = platform::makePipe().value();
    const pid_t pid = spawnOn(agentProgram(), {"--automation-delegate"}, home(),
                              {input.read.get(), output.write.get(), errors.write.get()});
    EXPECT_GT(pid, 0);
    input.read.reset();
    output.write.reset();
    errors.write.reset();
    const QByteArray body = request({"status.read"}, expiresAt);
    EXPECT_EQ(::write(input.write.get(), body.data(), body.size()), body.size());
    input.write.reset();
    const auto alert = awaitAlert();
    if (closeOutput) output.read.reset();
    answer(alert, {"허용"});
    signIn(relay, token, signedInUntil);
    ProgramRun run;
    run.exit = boundedExitStatusOf(pid, 30'000);
    if (output.read.get() >= 0) run.out = readAll(output.read.get());
    run.err = readAll(errors.read.get());
    EXPECT_EQ(run.err.find(credential), std::string::npos);
    EXPECT_TRUE(consentFree());
    EXPECT_TRUE(spinUntil([&] { return !posted_.empty(); }));
    EXPECT_EQ(delivered(), 1u);
    return run;
  };

  {
    SCOPED_TRACE("a sign-in that has already run out");
    const auto run = allowed(wallSeconds() - 1, false);
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.ends_with(kFailed)) << run.err;
    EXPECT_EQ(delegations(), 0u) << "nothing was asked of the relay";
  }
  {
    SCOPED_TRACE("the pipe's reader gone while the alert is up");
    const auto run = allowed(wallSeconds() + 300, true);
    EXPECT_EQ(run.exit, 1);
    EXPECT_TRUE(run.err.ends_with(kFailed)) << run.err;
  }
  const size_t before = delegations();
  const auto run = allowed(wallSeconds() + 300, false);
  EXPECT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(run.out, reply + "\n");
  EXPECT_EQ(delegations(), before + 1);
  EXPECT_TRUE(mac_.filesHolding(credential).empty());
}

// A node-mode run started here as its parent, on two socket pairs, once it
// has the controller's signed request for `caps` until `expiresAt` and the
// end of its input.
struct NodeRun {
  pid_t pid = -1;
  Ends input;
  Ends output;
  platform::Pipe errors;
  std::string transcript;
  std::optional<platform::crypto::P256PrivateKey> recipient;
};

void startNode(NodeRun& run, const fs::path& agent, const std::string& home, const std::string& hostID,
               const nlohmann::json& caps, int64_t expiresAt) {
  run.input = socketPair();
  run.output = socketPair();
  run.errors = platform::makePipe().value();
  run.pid = spawnOn(agent, {"--automation-delegate-node-v1"}, home,
                    {run.input.theirs.get(), run.output.theirs.get(), run.errors.write.get()});
  ASSERT_GT(run.pid, 0);
  run.input.theirs.reset();
  run.output.theirs.reset();
  run.errors.write.reset();

  const std::string clientNonce = RemoteBytes::encode(std::vector<uint8_t>(32, 0x11));
  const std::string start = nlohmann::json{{"v", 1}, {"phase", "start"}, {"clientNonce", clientNonce}}.dump() + "\n";
  ASSERT_EQ(::send(run.input.ours.get(), start.data(), start.size(), MSG_NOSIGNAL), static_cast<ssize_t>(start.size()));
  const auto challenge = nlohmann::json::parse(lineFrom(run.output.ours.get(), 10'000), nullptr, false);
  ASSERT_TRUE(challenge.is_object()) << "no challenge";
  const std::string issuerNonce = challenge.value("issuerNonce", "");

  const RemoteIdentity controller = identityOf(7, 8);
  run.recipient = platform::crypto::P256PrivateKey::generate().value();
  const std::string origin = "https://relay.example";
  const std::string recipientKey = RemoteBytes::encode(run.recipient->publicX963());
  run.transcript = nlohmann::json::array({"TWK-ISSUER-NODE/1", "request", origin, hostID, controller.id(), caps,
                                          expiresAt, clientNonce, issuerNonce, recipientKey})
                       .dump();
  const auto signature = platform::crypto::ecdsaSign(controller.signing(), byteSpan(run.transcript));
  ASSERT_TRUE(signature);
  const nlohmann::json body = {{"v", 1},
                               {"phase", "request"},
                               {"origin", origin},
                               {"hostId", hostID},
                               {"deviceId", controller.id()},
                               {"caps", caps},
                               {"expiresAt", expiresAt},
                               {"clientNonce", clientNonce},
                               {"issuerNonce", issuerNonce},
                               {"recipientPublicKey", recipientKey},
                               {"sig", RemoteBytes::encode(*signature)}};
  const std::string line = body.dump() + "\n";
  ASSERT_EQ(::send(run.input.ours.get(), line.data(), line.size(), MSG_NOSIGNAL), static_cast<ssize_t>(line.size()));
  ASSERT_EQ(::shutdown(run.input.ours.get(), SHUT_WR), 0);
}

TEST_F(RemoteAutomationModes, TheNodeModeSealsTheCredentialToTheSignedRequestOfThePinnedController) {
  if (!RemoteDeployment::selected()) GTEST_SKIP() << "a build without a relay deployment pairs with nothing";
  TestRelay relay;
  ASSERT_TRUE(relay.routeMac(home()));
  nlohmann::json paired;
  pairThroughTheMacsRoute(mac_, agentProgram(), home(), relay, {"status.read"}, paired);
  ASSERT_FALSE(HasFatalFailure());
  const std::string hostID = paired.value("hostId", "");
  const int64_t expiresAt = wallSeconds() + 3'600;

  {
    SCOPED_TRACE("the parent goes while the alert is up");
    ASSERT_TRUE(spinUntil([&] { return !posted_.empty(); }));
    delivered();
    posted_.clear();
    NodeRun gone;
    ASSERT_NO_FATAL_FAILURE(startNode(gone, agentProgram(), home(), hostID, {"status.read"}, expiresAt));
    (void)awaitAlert();
    gone.input.ours.reset();
    gone.output.ours.reset();
    EXPECT_EQ(boundedExitStatusOf(gone.pid, 5'000), 1);
    EXPECT_TRUE(readAll(gone.errors.read.get()).ends_with(kFailed));
    EXPECT_TRUE(alerts().empty()) << "the alert ended with the run";
    EXPECT_TRUE(consentFree());
    ASSERT_TRUE(spinUntil([&] { return !posted_.empty(); }));
    EXPECT_EQ(delivered(), 1u);
  }

  relay.script("/v1/catalog", TestRelay::json(200, R"({"emailLoginAvailable":true,"plans":[]})"));
  const std::string reply =
      nlohmann::json{{"credential", "a1." + RemoteBytes::encode(std::vector<uint8_t>(32, 0x5A))}, {"expiresAt", expiresAt}}
          .dump();
  relay.scriptEnding("/delegate", TestRelay::json(200, reply));
  NodeRun node;
  ASSERT_NO_FATAL_FAILURE(startNode(node, agentProgram(), home(), hostID, {"status.read"}, expiresAt));
  answer(awaitAlert(), {"허용"});
  ASSERT_NO_FATAL_FAILURE(signIn(relay, RemoteBytes::encode(std::vector<uint8_t>(32, 0x7E)), wallSeconds() + 300));
  const auto sealed = nlohmann::json::parse(lineFrom(node.output.ours.get(), 30'000), nullptr, false);
  if (!sealed.is_object()) ::kill(node.pid, SIGKILL);  // never left hanging
  const int status = exitStatusOf(node.pid);
  const std::string err = readAll(node.errors.read.get());
  EXPECT_EQ(status, 0) << err;
  ASSERT_TRUE(sealed.is_object()) << err;
  EXPECT_EQ(sealed.value("phase", ""), "sealed");

  // The client opens it with its own key and the host's from the pairing card.
  const auto hostBox = RemoteBytes::decode(paired["card"].value("boxKey", ""), 65);
  ASSERT_TRUE(hostBox);
  const auto host = platform::crypto::P256PublicKey::fromX963(*hostBox);
  ASSERT_TRUE(host);
  const auto secret = platform::crypto::p256SharedSecret(*node.recipient, *host);
  ASSERT_TRUE(secret);
  const auto key = platform::crypto::hkdfSha256(secret->bytes(), platform::crypto::sha256(node.transcript),
                                                byteSpan("TWK-ISSUER-NODE/1/seal"), 32);
  ASSERT_TRUE(key);
  auto box = RemoteBytes::decode(sealed.value("ciphertext", ""));
  const auto tag = RemoteBytes::decode(sealed.value("tag", ""), 16);
  const auto iv = RemoteBytes::decode(sealed.value("iv", ""), 12);
  ASSERT_TRUE(box && tag && iv) << sealed.dump();
  box->insert(box->end(), tag->begin(), tag->end());
  const auto opened = platform::crypto::aesGcmOpen(*key, *iv, *box, byteSpan(node.transcript));
  ASSERT_TRUE(opened);
  EXPECT_EQ(std::string(opened->begin(), opened->end()), reply);
}

}  // namespace automation_modes
}  // namespace
}  // namespace tw::testing
