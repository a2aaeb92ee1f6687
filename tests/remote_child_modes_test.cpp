// The installed background executable as the settings window's one-shot
// child, each run a process of a simulated Mac of its own: recognising its
// command line, the parent's handshake byte, the configuration lock, the
// local status, the shared prologue of the changing modes, and pairing,
// disabling and resetting through the Mac's own route to the relay.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <qcoro/qcorotask.h>

#include <QProcess>
#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bundle/app_bundle.hpp"
#include "platform/mac/services/distributed_center.hpp"
#include "platform/runtime/files/private_directory.hpp"
#include "platform/sim/state/sim_home.hpp"
#include "platform/sim/security/sim_keychain.hpp"
#include "platform/runtime/files/run_folder.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "remote/relay/remote_deployment.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/protocol/remote_pairing_card.hpp"
#include "remote/protocol/testing_remote_identities.hpp"
#include "remote/relay/testing_remote_configuration.hpp"
#include "remote_modes/remote_mac_locations.hpp"
#include "tests/agent_installation.hpp"
#include "tests/installed_child.hpp"
#include "tests/remote_pairing_route.hpp"
#include "tests/simulated_mac.hpp"
#include "tests/test_relay.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kRefused[] =
    "Remote setup requires the signed owning background executable and one supported mode.\n";
constexpr char kHandshakeFailed[] = "Remote setup handshake failed.\n";
constexpr char kLockedStatus[] =
    "{\"console\":\"locked\",\"panelRecovery\":\"clear\","
    "\"panelRecoveryInstruction\":\"필요하면 모니터 전원 버튼으로 켠 뒤 로컬 승인을 다시 진행해 주세요.\","
    "\"physicalOffAgentMode\":\"unsupported\",\"screenPermission\":false,\"unlock\":\"unsupported\"}\n";

fs::path agentProgram() {
  return buildDirectory() / "Tarnwick.app/Contents/Library/LoginItems/Tarnwick Background.app/Contents/MacOS" /
         "Tarnwick Background";
}
fs::path appProgram() { return buildDirectory() / "Tarnwick.app/Contents/MacOS/Tarnwick"; }

class RemoteChildModes : public EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    ASSERT_TRUE(mac_.initialized());
    ASSERT_TRUE(fs::exists(agentProgram())) << "not installed; build with scripts/build";
  }

  std::string home() const { return mac_.home(); }
  fs::path remoteRoot() const { return fs::path(home()) / "Library/Application Support/Quorvane/remote-host"; }
  fs::path remoteDirectory() const { return remoteRoot() / "com.vesk.Quorvane"; }
  fs::path configurationLock() const { return remoteDirectory() / "remote-configuration.lock"; }

  // The agent's run with `args` and nothing on standard input.
  ProgramRun agent(const QStringList& args) {
    InstalledChild child(agentProgram(), args, home());
    child.closeInput();
    return child.result();
  }

  void sim(const QStringList& args) {
    const auto run = mac_.sim(args);
    ASSERT_EQ(run.exit, 0) << args.join(' ').toStdString() << ": " << run.err;
  }

  // Holds `path` as another writer would, with flock, creating the remote
  // folder as the modes do.
  platform::UniqueFd holdLock(const fs::path& path) const {
    fs::create_directories(path.parent_path());
    fs::permissions(remoteRoot(), fs::perms::owner_all);
    fs::permissions(path.parent_path(), fs::perms::owner_all);
    platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    EXPECT_GE(fd.get(), 0);
    EXPECT_EQ(::flock(fd.get(), LOCK_EX | LOCK_NB), 0);
    return fd;
  }
  static bool lockable(const fs::path& path) {
    const platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    return fd.get() >= 0 && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
  }

  SimulatedMac mac_;
};

TEST_F(RemoteChildModes, ACommandLineThatIsNotOneModeOfTheAgentIsRefused) {
  const struct {
    fs::path program;
    QStringList args;
  } cases[] = {
      {agentProgram(), {"--remote-disable", "x"}},
      {agentProgram(), {"--remote-reset", "--remote-revoke"}},
      {agentProgram(), {"--remote-unknown"}},
      {appProgram(), {"--remote-local-status"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    InstalledChild child(c.program, c.args, home());
    child.closeInput();
    const auto run = child.result();
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, kRefused);
  }
  EXPECT_FALSE(fs::exists(remoteRoot()));
}

TEST_F(RemoteChildModes, TheHandshakeWaitsForTheByteOneWithinFifteenSecondsOfUptime) {
  {
    SCOPED_TRACE("another byte");
    InstalledChild child(agentProgram(), {"--remote-local-status"}, home(), "1");
    child.write(QByteArray(1, '\x02'));
    const auto run = child.result();
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, kHandshakeFailed);
  }
  {
    SCOPED_TRACE("input closed at once");
    InstalledChild child(agentProgram(), {"--remote-local-status"}, home(), "1");
    child.closeInput();
    const auto run = child.result();
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(run.err, kHandshakeFailed);
  }
  {
    SCOPED_TRACE("no byte while 15 s pass");
    InstalledChild child(agentProgram(), {"--remote-local-status"}, home(), "1");
    ASSERT_TRUE(child.started());
    // An advance made before the child took its start time moves only that
    // start; the next one ends the window.
    bool ended = false;
    for (int advance = 0; advance < 20 && !ended; ++advance) {
      sim({"clock", "advance", "15s"});
      ended = child.ended(500);
    }
    ASSERT_TRUE(ended);
    const auto run = child.result();
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, kHandshakeFailed);
  }
  {
    SCOPED_TRACE("the byte after 14.9 s");
    InstalledChild child(agentProgram(), {"--remote-local-status"}, home(), "1");
    ASSERT_TRUE(child.started());
    sim({"clock", "advance", "14900ms"});
    child.write(QByteArray(1, '\x01'));
    const auto run = child.result();
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with("{\"console\":")) << run.out;
  }
  // Any other value, or none, awaits nothing: the input stays open and unread.
  for (const std::optional<QString>& value : {std::optional<QString>("true"), std::optional<QString>()}) {
    SCOPED_TRACE(value ? value->toStdString() : "absent");
    InstalledChild child(agentProgram(), {"--remote-local-status"}, home(), value);
    const auto run = child.result();
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with("{\"console\":")) << run.out;
  }
}

TEST_F(RemoteChildModes, TheLocalStatusReadsTheConsoleTheRecoveryAndTheCaptureAccessWithoutALock) {
  sim({"console", "lock"});
  auto run = agent({"--remote-local-status"});
  EXPECT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(run.out, kLockedStatus);
  EXPECT_EQ(run.err, "");
  // It made nothing and asked for nothing.
  EXPECT_FALSE(fs::exists(remoteRoot()));
  const auto requests = mac_.sim({"permissions", "requests"});
  EXPECT_EQ(requests.exit, 0);
  EXPECT_EQ(requests.out, "[]\n");

  {
    const auto held = holdLock(configurationLock());
    run = agent({"--remote-local-status"});
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, kLockedStatus);
  }

  sim({"console", "unlock"});
  sim({"permissions", "set", "com.vesk.Quorvane.background", "capture", "on"});
  run = agent({"--remote-local-status"});
  EXPECT_EQ(run.exit, 0) << run.err;
  const auto status = nlohmann::json::parse(run.out);
  EXPECT_EQ(status["console"], "unlocked");
  EXPECT_EQ(status["screenPermission"], true);
}

TEST_F(RemoteChildModes, TheConfigurationLockIsNeverWaitedForNorFollowed) {
  {
    SCOPED_TRACE("held by another writer");
    const auto held = holdLock(configurationLock());
    InstalledChild child(agentProgram(), {"--remote-disable"}, home(), "1");
    child.write(QByteArray(1, '\x01'));
    child.closeInput();
    const auto run = child.result();
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Remote setup failed: busy\n");
  }
  {
    SCOPED_TRACE("a symbolic link in its place");
    fs::remove(configurationLock());
    const auto target = fs::path(home()) / "elsewhere";
    std::ofstream(target) << "kept";
    fs::create_symlink(target, configurationLock());
    const auto run = agent({"--remote-disable"});
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(run.err, "Remote setup failed: busy\n");
    std::stringstream kept;
    kept << std::ifstream(target).rdbuf();
    EXPECT_EQ(kept.str(), "kept");
    EXPECT_TRUE(fs::is_symlink(configurationLock()));
    fs::remove(configurationLock());
  }

  // A run makes the folder private and the lock a private file of its own.
  fs::remove_all(remoteRoot());
  const auto run = agent({"--remote-disable"});
  EXPECT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(run.out, "{\"disabled\":true,\"serverRevocation\":\"no-local-identity\"}\n");
  struct stat folder {};
  ASSERT_EQ(::lstat(remoteDirectory().c_str(), &folder), 0);
  EXPECT_TRUE(S_ISDIR(folder.st_mode));
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  struct stat lock {};
  ASSERT_EQ(::lstat(configurationLock().c_str(), &lock), 0);
  EXPECT_TRUE(S_ISREG(lock.st_mode));
  EXPECT_EQ(lock.st_mode & 0777, 0600u);
  EXPECT_EQ(lock.st_nlink, 1u);
}

TEST_F(RemoteChildModes, APairingRunsThePrologueUnderConsentAndRefusesAnEmptyRequest) {
  const auto bus = platform::notificationBusFolder(home());
  ASSERT_TRUE(bus);
  platform::DistributedCenter observer(*bus, clock_);
  std::vector<platform::DistributedNotification> posted;
  ASSERT_TRUE(observer.observe("com.vesk.Quorvane.remoteConfigurationChanged",
                               [&](const platform::DistributedNotification& note) { posted.push_back(note); }));
  const auto delivered = [&] {
    for (int round = 0; round < 10; ++round) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return posted.size();
  };

  // The installed programs are of this build: one built without a relay
  // deployment cannot read the store and stops there.
  const std::string ending = RemoteDeployment::selected() ? "protocolError" : "indeterminate";
  auto run = agent({"--remote-pair"});
  EXPECT_EQ(run.exit, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Remote setup failed: " + ending + "\n");
  ASSERT_TRUE(spinUntil([&] { return !posted.empty(); }));
  EXPECT_EQ(delivered(), 1u);
  EXPECT_EQ(posted[0].object, "com.vesk.Quorvane.background");
  EXPECT_TRUE(lockable(remoteDirectory() / "remote-local-consent.lock"));
  EXPECT_TRUE(lockable(configurationLock()));

  sim({"console", "lock"});
  run = agent({"--remote-pair"});
  EXPECT_EQ(run.exit, 1);
  EXPECT_EQ(run.err, "Remote setup failed: authenticationRequired\n");
  EXPECT_EQ(delivered(), 1u);
}

TEST_F(RemoteChildModes, TheInstalledAgentPairsThroughTheMacsRouteOnceThePersonConnects) {
  if (!RemoteDeployment::selected()) GTEST_SKIP() << "a build without a relay deployment pairs with nothing";
  TestRelay relay;
  ASSERT_TRUE(relay.routeMac(home()));
  nlohmann::json result;
  pairThroughTheMacsRoute(mac_, agentProgram(), home(), relay, {"status.read", "display.read"}, result);
}

TEST_F(RemoteChildModes, TheInstalledAgentDisablesWhatItPairedThroughTheMacsRoute) {
  if (!RemoteDeployment::selected()) GTEST_SKIP() << "a build without a relay deployment pairs with nothing";
  TestRelay relay;
  ASSERT_TRUE(relay.routeMac(home()));
  nlohmann::json paired;
  pairThroughTheMacsRoute(mac_, agentProgram(), home(), relay, {"status.read", "display.read"}, paired);
  if (HasFatalFailure()) return;
  const size_t before = relay.requests().size();
  relay.scriptEnding("/host-disable", TestRelay::json(200, R"({"ok":true})"));

  InstalledChild child(agentProgram(), {"--remote-disable"}, home(), "1");
  ASSERT_TRUE(child.started());
  child.write(QByteArray(1, '\x01'));
  child.closeInput();
  const auto run = child.result();
  EXPECT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(run.out, "{\"disabled\":true,\"serverRevocation\":\"confirmed\"}\n");
  const auto requests = relay.requests();
  ASSERT_EQ(requests.size(), before + 1);
  EXPECT_EQ(requests.back().path, "/v1/remote/" + paired.value("hostId", "") + "/host-disable");
  EXPECT_EQ(nlohmann::json::parse(requests.back().body, nullptr, false).value("generation", int64_t{0}), 1);
  for (const auto& connect : relay.connects()) EXPECT_EQ(connect, "relay.example:443");
}

// A signed installation of the build's own programs under the product's
// identifiers, whose keychain holds an enrolled record stored by this test.
TEST_F(RemoteChildModes, TheInstalledAgentResetsThroughTheMacsRouteOnceThePersonConfirms) {
  if (!RemoteDeployment::selected()) GTEST_SKIP() << "a build without a relay deployment resets nothing";
  ASSERT_TRUE(AgentInstallation::available());
  const AgentInstallation installation(mac_, "",
                                       "<key>RemoteKeychainAccessGroup</key><string>K7W2P9X4QZ.com.vesk.Quorvane</string>");
  for (const auto& [bundle, identifier] : {std::pair{installation.agentBundle, installation.rootID + ".background"},
                                           std::pair{installation.root, installation.rootID}}) {
    sim({"bundle", "sign", QString::fromStdString(bundle.string()), "--identifier", QString::fromStdString(identifier),
         "--anchor", "test-maker"});
  }
  RemoteConfiguration old = configurationOf(5, 6);
  old.enabled = true;
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  old.hostCredential = hostCredentialOf(3, now.count() + 86'400);
  {
    ASSERT_TRUE(platform::makePrivateDirectory(remoteDirectory().string()));
    for (fs::path folder = remoteDirectory(); folder != fs::path(home()); folder = folder.parent_path()) {
      fs::permissions(folder, fs::perms::owner_all);
    }
    const ScopedHome scoped(home());
    platform::sim::SimKeychain keychain{platform::sim::SimHome(home())};
    auto store = RemoteMacLocations::store(AppBundle::at(installation.agentBundle), keychain);
    auto saving = store.save(old);
    const auto saved = QCoro::waitFor(saving);
    ASSERT_TRUE(saved) << saved.error();
  }
  TestRelay relay;
  ASSERT_TRUE(relay.routeMac(home()));
  const std::string host = "/v1/remote/" + old.identity()->id();
  relay.script(host + "/host-status", TestRelay::json(200, R"({"generation":3,"revoked":false,"expiresAt":null})"));
  relay.script(host + "/revoke", TestRelay::json(200, R"({"ok":true})"));

  InstalledChild child(installation.agentProgram(), {"--remote-reset"}, home(), "1");
  ASSERT_TRUE(child.started());
  const nlohmann::json request = {{"origin", "https://relay.example"},
                                  {"nativeToken", RemoteBytes::encode(std::vector<uint8_t>(32, 0x22))}};
  child.write(QByteArray(1, '\x01') + QByteArray::fromStdString(request.dump()));
  child.closeInput();
  const auto alerts = awaitAlerts(mac_, child);
  if (!alerts.is_array() || alerts.size() != 1) {
    const auto ended = child.result(1'000);
    FAIL() << "no reset alert: " << alerts.dump() << ", the run ended " << ended.exit << ": " << ended.out
           << ended.err;
  }
  EXPECT_EQ(alerts[0]["message"], "원격 연결을 새로 등록하시겠습니까?");
  sim({"alert", "answer", QString::fromStdString(alerts[0].value("id", "")), "새로 등록"});

  const auto run = child.result();
  EXPECT_EQ(run.exit, 0) << run.err;
  const auto result = nlohmann::json::parse(run.out, nullptr, false);
  ASSERT_TRUE(result.is_object()) << run.out;
  EXPECT_EQ(run.out, result.dump() + "\n");
  EXPECT_EQ(result["oldRoomState"], "revoked");
  EXPECT_EQ(result["reset"], true);
  EXPECT_NE(result["card"]["signKey"], old.identity()->signKey());
  const auto requests = relay.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, host + "/host-status");
  EXPECT_EQ(requests[1].path, host + "/revoke");
  for (const auto& connect : relay.connects()) EXPECT_EQ(connect, "relay.example:443");
}

}  // namespace
}  // namespace tw::testing
