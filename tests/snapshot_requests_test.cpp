// "snapshot", "inventory" and "desk" asked of the installed helper as a
// process of a simulated Mac: the arrangement of all Macs as Universal
// Control logged it, the caches that stand in for a silent log, and which
// windows of the log each snapshot reads.

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>
#include <fstream>

#include "base/json_coding.hpp"
#include "observation/log_query_window.hpp"
#include "platform/mac/services/tool.hpp"
#include "platform/runtime/files/testing_files.hpp"
#include "platform/sim/state/jsonl_log.hpp"
#include "platform/sim/state/sim_clock.hpp"
#include "tests/hanging_tool_clock.hpp"
#include "tests/simulated_mac.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPeerMac = "BBBBBBBB-0000-4000-8000-0000000000B0";
constexpr const char* kPeerDisplay = "B1B1B1B1-2222-4222-8222-222222222222";

class SnapshotRequestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(helper_)) << "build with scripts/build";
    ASSERT_TRUE(mac_.initialized());
    own_ = mac_.deviceID();
    panel_ = mac_.displayUUID(0);
  }

  void sim(const QStringList& words) {
    const auto run = mac_.sim(words);
    ASSERT_EQ(run.exit, 0) << run.err;
  }
  // The desk links this Mac's panel to the peer's display on its right.
  void linkPeer() {
    sim({"desk", "link", QString::fromStdString(own_ + ":" + panel_ + ":right@0.5"),
         QString::fromStdString(std::string(kPeerMac) + ":" + kPeerDisplay + ":left@0.5")});
  }
  void logLayout(const std::string& list) {
    sim({"ulog", "write", "--subsystem", "com.apple.universalcontrol", "--category", "Layout", "--process",
         "UniversalControl", QString::fromStdString("Display Layout Rects: [" + list + "]")});
  }
  std::string panelEntry() const { return own_.substr(0, 8) + ":" + panel_ + ": (0.0, 0.0, 1512.0, 982.0)"; }
  static std::string peerEntry() {
    return std::string(kPeerMac).substr(0, 8) + ":" + kPeerDisplay + ": (1512.5, 0.0, 2560.0, 1440.0)";
  }
  fs::path dataFile(const char* name) const {
    return fs::path(mac_.home()) / "Library/Application Support/Quorvane" / name;
  }

  json::Json ask(const std::string& operation) const {
    QProcess process;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", QString::fromStdString(mac_.home()));
    process.setProcessEnvironment(environment);
    process.start(QString::fromStdString(helper_.string()), {});
    if (!process.waitForStarted(10'000)) return nullptr;
    process.write(QByteArray::fromStdString(R"({"operation":")" + operation + "\"}"));
    process.closeWriteChannel();
    // A log that hangs is ended by its time limit, which simulated time
    // reaches: it moves once the helper's log hangs, and again only if that
    // same log still hangs a second later (the helper took its limit after
    // the move), so that nothing else the helper times runs past its own.
    std::optional<pid_t> movedPast;
    int waitsSinceMove = 0;
    for (int waits = 0; !process.waitForFinished(200); ++waits) {
      if (waits == 150) {
        process.kill();
        process.waitForFinished();
        return nullptr;
      }
      if (!hanging_) continue;
      const auto log = testing::hangingTool("log", static_cast<pid_t>(process.processId()));
      if (log && (log != movedPast || ++waitsSinceMove == 5)) {
        (void)mac_.sim({"clock", "advance", "10s"});
        movedPast = log;
        waitsSinceMove = 0;
      }
    }
    return json::Json::parse(process.readAllStandardOutput().toStdString(), nullptr, false);
  }
  // The windows `log` was run with since the last call.
  std::vector<std::string> logWindows() {
    std::vector<std::string> windows;
    const auto calls = platform::sim::readRecords(platform::sim::SimHome(mac_.home()), "calls.jsonl").value();
    for (size_t i = seenCalls_; i < calls.size(); ++i) {
      if (calls[i]["persona"] == "log") windows.push_back(calls[i]["argv"][2]);
    }
    seenCalls_ = calls.size();
    return windows;
  }
  static const json::Json* screenOf(const json::Json& screens, const std::string& device, const std::string& uuid) {
    for (const auto& screen : screens) {
      if (screen["device"] == device && screen["uuid"] == uuid) return &screen;
    }
    return nullptr;
  }

  testing::SimulatedMac mac_;
  std::string own_;
  std::string panel_;
  bool hanging_ = false;
  size_t seenCalls_ = 0;
  const fs::path helper_ = fs::path(platform::buildDirectory()) / "Tarnwick.app/Contents/Helpers/Tarnwick Helper";
};

TEST_F(SnapshotRequestsTest, TheOtherMacsDisplayStandsWhereUniversalControlLoggedIt) {
  linkPeer();
  logLayout(panelEntry() + ", " + peerEntry());
  const auto reply = ask("snapshot");
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  const auto& snapshot = reply["snapshot"];
  EXPECT_EQ(snapshot["version"], "0.1.0");
  EXPECT_EQ(snapshot["deviceID"], own_);

  std::vector<std::string> keys;
  for (const auto& screen : snapshot["globalScreens"]) keys.push_back(screen["device"].get<std::string>() + "/" + screen["uuid"].get<std::string>());
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(keys.size(), 3u);
  const auto* peer = screenOf(snapshot["globalScreens"], kPeerMac, kPeerDisplay);
  ASSERT_NE(peer, nullptr) << snapshot.dump();
  EXPECT_EQ((*peer)["name"], "연결된 화면");
  EXPECT_EQ((*peer)["macName"], "다른 Mac");
  EXPECT_EQ((*peer)["physicalID"], std::string("unregistered:") + kPeerMac + ":" + kPeerDisplay);
  EXPECT_EQ((*peer)["helperAvailable"], false);
  EXPECT_EQ((*peer)["frame"]["x"], 1513.0) << "placed at whole points";

  const auto* runtimePeer = screenOf(snapshot["runtimeFrames"], kPeerMac, kPeerDisplay);
  ASSERT_NE(runtimePeer, nullptr) << snapshot.dump();
  EXPECT_EQ((*runtimePeer)["frame"]["x"], 1512.5) << "as logged";
  EXPECT_EQ(testing::fileContents(dataFile("own-device.txt")), own_);

  // A line that does not read whole leaves the arrangement of the last snapshot.
  logLayout(panelEntry() + "," + peerEntry());
  const auto fallback = ask("snapshot")["snapshot"];
  EXPECT_EQ(fallback["globalScreens"], snapshot["globalScreens"]);
  EXPECT_FALSE(fallback.contains("runtimeFrames"));
}

TEST_F(SnapshotRequestsTest, MovingADisplayLogsTheDesksNewArrangement) {
  linkPeer();
  sim({"display", "move", "2", "1600,-200"});
  const auto snapshot = ask("snapshot")["snapshot"];
  ASSERT_TRUE(snapshot.contains("runtimeFrames")) << snapshot.dump();
  ASSERT_EQ(snapshot["runtimeFrames"].size(), 2u);
  EXPECT_EQ(snapshot["runtimeFrames"][1]["frame"]["x"], 1600.0);
  EXPECT_EQ(snapshot["runtimeFrames"][1]["frame"]["y"], -200.0);
  EXPECT_EQ(snapshot["runtimeFrames"][1]["helperAvailable"], true) << "this Mac's own screen";
}

TEST_F(SnapshotRequestsTest, AnEmptyLayoutLeavesThisMacAloneAndKeepsNoCoverage) {
  linkPeer();
  logLayout("");
  const auto snapshot = ask("snapshot")["snapshot"];
  EXPECT_EQ(snapshot["runtimeFrames"], json::Json::array());
  EXPECT_EQ(snapshot["globalScreens"].size(), snapshot["localScreens"].size());
  EXPECT_EQ(testing::fileContents(dataFile("runtime-layout-cache.json")), "[]");
  EXPECT_FALSE(fs::exists(dataFile("runtime-layout-coverage.json")));
}

TEST_F(SnapshotRequestsTest, EachWindowIsReadOnceAndACoveredSilenceKeepsTheCachedFrames) {
  linkPeer();
  fs::create_directories(dataFile(""));
  const platform::sim::SimClock clock(platform::sim::SimHome(mac_.home()));
  LogQueryWindow::note(dataFile("").string(), std::chrono::duration<double>(clock.uptime()).count());
  sim({"clock", "advance", "30s"});
  ASSERT_EQ(ask("snapshot")["ok"], true);
  EXPECT_EQ(logWindows(), (std::vector<std::string>{"2m", "1h"})) << "frames and links read together";

  sim({"desk", "regions", "unavailable"});
  logLayout(panelEntry() + ", " + peerEntry());
  sim({"clock", "advance", "600s"});
  const auto covering = ask("snapshot")["snapshot"];
  EXPECT_EQ(logWindows(), std::vector<std::string>{"1h"});
  ASSERT_TRUE(fs::exists(dataFile("runtime-layout-coverage.json")));

  sim({"clock", "advance", "240s"});
  const auto covered = ask("snapshot")["snapshot"];
  EXPECT_EQ(logWindows(), std::vector<std::string>{"5m"});
  EXPECT_EQ(covered["runtimeFrames"], covering["runtimeFrames"]);
  EXPECT_EQ(covered["globalScreens"], covering["globalScreens"]);
}

TEST_F(SnapshotRequestsTest, WithoutAConfigurationOnlyASavedDeviceLetsASnapshotThrough) {
  const auto refused = ask("snapshot");
  EXPECT_EQ(refused, (json::Json{{"ok", false},
                                 {"error", "유니버설 컨트롤 배치가 없습니다. 시스템 설정에서 먼저 Mac들을 연결해 주세요."}}));

  fs::create_directories(dataFile(""));
  std::ofstream(dataFile("own-device.txt")) << own_;
  const auto snapshot = ask("snapshot")["snapshot"];
  EXPECT_EQ(snapshot["links"], json::Json::array());
  ASSERT_EQ(snapshot["globalScreens"].size(), snapshot["localScreens"].size());
  for (const auto& screen : snapshot["globalScreens"]) EXPECT_EQ(screen["frame"], screen["localFrame"]);
}

TEST_F(SnapshotRequestsTest, InventoryAndDeskTakeTheSavedDeviceOrAFullSnapshots) {
  linkPeer();
  logLayout(panelEntry() + ", " + peerEntry());
  const auto desk = ask("desk");
  ASSERT_EQ(desk["ok"], true) << desk.dump();
  EXPECT_EQ(desk["desk"]["deviceID"], own_);
  EXPECT_EQ(testing::fileContents(dataFile("own-device.txt")), own_) << "written by the full snapshot";

  const auto inventory = ask("inventory")["snapshot"];
  EXPECT_EQ(inventory["version"], "0.1.0");
  EXPECT_EQ(inventory["globalScreens"], json::Json::array());
  EXPECT_FALSE(inventory.contains("runtimeFrames"));
  for (const auto& screen : inventory["localScreens"]) EXPECT_EQ(screen["device"], own_);

  fs::remove(dataFile("own-device.txt"));
  const auto full = ask("inventory")["snapshot"];
  EXPECT_EQ(full["globalScreens"].size(), 3u) << "the full snapshot";
}

TEST_F(SnapshotRequestsTest, AnUnchangedDeskLeavesTheCachesAloneAndALogThatFailsFailsNothing) {
  linkPeer();
  logLayout(panelEntry() + ", " + peerEntry());
  ASSERT_EQ(ask("snapshot")["ok"], true);
  const auto device = testing::fileStatus(dataFile("own-device.txt"));
  const auto layout = testing::fileStatus(dataFile("layout-cache.json"));
  ASSERT_EQ(ask("snapshot")["ok"], true);
  EXPECT_TRUE(testing::untouched(device, testing::fileStatus(dataFile("own-device.txt"))));
  EXPECT_TRUE(testing::untouched(layout, testing::fileStatus(dataFile("layout-cache.json"))));

  sim({"fault", "add", "program:log", "--exit", "1", "--stderr", "no log"});
  const auto failed = ask("snapshot");
  EXPECT_EQ(failed["ok"], true) << failed.dump();
  EXPECT_EQ(failed["snapshot"]["globalScreens"].size(), 3u) << "from the layout cache";

  sim({"fault", "clear"});
  sim({"fault", "add", "program:log", "--hang"});
  hanging_ = true;
  EXPECT_EQ(ask("snapshot")["ok"], true);
}

}  // namespace
}  // namespace tw
