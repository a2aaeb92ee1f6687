// The installed application's model modes as people and scripts start them:
// adding and following peers, inspecting the desk and rendering the editor,
// each a process of a simulated Mac of its own, offscreen.

#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "base/json_coding.hpp"
#include "rpc/rpc_response.hpp"
#include "model/testing_screens.hpp"
#include "observation/testing_snapshots.hpp"
#include "platform/runtime/files/run_folder.hpp"
#include "platform/sim/state/jsonl_log.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"
#include "tests/agent_installation.hpp"
#include "tests/simulated_mac.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

class AppModesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mac_.initialized());
    // The GUI's private runtime folder, so that it has nothing to complain about.
    runtime_ = fs::path(mac_.home()) / "runtime";
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all);
    ASSERT_TRUE(fs::exists(executable())) << "not installed; build with scripts/build";
  }

  static fs::path executable() { return testing::buildDirectory() / "Tarnwick.app/Contents/MacOS/Tarnwick"; }

  fs::path dataDirectory() const { return fs::path(mac_.home()) / "Library/Application Support/Quorvane"; }

  // Offscreen, or as in a terminal without a display server and without a
  // platform chosen.
  testing::ProgramRun run(const QStringList& args, bool offscreen = true, const fs::path& program = executable()) const {
    QProcess process;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", QString::fromStdString(mac_.home()));
    if (offscreen) {
      environment.insert("QT_QPA_PLATFORM", "offscreen");
    } else {
      for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) environment.remove(name);
    }
    environment.insert("QT_QUICK_BACKEND", "software");
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime_.string()));
    process.setProcessEnvironment(environment);
    process.start(QString::fromStdString(program.string()), args);
    if (!process.waitForFinished(60'000)) {
      process.kill();
      process.waitForFinished();
      return {};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput().toStdString(), process.readAllStandardError().toStdString()};
  }

  std::string read(const fs::path& file) const {
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  // Every file below `folder` with its bytes.
  std::map<std::string, std::string> contents(const fs::path& folder) const {
    std::map<std::string, std::string> files;
    if (!fs::exists(folder)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      files[entry.path().lexically_relative(folder).string()] = entry.is_regular_file() ? read(entry.path()) : "<folder>";
    }
    return files;
  }

  testing::SimulatedMac mac_;
  fs::path runtime_;
};

TEST_F(AppModesTest, AddPeerStoresOneCheckedPeerOnce) {
  const auto added = run({"--add-peer", "user@[fe80::1]"});
  ASSERT_EQ(added.exit, 0) << added.err;
  EXPECT_EQ(added.out, "");
  const auto preferences = dataDirectory() / "preferences.json";
  const auto first = read(preferences);
  const auto peers = json::Json::parse(first)["peers"];
  ASSERT_EQ(peers.size(), 1u);
  EXPECT_EQ(peers[0]["label"], "user@[fe80::1]");
  EXPECT_EQ(peers[0]["address"], "user@[fe80::1]");
  const QRegularExpression upperUuid("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
  EXPECT_TRUE(upperUuid.match(QString::fromStdString(peers[0]["id"].get<std::string>())).hasMatch()) << peers[0];

  const auto again = run({"--add-peer", "user@[fe80::1]", "another label"});
  EXPECT_EQ(again.exit, 0) << again.err;
  EXPECT_EQ(read(preferences), first);

  for (const QString address : {"-x", "a b"}) {
    const auto refused = run({"--add-peer", address});
    EXPECT_EQ(refused.exit, 1) << address.toStdString();
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "Invalid SSH address\n");
  }
  EXPECT_EQ(read(preferences), first);

  // The argument after the address is the label, whatever it says.
  const auto labelled = run({"--add-peer", "host", "--inspect"});
  EXPECT_EQ(labelled.exit, 0) << labelled.err;
  EXPECT_EQ(labelled.out, "");
  const auto after = json::Json::parse(read(preferences))["peers"];
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[1]["label"], "--inspect");
  EXPECT_EQ(after[1]["address"], "host");
}

TEST_F(AppModesTest, AddPeerAsTheLastArgumentFallsThroughToTheNextMode) {
  const auto followed = run({"--follow-peer", "ops@studio.local", "--add-peer"});
  EXPECT_EQ(followed.exit, 0) << followed.err;
  EXPECT_EQ(read(dataDirectory() / "desk-link.json"), R"({"address":"ops@studio.local"})");
}

TEST_F(AppModesTest, FollowPeerRecordsOnlyAValidAddress) {
  const auto refused = run({"--follow-peer", "a/b"});
  EXPECT_EQ(refused.exit, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "유효하지 않은 Mac 주소입니다.\n");
  EXPECT_FALSE(fs::exists(dataDirectory() / "desk-link.json"));

  const auto followed = run({"--follow-peer", "ops@studio.local"});
  EXPECT_EQ(followed.exit, 0) << followed.err;
  EXPECT_EQ(followed.out, "");
  EXPECT_EQ(read(dataDirectory() / "desk-link.json"), R"({"address":"ops@studio.local"})");
}

TEST_F(AppModesTest, InspectPrintsTheDeskOfTheSimulatedMac) {
  const auto keysOf = [](const json::Json& document) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : document.items()) keys.push_back(key);
    return keys;
  };
  // Without a Universal Control arrangement this Mac's helper refuses the
  // read: the document carries its error and the status says so.
  const auto refused = run({"--inspect"});
  EXPECT_EQ(refused.exit, 1) << refused.err;
  ASSERT_FALSE(refused.out.empty());
  const auto failed = json::Json::parse(refused.out);
  EXPECT_EQ(failed.value("error", ""), "유니버설 컨트롤 배치가 없습니다. 시스템 설정에서 먼저 Mac들을 연결해 주세요.");

  // This Mac's panel with another Mac's display on its right.
  const auto own = mac_.deviceID();
  const auto panel = mac_.displayUUID(0);
  const std::string peerMac = "BBBBBBBB-0000-4000-8000-0000000000B0";
  const std::string peerDisplay = "B1B1B1B1-2222-4222-8222-222222222222";
  ASSERT_EQ(mac_.sim({"desk", "link", QString::fromStdString(own + ":" + panel + ":right@0.5"),
                      QString::fromStdString(peerMac + ":" + peerDisplay + ":left@0.5")})
                .exit,
            0);
  const auto inspected = run({"--inspect"});
  EXPECT_EQ(inspected.exit, 0) << inspected.err << inspected.out;
  ASSERT_FALSE(inspected.out.empty());
  EXPECT_EQ(inspected.out.find('\n'), inspected.out.size() - 1);
  const auto document = json::Json::parse(inspected.out);
  // The keys in the record's order; the optional ones only when set, and
  // without a coordinator or an error never.
  std::vector<std::string> order;
  for (const char* key : {"revision", "screens", "actual", "aliases", "pending", "autoRestorePending", "baseline",
                          "routingPending"}) {
    if (document.contains(key)) order.push_back(key);
  }
  EXPECT_EQ(keysOf(document), order);
  for (const char* key : {"screens", "actual", "aliases", "autoRestorePending", "baseline", "routingPending"}) {
    EXPECT_TRUE(document.contains(key)) << key;
  }
  ASSERT_FALSE(document["screens"].empty()) << inspected.out;
  EXPECT_EQ(document["screens"][0]["device"], own);
  EXPECT_EQ(document["screens"][0]["uuid"], panel);
}

// On a Mac set to English the record a person reads carries its message in
// English; on a Korean one (above) in Korean, as the helper wrote it.
TEST_F(AppModesTest, InspectAnswersInTheMacsLanguage) {
  ASSERT_EQ(mac_.sim({"language", "set", "en"}).exit, 0);
  const auto refused = run({"--inspect"});
  EXPECT_EQ(refused.exit, 1) << refused.err;
  ASSERT_FALSE(refused.out.empty());
  EXPECT_EQ(json::Json::parse(refused.out).value("error", ""),
            "There is no Universal Control arrangement. Connect the Macs in System Settings first.");
}

TEST_F(AppModesTest, WithoutADisplayServerTheOneShotModesAnswerAndTheWindowSaysWhyNot) {
  for (const QStringList& args : {QStringList{"--inspect"}, QStringList{"--follow-peer", "127.0.0.1"}}) {
    SCOPED_TRACE(args.join(' ').toStdString());
    const auto offscreen = run(args);
    const auto alone = run(args, /*offscreen=*/false);
    EXPECT_EQ(alone.exit, offscreen.exit) << alone.err;
    EXPECT_EQ(alone.out, offscreen.out);
    EXPECT_EQ(alone.err, offscreen.err);
  }
  const auto window = run({}, /*offscreen=*/false);
  EXPECT_EQ(window.exit, 1);
  EXPECT_EQ(window.out, "");
  EXPECT_EQ(window.err,
            "Tarnwick needs a display server to show its windows: none is set (DISPLAY, WAYLAND_DISPLAY); "
            "QT_QPA_PLATFORM=offscreen runs it without one.\n");
}

TEST_F(AppModesTest, ReadingTheConnectionMenuNeedsAccessibilityOrTheAgent) {
  // The background build reads the menu itself: untrusted, it says so and
  // asks for the permission only when told to.
  const fs::path agent = testing::buildDirectory() /
                         "Tarnwick.app/Contents/Library/LoginItems/Tarnwick Background.app/Contents/MacOS/Tarnwick Background";
  const auto prompts = [&] {
    const auto records = platform::sim::readRecords(platform::sim::SimHome(mac_.home()), "launches.jsonl");
    size_t count = 0;
    for (const auto& record : records ? *records : std::vector<json::Json>()) {
      count += record.value("via", std::string()) == "permissions.accessibilityPrompt";
    }
    return count;
  };
  const std::string untrusted = "Accessibility permission required for this signed app. No connection was changed.\n";
  const auto quiet = run({"--read-connection-menu"}, true, agent);
  EXPECT_EQ(quiet.exit, 77);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, untrusted);
  EXPECT_EQ(prompts(), 0u);
  const auto asking = run({"--read-connection-menu", "--request-accessibility"}, true, agent);
  EXPECT_EQ(asking.exit, 77);
  EXPECT_EQ(asking.err, untrusted);
  EXPECT_EQ(prompts(), 1u);

  // The settings build asks its agent, and none runs. An installation of its
  // own keeps the agent of another test, which shares the build's endpoint,
  // from answering.
  const testing::AgentInstallation installation(mac_, "connection-menu");
  const auto alone = installation.app({"--read-connection-menu"});
  EXPECT_EQ(alone.exit, 1);
  EXPECT_EQ(alone.out, "");
  EXPECT_FALSE(alone.err.empty());
}

TEST_F(AppModesTest, ATrustedAgentReadsTheConnectionMenuItselfAndEnds) {
  // The background build, trusted, takes the in-process path: it reports the
  // state of System Settings around its read and exits either way.
  const fs::path agent = testing::buildDirectory() /
                         "Tarnwick.app/Contents/Library/LoginItems/Tarnwick Background.app/Contents/MacOS/Tarnwick Background";
  ASSERT_EQ(mac_.sim({"permissions", "set", "com.vesk.Quorvane.background", "accessibility", "on"}).exit, 0);
  const std::string unavailable = "시스템 디스플레이 연결 메뉴를 읽을 수 없습니다.";

  // System Settings is not running, and the probe may not open it.
  const auto missing = run({"--read-connection-menu"}, true, agent);
  EXPECT_EQ(missing.exit, 1);
  EXPECT_EQ(missing.err, unavailable + "\n");
  ASSERT_FALSE(missing.out.empty()) << missing.err;
  EXPECT_NE(missing.out.back(), '\n');
  const auto failed = json::parse(missing.out);
  ASSERT_TRUE(failed) << missing.out;
  EXPECT_EQ((*failed)["error"], unavailable);
  EXPECT_EQ((*failed)["readOnly"], true);
  EXPECT_EQ((*failed)["settingsPreparationRequested"], false);
  EXPECT_EQ((*failed)["settingsBefore"], (json::Json{{"running", false}}));
  EXPECT_EQ((*failed)["settingsAfter"], (json::Json{{"running", false}}));
  EXPECT_FALSE(failed->contains("entries"));

  // Allowed to prepare, it opens System Settings on the Displays pane and
  // reads the menu; then once more with the pane already on screen.
  for (const char* when : {"opening System Settings", "with the pane on screen"}) {
    const auto read = run({"--read-connection-menu", "--prepare-settings"}, true, agent);
    EXPECT_EQ(read.exit, 0) << when << ": " << read.err;
    EXPECT_EQ(read.err, "") << when;
    const auto object = json::parse(read.out);
    ASSERT_TRUE(object) << when << ": " << read.out;
    EXPECT_EQ((*object)["settingsPreparationRequested"], true) << when;
    EXPECT_EQ((*object)["entries"].size(), 3u) << when << ": " << read.out;
    EXPECT_EQ((*object)["settingsAfter"]["running"], true) << when;
    EXPECT_FALSE(object->contains("error")) << when;
  }
  (void)mac_.sim({"app", "quit", "com.apple.systempreferences"});
}

TEST_F(AppModesTest, ReadingMonitorControlsPrintsEveryDisplayInScreenOrderAndLeavesTheirTablesAlone) {
  // The built-in panel, the monitor with DDC/CI and its speakers, and a
  // display without DDC/CI whose tables another program dimmed.
  ASSERT_EQ(mac_.sim({"display", "add", "--external", "--ddc", "none"}).exit, 0);
  ASSERT_EQ(mac_.sim({"gamma", "set", "3", "--gain", "0.5"}).exit, 0);
  const fs::path gamma = fs::path(mac_.home()) / ".tarnwick-sim/gamma.json";
  const std::string tables = read(gamma);

  const auto reading = run({"--read-monitor-controls"});
  EXPECT_EQ(reading.exit, 0) << reading.err;
  ASSERT_TRUE(reading.out.ends_with("]\n")) << reading.out;
  const auto report = json::parse(reading.out.substr(0, reading.out.size() - 1));
  ASSERT_TRUE(report && report->is_array() && report->size() == 3) << reading.out;
  const std::vector<std::pair<std::string, json::Json>> expected = {
      {"native", nullptr}, {"ddc", 0.3}, {"software", nullptr}};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ((*report)[i]["displayID"], i + 1);
    EXPECT_EQ((*report)[i]["method"], expected[i].first);
    EXPECT_EQ((*report)[i]["volume"], expected[i].second);
  }
  EXPECT_EQ((*report)[2]["brightness"], 1);
  EXPECT_EQ(read(gamma), tables);
}

TEST_F(AppModesTest, RenderWritesTheImageAndNothingElse) {
  const fs::path work = fs::path(mac_.home()) / "render";
  fs::create_directories(work);
  const auto reply = RPCResponse{
      .ok = true,
      .snapshot = testing::makeSnapshot(
          "mac-a", {testing::makePrimaryScreen("mac-a", "A1", Frame{0, 0, 1512, 982}),
                    testing::makeScreen("mac-a", "A2", Frame{1512, 0, 2560, 1440}),
                    testing::makePrimaryScreen("mac-b", "B1", Frame{-1920, 0, 1920, 1080})})};
  std::ofstream(work / "reply.json") << reply.toJson(DateForm::iso8601).dump();
  const auto temporary = [&] {
    const testing::ScopedHome home(mac_.home());
    return platform::userTemporaryFolder();
  }();
  const auto dataBefore = contents(dataDirectory());
  const auto temporaryBefore = temporary ? contents(*temporary) : std::map<std::string, std::string>{};

  const auto rendered =
      run({"--render", QString::fromStdString((work / "out.png").string()), QString::fromStdString((work / "reply.json").string())});
  EXPECT_EQ(rendered.exit, 0) << rendered.err;
  EXPECT_EQ(rendered.out, "");
  EXPECT_EQ(rendered.err, "");
  const QImage image(QString::fromStdString((work / "out.png").string()));
  EXPECT_EQ(image.size(), QSize(580, 600));
  EXPECT_NE(image.pixel(4, 4), image.pixel(290, 168));
  EXPECT_EQ(contents(dataDirectory()), dataBefore);
  if (temporary) {
    EXPECT_EQ(contents(*temporary), temporaryBefore);
  }
}

}  // namespace
}  // namespace tw
