// The installed background executable in its agent-mode configuration mode,
// each run a process of a simulated Mac of its own whose person answers the
// dialogs through `tarnwick-sim alert`.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/json_coding.hpp"
#include "platform/mac/services/distributed_center.hpp"
#include "platform/runtime/files/private_directory.hpp"
#include "platform/runtime/files/run_folder.hpp"
#include "platform/sim/displays/sim_displays.hpp"
#include "platform/sim/state/sim_home.hpp"
#include "platform/sim/services/sim_host.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "remote/agent/physical_panel_profile.hpp"
#include "remote/agent/physical_panel_qualification.hpp"
#include "bundle/app_bundle.hpp"
#include "platform/sim/security/sim_keychain.hpp"
#include "remote/store/testing_remote_keychain.hpp"
#include "remote_modes/remote_mac_locations.hpp"
#include "tests/agent_installation.hpp"
#include "tests/installed_child.hpp"
#include "tests/simulated_mac.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kA = "A1111111-1111-4111-8111-111111111111";
constexpr const char* kB = "B2222222-2222-4222-8222-222222222222";
constexpr const char* kC = "C3333333-3333-4333-8333-333333333333";
constexpr const char* kWork = "D4444444-4444-4444-8444-444444444444";
constexpr char kNotCompleted[] = "Monitor sleep enrollment was not completed.\n";

fs::path agentProgram() {
  return buildDirectory() / "Tarnwick.app/Contents/Library/LoginItems/Tarnwick Background.app/Contents/MacOS" /
         "Tarnwick Background";
}
fs::path appProgram() { return buildDirectory() / "Tarnwick.app/Contents/MacOS/Tarnwick"; }

// What the mode itself wrote on standard error: the simulated Mac's alerts
// echo their texts there before it, as a drawn alert would show them.
std::string lastLine(const std::string& text) {
  if (text.empty()) return text;
  const size_t start = text.rfind('\n', text.size() - 2);
  return start == std::string::npos ? text : text.substr(start + 1);
}

std::string fileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class AgentModeConfiguration : public EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    ASSERT_TRUE(mac_.initialized());
    ASSERT_TRUE(fs::exists(agentProgram())) << "not installed; build with scripts/build";
    sim({"display", "remove", "1"});
    sim({"display", "remove", "2"});
  }

  std::string home() const { return mac_.home(); }
  fs::path remoteDirectory() const {
    return fs::path(home()) / "Library/Application Support/Quorvane/remote-host/com.vesk.Quorvane";
  }
  fs::path panelProfile() const { return remoteDirectory() / "physical-panel-profile-v1.json"; }
  fs::path workProfile() const { return remoteDirectory() / "work-display-profile-v1.json"; }
  fs::path marker() const { return remoteDirectory() / "panel-recovery-status-v1.json"; }

  void sim(const QStringList& args) {
    const auto run = mac_.sim(args);
    ASSERT_EQ(run.exit, 0) << args.join(' ').toStdString() << ": " << run.err;
  }
  void addMonitor(const char* uuid, int serial, const char* name) {
    sim({"display", "add", "--external", "--uuid", uuid, "--serial", QString::number(serial), "--name", name});
  }

  // The one open alert, once it is listed. The limit only guards against a
  // hang: an agent that starts at the same moment as the suite's heaviest
  // tests, under the sanitizers, can take over a minute to show its first.
  json::Json awaitAlert() const {
    QElapsedTimer elapsed;
    elapsed.start();
    std::string listed;
    while (elapsed.elapsed() < testing::realTimeLimit(60'000)) {
      const auto run = mac_.sim({"alert", "list", "--json"});
      const auto alerts = json::Json::parse(run.out, nullptr, false);
      if (alerts.is_array() && alerts.size() == 1) return alerts[0];
      listed = run.out + run.err;
    }
    ADD_FAILURE() << "no alert; the Mac last listed: " << listed;
    return json::Json::object();
  }
  ProgramRun answer(const json::Json& alert, QStringList words) const {
    QStringList args = {"alert", "answer", QString::fromStdString(alert.value("id", ""))};
    args += words;
    return mac_.sim(args);
  }

  // Counts the change notifications the runs post.
  void observeChanges() {
    const auto bus = platform::notificationBusFolder(home());
    ASSERT_TRUE(bus);
    observer_.emplace(*bus, clock_);
    ASSERT_TRUE(observer_->observe("com.vesk.Quorvane.remoteConfigurationChanged",
                                   [this](const platform::DistributedNotification& note) { posted_.push_back(note); }));
  }
  size_t delivered() {
    for (int round = 0; round < 10; ++round) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return posted_.size();
  }

  static bool lockable(const fs::path& path) {
    const platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    return fd.get() >= 0 && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
  }

  SimulatedMac mac_;
  std::optional<platform::DistributedCenter> observer_;
  std::vector<platform::DistributedNotification> posted_;
};

TEST_F(AgentModeConfiguration, ACommandLineOrHandshakeItCannotTakeEndsSilently) {
  struct Row {
    const char* name;
    fs::path program;
    QStringList args;
    std::optional<QString> handshake;
    std::optional<QByteArray> byte;
  };
  const std::vector<Row> rows = {
      {"a further argument", agentProgram(), {"--remote-agent-config", "extra"}, std::nullopt, std::nullopt},
      {"the settings build", appProgram(), {"--remote-agent-config"}, std::nullopt, std::nullopt},
      {"another handshake byte", agentProgram(), {"--remote-agent-config"}, "1", QByteArray(1, '\x02')},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    InstalledChild child(row.program, row.args, home(), row.handshake);
    if (row.byte) child.write(*row.byte);
    const auto run = child.result();
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
  }

  SCOPED_TRACE("no byte while 15 s pass");
  InstalledChild child(agentProgram(), {"--remote-agent-config"}, home(), "1");
  ASSERT_TRUE(child.started());
  bool ended = false;
  for (int advance = 0; advance < 20 && !ended; ++advance) {
    sim({"clock", "advance", "15s"});
    ended = child.ended(500);
  }
  ASSERT_TRUE(ended);
  const auto run = child.result();
  EXPECT_EQ(run.exit, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
}

TEST_F(AgentModeConfiguration, SwitchingOffKeepsTheEnrolledMonitorsAndTouchesNothingElse) {
  addMonitor(kA, 1111, "A");
  observeChanges();
  {
    SCOPED_TRACE("with no profile");
    InstalledChild child(agentProgram(), {"--remote-agent-config"}, home(), "1");
    child.write(QByteArray(1, '\x01'));
    const auto alert = awaitAlert();
    EXPECT_EQ(answer(alert, {"이 모드 끄기"}).exit, 0);
    const auto run = child.result();
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, "{\"configured\":true}\n");
    EXPECT_FALSE(fs::exists(panelProfile()));
    ASSERT_TRUE(spinUntil([&] { return !posted_.empty(); }));
    EXPECT_EQ(delivered(), 1u);
    EXPECT_EQ(posted_[0].object, "com.vesk.Quorvane.background");
  }

  // An enrolled profile of this Mac, with the other two files beside it.
  const platform::sim::SimHome simHome(home());
  const platform::sim::SimDisplays displays(simHome);
  const platform::sim::SimHost host(simHome);
  uint32_t number = 0;
  for (const uint32_t online : displays.online().numbers) {
    if (displays.facts(online)->uuid == kA) number = online;
  }
  RemotePhysicalPanelProvider::LocalProfile profile;
  profile.revision = "E5555555-5555-4555-8555-555555555555";
  profile.enabled = true;
  profile.userID = static_cast<uint32_t>(::geteuid());
  profile.workDisplayUUID = kWork;
  profile.panels = {{kA, PhysicalPanelPower::standby}};
  profile.hostID = std::string(43, 'h');
  profile.machineID = host.platformUUID();
  profile.osBuild = host.osBuild();
  profile.panelIdentities = std::map<std::string, std::string>{
      {kA, RemotePhysicalPanelProvider::identity(number, displays)}};
  ASSERT_TRUE(platform::makePrivateDirectory(remoteDirectory().string()));
  for (fs::path folder = remoteDirectory(); folder != fs::path(home()); folder = folder.parent_path()) {
    fs::permissions(folder, fs::perms::owner_all);
  }
  const auto writePrivate = [](const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  };
  writePrivate(panelProfile(), profile.toJson().dump());
  const std::string work = R"({"identity":"F6666666-6666-4666-8666-666666666666","width":1920,"height":1080,"displayUUID":")" +
                           std::string(kWork) + "\"}";
  writePrivate(workProfile(), work);
  const std::string required = R"({"state":"required","panels":[")" + std::string(kA) + "\"]}";
  writePrivate(marker(), required);

  {
    SCOPED_TRACE("with an enrolled profile");
    InstalledChild child(agentProgram(), {"--remote-agent-config"}, home());
    const auto alert = awaitAlert();
    EXPECT_EQ(answer(alert, {"이 모드 끄기"}).exit, 0);
    const auto run = child.result();
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, "{\"configured\":true}\n");
    auto off = RemotePhysicalPanelProvider::LocalProfile::fromJson(json::Json::parse(fileText(panelProfile())));
    EXPECT_NE(off.revision, profile.revision);
    EXPECT_FALSE(off.enabled);
    off.revision = profile.revision;
    off.enabled = true;
    EXPECT_EQ(off, profile);
    EXPECT_EQ(fs::status(panelProfile()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fileText(workProfile()), work);
    EXPECT_EQ(fileText(marker()), required);
    EXPECT_EQ(delivered(), 2u);
  }
}

TEST_F(AgentModeConfiguration, CancellingWritesNothingAndLetsTheConsentGo) {
  addMonitor(kA, 1111, "A");
  observeChanges();
  InstalledChild child(agentProgram(), {"--remote-agent-config"}, home());
  const auto alert = awaitAlert();
  EXPECT_EQ(answer(alert, {"취소"}).exit, 0);
  const auto run = child.result();
  EXPECT_EQ(run.exit, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(lastLine(run.err), kNotCompleted);
  EXPECT_FALSE(fs::exists(panelProfile()));
  EXPECT_FALSE(fs::exists(workProfile()));
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_TRUE(lockable(remoteDirectory() / "remote-local-consent.lock"));
  ASSERT_TRUE(spinUntil([&] { return !posted_.empty(); }));
  EXPECT_EQ(delivered(), 1u);
}

TEST_F(AgentModeConfiguration, TheChoiceDialogAsksForEveryMonitor) {
  addMonitor(kA, 1111, "A");
  addMonitor(kB, 2222, "B");
  addMonitor(kC, 3333, "C");
  InstalledChild child(agentProgram(), {"--remote-agent-config"}, home());
  const auto alert = awaitAlert();
  EXPECT_EQ(alert["message"], "모니터 절전 중 원격 작업");
  EXPECT_EQ(alert["buttons"][0]["title"], "선택한 모니터 절전·복구 시험");
  EXPECT_EQ(alert["buttons"][0]["enabled"], false);
  EXPECT_EQ(alert["buttons"][1]["title"], "이 모드 끄기");
  EXPECT_EQ(alert["buttons"][2]["title"], "취소");
  ASSERT_EQ(alert["switches"].size(), 3u) << alert.dump();

  // Two of three boxes leave the test refused and the dialog open.
  const auto refused = answer(alert, {"선택한 모니터 절전·복구 시험", "--set", "A=on", "--set", "B=on"});
  EXPECT_NE(refused.exit, 0);
  EXPECT_FALSE(refused.err.empty());
  EXPECT_FALSE(child.ended(200));
  const auto accepted =
      answer(alert, {"선택한 모니터 절전·복구 시험", "--set", "A=on", "--set", "B=on", "--set", "C=on"});
  EXPECT_EQ(accepted.exit, 0) << accepted.err;
  // This Mac keeps no remote configuration: the test stops at the keychain.
  const auto run = child.result();
  EXPECT_EQ(run.exit, 1);
  EXPECT_EQ(lastLine(run.err), kNotCompleted);
  EXPECT_FALSE(fs::exists(panelProfile()));
}

TEST_F(AgentModeConfiguration, TheTestIsNotOfferedWhereItCannotRun) {
  struct Row {
    const char* name;
    QStringList arrange;
    size_t boxes;
  };
  // In this order: the built-in screen stays for good.
  const std::vector<Row> rows = {
      {"no virtual displays", {"mac", "set", "framework", "virtualDisplay", "classMissing:CGVirtualDisplay"}, 1},
      {"a built-in screen online", {"display", "add", "--builtin"}, 0},
  };
  addMonitor(kA, 1111, "A");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    sim(row.arrange);
    InstalledChild child(agentProgram(), {"--remote-agent-config"}, home());
    const auto alert = awaitAlert();
    EXPECT_EQ(alert["switches"].size(), row.boxes) << alert.dump();
    EXPECT_EQ(alert["buttons"][0]["enabled"], false);
    QStringList test = {"선택한 모니터 절전·복구 시험"};
    if (row.boxes != 0) test += QStringList{"--set", "A=on"};
    EXPECT_NE(answer(alert, test).exit, 0);
    EXPECT_EQ(answer(alert, {"취소"}).exit, 0);
    EXPECT_EQ(child.result().exit, 1);
  }
}

// A signed installation of the build's own programs under the product's
// identifiers, whose keychain holds an enabled remote configuration, on a
// Mac with two monitors: the whole test can run.
class AgentModeConfigurationRun : public AgentModeConfiguration {
 protected:
  void SetUp() override {
    AgentModeConfiguration::SetUp();
    ASSERT_TRUE(AgentInstallation::available());
    installation_.emplace(mac_, "",
                          "<key>RemoteKeychainAccessGroup</key><string>K7W2P9X4QZ.com.vesk.Quorvane</string>");
    sign(installation_->agentBundle, installation_->rootID + ".background");
    sign(installation_->root, installation_->rootID);
    addMonitor(kA, 1111, "A");
    addMonitor(kB, 2222, "B");
    ASSERT_TRUE(platform::makePrivateDirectory(remoteDirectory().string()));
    for (fs::path folder = remoteDirectory(); folder != fs::path(home()); folder = folder.parent_path()) {
      fs::permissions(folder, fs::perms::owner_all);
    }
    const ScopedHome scoped(home());
    platform::sim::SimKeychain keychain{platform::sim::SimHome(home())};
    auto store = RemoteMacLocations::store(AppBundle::at(installation_->agentBundle), keychain);
    auto saving = store.save(mergeableRecord());
    const auto saved = QCoro::waitFor(saving);
    ASSERT_TRUE(saved) << saved.error();
  }
  void sign(const fs::path& bundle, const std::string& identifier) {
    sim({"bundle", "sign", QString::fromStdString(bundle.string()), "--identifier", QString::fromStdString(identifier),
         "--anchor", "test-maker"});
  }
  fs::path agent() const { return installation_->agentProgram(); }

  // Answers the open alert with `words` once it is listed.
  void answerNext(const QStringList& words) {
    const auto alert = awaitAlert();
    const auto answered = answer(alert, words);
    ASSERT_EQ(answered.exit, 0) << answered.err;
  }
  const QStringList testBoth = {"선택한 모니터 절전·복구 시험", "--set", "A=on", "--set", "B=on"};

  std::optional<AgentInstallation> installation_;
};

TEST_F(AgentModeConfigurationRun, AConfirmedTestSavesBothProfilesAndClearsTheMarker) {
  InstalledChild child(agent(), {"--remote-agent-config"}, home());
  answerNext(testBoth);
  answerNext({"모든 모니터의 실제 절전·복구 확인"});
  const auto run = child.result(60'000);
  ASSERT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(run.out, "{\"configured\":true}\n");

  EXPECT_FALSE(fs::exists(remoteDirectory() / "physical-panel-qualification-v1.json"));
  EXPECT_EQ(fileText(marker()), R"({"state":"clear","panels":[]})");
  const auto profile = json::Json::parse(fileText(panelProfile()), nullptr, false);
  ASSERT_TRUE(profile.is_object());
  EXPECT_EQ(profile["enabled"], true);
  EXPECT_EQ(profile["hostID"].get<std::string>().size(), 43u);
  std::vector<std::string> identities;
  for (const auto& [uuid, identity] : profile["panelIdentities"].items()) identities.push_back(uuid);
  EXPECT_EQ(identities, (std::vector<std::string>{kA, kB}));
  const auto work = json::Json::parse(fileText(workProfile()), nullptr, false);
  ASSERT_TRUE(work.is_object());
  EXPECT_EQ(profile["workDisplayUUID"], work["displayUUID"]);
  for (const auto& file : {panelProfile(), workProfile(), marker()}) {
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
        << file;
  }
  // Each monitor got a standby frame (power mode 2) and then a wake frame
  // (power mode 1).
  const auto ddc = mac_.sim({"record", "ddc", "--json"});
  const auto frames = json::Json::parse(ddc.out, nullptr, false);
  ASSERT_TRUE(frames.is_array()) << ddc.out;
  for (const char* uuid : {kA, kB}) {
    std::string powers;
    for (const auto& frame : frames) {
      const std::string bytes = frame.value("bytes", "");
      if (frame.value("uuid", "") == uuid && frame.value("op", "") == "write" && bytes.starts_with("84 03 D6 00 ")) {
        powers += bytes.substr(12, 2) + " ";
      }
    }
    EXPECT_EQ(powers, "02 01 ") << uuid;
  }
}

TEST_F(AgentModeConfigurationRun, DiscardingAfterACleanTestLeavesTheMarkerInProgress) {
  InstalledChild child(agent(), {"--remote-agent-config"}, home());
  answerNext(testBoth);
  answerNext({"저장하지 않기"});
  const auto run = child.result(60'000);
  EXPECT_EQ(run.exit, 1);
  EXPECT_EQ(lastLine(run.err), kNotCompleted);
  const auto left = json::Json::parse(fileText(marker()), nullptr, false);
  ASSERT_TRUE(left.is_object()) << fileText(marker());
  EXPECT_EQ(left["state"], "inProgress");
  EXPECT_TRUE(left.contains("leaseID"));
  EXPECT_FALSE(fs::exists(panelProfile()));
  EXPECT_FALSE(fs::exists(workProfile()));
  EXPECT_FALSE(fs::exists(remoteDirectory() / "physical-panel-qualification-v1.json"));
}

TEST_F(AgentModeConfigurationRun, AMonitorAlreadyAsleepFailsTheTestAndIsLeftToBeTestedAgain) {
  sim({"monitor", "power", kB, "standby"});
  InstalledChild child(agent(), {"--remote-agent-config"}, home());
  answerNext(testBoth);
  const auto run = child.result(60'000);
  EXPECT_EQ(run.exit, 1);
  EXPECT_EQ(lastLine(run.err), kNotCompleted);
  const auto left = json::Json::parse(fileText(marker()), nullptr, false);
  ASSERT_TRUE(left.is_object()) << fileText(marker());
  EXPECT_EQ(left["state"], "required");
  EXPECT_EQ(left["panels"], json::Json::parse(std::string(R"([")") + kA + R"(",")" + kB + R"("])"));
  EXPECT_FALSE(fs::exists(panelProfile()));
  const auto frames = json::Json::parse(mac_.sim({"record", "ddc", "--json"}).out, nullptr, false);
  for (const auto& frame : frames) {
    EXPECT_FALSE(frame.value("op", "") == "write" && frame.value("bytes", "").starts_with("84 03 D6 00 02"))
        << frame.dump();
  }
}

TEST_F(AgentModeConfigurationRun, ASavedWorkDisplayIsMadeAgainAsItWas) {
  {
    InstalledChild child(agent(), {"--remote-agent-config"}, home());
    answerNext(testBoth);
    answerNext({"모든 모니터의 실제 절전·복구 확인"});
    ASSERT_EQ(child.result(60'000).exit, 0);
  }
  const std::string first = fileText(workProfile());
  {
    InstalledChild child(agent(), {"--remote-agent-config"}, home());
    answerNext(testBoth);
    answerNext({"모든 모니터의 실제 절전·복구 확인"});
    ASSERT_EQ(child.result(60'000).exit, 0);
  }
  EXPECT_EQ(fileText(workProfile()), first);

  // A profile naming another display than the one the Mac makes for it.
  auto changed = json::Json::parse(first);
  changed["displayUUID"] = kWork;
  std::ofstream(workProfile()) << changed.dump();
  InstalledChild child(agent(), {"--remote-agent-config"}, home());
  answerNext(testBoth);
  const auto run = child.result(60'000);
  EXPECT_EQ(run.exit, 1);
  EXPECT_EQ(fileText(workProfile()), changed.dump());
}

}  // namespace
}  // namespace tw::testing
