// A local agent as it meets the installed product: the background agent of
// the build on a fresh simulated Mac of two displays, the installed bridge fed
// protocol lines on its standard input, the approval sheet's management
// requests sent over the controller socket from the root application's
// place, and the installed helper answering the agent. Every expected value
// comes from the simulated Mac's own state, never from the answer under test.
// The agent serves the product's own endpoints in that Mac's run folder, so
// nothing outside the test answers there.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QUuid>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "links/controller_socket.hpp"
#include "platform/runtime/crypto/sha256.hpp"
#include "platform/runtime/files/run_folder.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"
#include "platform/runtime/processes/testing_wait_for_exit.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "remote/local/local_mcp_identity.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "tests/launched_app.hpp"
#include "tests/local_mcp_sheet.hpp"
#include "tests/peer_process.hpp"
#include "tests/sim_process.hpp"
#include "tests/simulated_mac.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr char kAgentsRootID[] = "com.vesk.Quorvane";
constexpr char kAgentRelativePath[] = "Contents/Library/LoginItems/Tarnwick Background.app";
constexpr char kBridgeRelativePath[] = "Contents/Library/LoginItems/Tarnwick Local MCP Bridge.app";

// What the sheet approves: the tools of every row below, with the read tools
// they need.
const std::vector<std::string>& approvedTools() {
  static const std::vector<std::string> tools{
      "twk_capture",         "twk_capture_chunk",          "twk_capture_release", "twk_display_configure",
      "twk_display_modes",   "twk_display_name_configure", "twk_display_names",   "twk_displays",
      "twk_lock",            "twk_pointer_move",           "twk_power",           "twk_power_configure",
      "twk_rotation",        "twk_scroll",                 "twk_shortcuts",       "twk_shortcuts_configure",
      "twk_status"};
  return tools;
}

std::string newIdentifier() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(); }

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

size_t entriesIn(const fs::path& folder) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) return 0;
  return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// The bridge as a local client runs it: every request one line on its
// standard input, every reply one line on its standard output.
class AgentBridge {
 public:
  explicit AgentBridge(const fs::path& program) : process_(program, {}) {}

  // The reply to one request of `kind` with `members` besides "v", "id" and
  // "kind"; an empty object when none came.
  Json ask(const std::string& kind, const Json& members = Json::object()) {
    Json request = members;
    request["v"] = 1;
    request["id"] = newIdentifier();
    request["kind"] = kind;
    process_.send(request.dump());
    const auto line = process_.line();
    if (!line) return Json::object();
    auto reply = Json::parse(*line, nullptr, false);
    EXPECT_TRUE(reply.is_object()) << *line;
    EXPECT_EQ(request["id"], reply.value("id", "")) << *line;
    return reply.is_object() ? reply : Json::object();
  }
  Json call(const std::string& tool, const Json& args = Json::object()) {
    return ask("call", {{"name", tool}, {"args", args}, {"deadlineMs", nowMs() + 20'000}});
  }
  // The connection id of the greeting.
  std::string hello() {
    const auto greeted = ask("hello");
    EXPECT_EQ(greeted.value("ok", false), true) << greeted.dump();
    const auto result = greeted.value("result", Json::object());
    EXPECT_EQ(result.value("protocol", ""), "TWK-LOCAL/1") << greeted.dump();
    return result.value("connectionId", "");
  }
  void closeInput() { process_.closeInput(); }
  int wait() { return process_.wait(); }

 private:
  PeerProcess process_;
};

// The result of a successful reply, or a failure naming the reply.
Json resultOf(const Json& reply) {
  EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
  return reply.value("result", Json::object());
}
std::string errorOf(const Json& reply) { return reply.value("error", "(no error: " + reply.dump() + ")"); }

// A copy of the installed tree in the simulated Mac's home, with the
// management client at the root application's program, the only program
// that the controller socket admits; the agent, the bridge and the helper
// run from the copy. The Mac is prepared for every row: its helper has once
// seen it linked by Universal Control to the home of one more panel, so it
// knows this Mac's own device (a Mac that was never linked has no
// arrangement to observe), and the link is gone again, so that the Mac forms
// its desk alone as the shared-settings tools require; the agent may post
// and capture, the helper's power write needs no password, and displayplacer
// is installed for the rotation read.
class LocalAgentsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path installed = buildDirectory() / "Tarnwick.app";
    ASSERT_TRUE(fs::exists(installed / kAgentRelativePath / "Contents/MacOS/Tarnwick Background") &&
                fs::exists(installed / "Contents/Helpers/Tarnwick Helper"))
        << "not installed; build with scripts/build";
    ASSERT_TRUE(mac_.initialized());
    home_.emplace(mac_.home());
    endpoint_ = LocalMCPIdentity::endpoint(kAgentsRootID);
    // A home of another panel that only the desk knows.
    ASSERT_TRUE(laptop_.initialized());
    ASSERT_EQ(laptop_.sim({"display", "remove", "2"}).exit, 0);
    const QString desk = QString::fromStdString(mac_.home()) + "/desk";
    fs::create_directories(desk.toStdString());
    fs::permissions(desk.toStdString(), fs::perms::owner_all);
    ASSERT_EQ(mac_.sim({"desk", "create", desk}).exit, 0);
    ASSERT_EQ(laptop_.sim({"desk", "join", desk}).exit, 0);
    const auto end = [](const SimulatedMac& mac, size_t display, const std::string& edge) {
      return QString::fromStdString(mac.deviceID() + ":" + mac.displayUUID(display) + ":" + edge + "@0.5");
    };
    const QStringList link{end(mac_, 1, "right"), end(laptop_, 0, "left")};
    const auto linked = mac_.sim(QStringList{"desk", "link"} + link);
    ASSERT_EQ(linked.exit, 0) << linked.err;
    for (const QStringList& step :
         {QStringList{"permissions", "set", "com.vesk.Quorvane.background", "post", "on", "capture", "on"},
          QStringList{"auth", "sudo", "nopasswd"},
          QStringList{"program", "install", "displayplacer", "/opt/homebrew/bin"},
          QStringList{"power", "screensaver", "300"}}) {
      const auto done = mac_.sim(step);
      ASSERT_EQ(done.exit, 0) << step.join(' ').toStdString() << ": " << done.err;
    }

    app_ = fs::path(mac_.home()) / "Applications/Tarnwick.app";
    fs::create_directories(app_.parent_path());
    fs::copy(installed, app_, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::copy_file(buildDirectory() / "tw_controller_peer", app_ / "Contents/MacOS/Tarnwick",
                  fs::copy_options::overwrite_existing);
    // Signed as a release is, inner bundles first, so that the helper takes
    // the agent for its trusted parent.
    for (const QStringList& signing :
         {QStringList{QString::fromStdString((app_ / "Contents/Helpers/Tarnwick Helper.app").string()),
                      "--identifier", "com.vesk.Quorvane.helper"},
          QStringList{QString::fromStdString((app_ / kAgentRelativePath).string()), "--identifier",
                      "com.vesk.Quorvane.background"},
          QStringList{QString::fromStdString((app_ / kBridgeRelativePath).string()), "--identifier",
                      "com.vesk.Quorvane.local-mcp-bridge"},
          QStringList{QString::fromStdString((app_ / "Contents/Library/LoginItems/Tarnwick Login.app").string()),
                      "--identifier", "com.vesk.Quorvane.login"},
          QStringList{QString::fromStdString((app_ / "Contents/Helpers/Tarnwick Updater.app").string()),
                      "--identifier", "com.vesk.Quorvane.updater"},
          QStringList{QString::fromStdString(app_.string()), "--identifier", kAgentsRootID}}) {
      const auto signed_ = mac_.sim(QStringList{"bundle", "sign", "--anchor", "test-maker", "--quiet"} + signing);
      ASSERT_EQ(signed_.exit, 0) << signing.join(' ').toStdString() << ": " << signed_.err;
    }
    // One snapshot while linked keeps this Mac's own device for the helper.
    PeerProcess helper(app_ / "Contents/Helpers/Tarnwick Helper", {});
    helper.send(R"({"operation":"snapshot"})");
    std::string snapshot;
    for (const auto& line : helper.finish()) snapshot += line;
    const auto answered = Json::parse(snapshot, nullptr, false);
    ASSERT_TRUE(answered.is_object() && answered.value("ok", false)) << "the helper's snapshot: " << snapshot;
    helper.wait();
    const auto unlinked = mac_.sim(QStringList{"desk", "unlink"} + link);
    ASSERT_EQ(unlinked.exit, 0) << unlinked.err;

    agent_ = launchApp(app_ / kAgentRelativePath / "Contents/MacOS/Tarnwick Background", mac_.home());
    ASSERT_GT(agent_, 0) << "the agent did not finish launching";
    // Both of its displays, and no other Mac's.
    ASSERT_TRUE(spinUntil([&] { return runtimeStatus().value("connectionMemberCount", -1) == 2; }, 20'000))
        << "Tarnwick --runtime-status: " << runtimeStatus().dump();
    ASSERT_TRUE(spinUntil([&] { return static_cast<bool>(ControllerSocket::connect(endpoint_)); }, 10'000))
        << "the agent does not serve " << endpoint_;
  }
  void TearDown() override {
    if (agent_ > 0) {
      if (quit() != 0 || !waitForExit(agent_, 10'000)) ::kill(agent_, SIGKILL);
      ::waitpid(agent_, nullptr, 0);
    }
    home_.reset();
  }

  // The installed application's own program, which finds the running agent
  // through the Mac's notifications.
  static fs::path installedTarnwick() { return buildDirectory() / "Tarnwick.app/Contents/MacOS/Tarnwick"; }
  Json runtimeStatus() const {
    const auto run = runApplicationProgram(installedTarnwick(), {"--runtime-status"}, mac_.home());
    auto status = Json::parse(run.out, nullptr, false);
    return run.exit == 0 && status.is_object() ? status : Json::object();
  }
  int quit() const { return runApplicationProgram(installedTarnwick(), {"--quit"}, mac_.home()).exit; }

  fs::path bridgeProgram() const {
    return fs::path(LocalMCPIdentity::bridge(app_.string())) / "Contents/MacOS" / LocalMCPIdentity::executable;
  }
  fs::path controlDirectory() const {
    return fs::path(mac_.home()) / "Library/Application Support/Quorvane/remote-host" / kAgentsRootID;
  }

  // Approves `connection` for the tools, shared reads and publications of
  // the issue's agent on every local screen, as the sheet does. The empty
  // text, or what refused.
  std::string approve(const std::string& connection) {
    const Json scope = {{"tools", approvedTools()},
                        {"durationSeconds", 900},
                        {"sharedReads", {"names", "shortcuts"}},
                        {"sharedPublications", {"inventory", "layout", "names", "shortcuts", "size"}},
                        {"shortcutFields", {"all"}}};
    return approveThroughSheet(app_, connection, scope, [](const Json& looked, const Json& screens) {
      return screens.size() == 2 ? std::string() : "lookup found other local screens: " + looked.dump();
    });
  }

  // A bridge greeted and approved.
  std::unique_ptr<AgentBridge> approvedBridge() {
    auto bridge = std::make_unique<AgentBridge>(bridgeProgram());
    const std::string connection = bridge->hello();
    EXPECT_EQ(connection.size(), 22u);
    EXPECT_EQ(approve(connection), "");
    return bridge;
  }

  // One facility of the simulated Mac as `tarnwick-sim show` reports it.
  Json shown(const QString& facility) const {
    const auto run = mac_.sim({"show", facility, "--json"});
    EXPECT_EQ(run.exit, 0) << run.err;
    auto document = Json::parse(run.out, nullptr, false);
    return document.is_object() ? document : Json::object();
  }
  Json simDisplay(size_t index) const { return shown("displays")["displays"][index]; }
  static Json currentMode(const Json& display) {
    for (const auto& mode : display["modes"]) {
      if (mode["id"] == display["currentMode"]) return mode;
    }
    return Json::object();
  }
  static std::string modeKey(const Json& mode) {
    return std::to_string(mode.value("width", 0)) + "x" + std::to_string(mode.value("height", 0)) + "@" +
           std::to_string(mode.value("pixelWidth", 0)) + "x" + std::to_string(mode.value("pixelHeight", 0));
  }
  std::string machineID() const { return shown("mac").value("platformUUID", ""); }
  size_t postedEvents() const {
    const auto run = mac_.sim({"record", "events", "--json"});
    EXPECT_EQ(run.exit, 0) << run.err;
    return static_cast<size_t>(std::count(run.out.begin(), run.out.end(), '\n'));
  }

  TestApplication application_;
  SimulatedMac mac_;
  SimulatedMac laptop_;
  std::optional<ScopedHome> home_;
  fs::path app_;
  pid_t agent_ = -1;
  std::string endpoint_;
};

TEST_F(LocalAgentsEndToEnd, TheBridgeIsGreetedAndRefusedUntilApproved) {
  const fs::path folder = fs::path(endpoint_).parent_path();
  EXPECT_EQ(fs::path(endpoint_).filename(), "local-mcp-v1.sock");
  EXPECT_TRUE(fs::is_socket(folder / "controller.sock")) << "beside the controller socket";
  EXPECT_EQ(folder.parent_path(), platform::runFolderPath(mac_.home()).value()) << "inside the Mac's run folder";
  struct stat status {};
  ASSERT_EQ(::lstat(folder.c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(status.st_mode & 07777, 0700u);

  AgentBridge bridge(bridgeProgram());
  EXPECT_EQ(bridge.hello().size(), 22u);
  EXPECT_EQ(errorOf(bridge.ask("list")), "forbidden");
  EXPECT_EQ(errorOf(bridge.call("twk_status")), "forbidden");
  bridge.closeInput();
  EXPECT_EQ(bridge.wait(), 0);
}

TEST_F(LocalAgentsEndToEnd, TheSheetApprovesTheConnectionForFifteenMinutes) {
  AgentBridge bridge(bridgeProgram());
  const std::string connection = bridge.hello();
  const int64_t before = nowMs();
  ASSERT_EQ(approve(connection), "");
  const int64_t after = nowMs();

  auto listed = resultOf(bridge.ask("list"));
  ASSERT_TRUE(listed["expiresAt"].is_number_integer()) << listed.dump();
  EXPECT_GE(listed["expiresAt"].get<int64_t>(), before + 900'000 - 1'000) << listed.dump();
  EXPECT_LE(listed["expiresAt"].get<int64_t>(), after + 900'000 + 1'000) << listed.dump();
  std::set<std::string> every;
  for (const char* list : {"tools", "unavailableTools", "unconfirmedTools"}) {
    for (const auto& tool : listed[list]) every.insert(tool.get<std::string>());
  }
  EXPECT_EQ(every, std::set<std::string>(approvedTools().begin(), approvedTools().end())) << listed.dump();
  EXPECT_EQ(listed["unavailableTools"], Json::array()) << "every approved tool can run: " << listed.dump();
  EXPECT_EQ(entriesIn(controlDirectory() / "local-authorities"), 1u);
}

TEST_F(LocalAgentsEndToEnd, BothDisplaysAreListedWithTheirModes) {
  auto bridge = approvedBridge();
  std::map<std::string, std::string> expected;  // UUID → the mode in use
  const Json displays = shown("displays");
  for (const auto& display : displays["displays"]) expected[display["uuid"]] = modeKey(currentMode(display));
  ASSERT_EQ(expected.size(), 2u);

  auto listed = resultOf(bridge->call("twk_displays"));
  std::map<std::string, std::string> reported;
  for (const auto& display : listed["displays"]) {
    reported[display.value("id", "")] = display.value("mode", "");
    EXPECT_FALSE(display.value("revision", "").empty()) << display.dump();
  }
  EXPECT_EQ(reported, expected) << listed.dump();
}

TEST_F(LocalAgentsEndToEnd, ADisplayChangesToAnotherMode) {
  auto bridge = approvedBridge();
  const Json display = simDisplay(1);
  const std::string current = modeKey(currentMode(display));
  std::string wanted;
  int64_t wantedID = -1;
  for (const auto& mode : display["modes"]) {
    if (modeKey(mode) == current) continue;
    wanted = modeKey(mode);
    wantedID = mode["id"];
    break;
  }
  ASSERT_FALSE(wanted.empty()) << display.dump();

  std::string revision;
  const Json displays = resultOf(bridge->call("twk_displays"));
  for (const auto& listed : displays.value("displays", Json::array())) {
    if (display["uuid"] == listed.value("id", "")) revision = listed.value("revision", "");
  }
  ASSERT_FALSE(revision.empty());
  const auto changed = resultOf(bridge->call("twk_display_configure", {{"operationId", newIdentifier()},
                                                                       {"displayId", display["uuid"]},
                                                                       {"expectedRevision", revision},
                                                                       {"setting", "mode"},
                                                                       {"value", wanted}}));
  EXPECT_EQ(changed.value("state", ""), "applied") << changed.dump();
  EXPECT_FALSE(changed.value("revision", "").empty()) << changed.dump();
  EXPECT_NE(changed.value("revision", ""), revision) << changed.dump();
  EXPECT_EQ(simDisplay(1)["currentMode"], wantedID) << "the simulated Mac switched to " << wanted;
}

// The power revision as the agent's tools define it, built from the
// simulated Mac's own power settings: each present source of "pmset" in
// order of its id, its display-off minutes as seconds (0 is off), its
// system sleep minutes, and the screen saver the fixture set.
std::string powerRevisionOf(const Json& power, const std::string& machine, int64_t screenSaverSeconds) {
  std::string text = "{\"machineID\":" + Json(machine).dump() + ",\"screenSaver\":{\"seconds\":" +
                     std::to_string(screenSaverSeconds) + ",\"available\":true,\"managed\":false},\"sources\":[";
  bool first = true;
  for (const char* id : {"ac", "battery", "ups"}) {  // already in the order of their ids
    const auto source = power["sources"].value(id, Json::object());
    if (!source.value("present", false)) continue;
    const auto settings = source.value("settings", Json::object());
    text += std::string(first ? "" : ",") + "{\"id\":\"" + id + "\",\"displayOff\":{";
    first = false;
    if (settings.contains("displaysleep")) {
      const int64_t minutes = settings["displaysleep"];
      if (minutes > 0) text += "\"seconds\":" + std::to_string(minutes * 60) + ",";
      text += "\"available\":true,\"managed\":false}";
    } else {
      text += "\"available\":false,\"managed\":false}";
    }
    if (settings.contains("sleep")) text += ",\"systemSleepMinutes\":" + std::to_string(settings["sleep"].get<int64_t>());
    text += "}";
  }
  return platform::crypto::sha256Hex(text + "]}");
}

TEST_F(LocalAgentsEndToEnd, ThePowerRevisionIsTheDigestOfTheSimulatedTimers) {
  ASSERT_EQ(mac_.sim({"power", "set", "ac", "displaysleep", "10"}).exit, 0);
  auto bridge = approvedBridge();
  auto read = resultOf(bridge->call("twk_power"));
  const std::string revision = powerRevisionOf(shown("power"), machineID(), 300);
  EXPECT_EQ(read.value("revision", ""), revision) << read.dump();
}

TEST_F(LocalAgentsEndToEnd, TheDisplayOffTimerIsChangedOnceForItsOperation) {
  ASSERT_EQ(mac_.sim({"power", "set", "ac", "displaysleep", "10"}).exit, 0);
  auto bridge = approvedBridge();
  const Json change{{"operationId", newIdentifier()},
                    {"expectedRevision", powerRevisionOf(shown("power"), machineID(), 300)},
                    {"source", "ac"},
                    {"setting", "displayOff"},
                    {"seconds", 1200}};
  const auto applied = resultOf(bridge->call("twk_power_configure", change));
  EXPECT_EQ(applied, (Json{{"state", "applied"}, {"changed", true}}));
  EXPECT_EQ(shown("power")["sources"]["ac"]["settings"].value("displaysleep", -1), 20) << "20 minutes on AC";

  EXPECT_EQ(errorOf(bridge->call("twk_power_configure", change)), "indeterminate") << "an operation runs once";
}

TEST_F(LocalAgentsEndToEnd, TheRotationRevisionCoversEveryDisplaysNumberAndTurn) {
  auto bridge = approvedBridge();
  std::map<std::string, std::string> rows;  // sorted by UUID
  const Json displays = shown("displays");
  for (const auto& display : displays["displays"]) {
    rows[display["uuid"]] = "{\"uuid\":" + display["uuid"].dump() + ",\"number\":" +
                            std::to_string(display["number"].get<int64_t>()) + ",\"degrees\":" +
                            std::to_string(std::lround(display["rotation"].get<double>())) + "}";
  }
  std::string text = "{\"machineID\":" + Json(machineID()).dump() + ",\"displays\":[";
  for (auto row = rows.begin(); row != rows.end(); ++row) text += (row == rows.begin() ? "" : ",") + row->second;
  auto read = resultOf(bridge->call("twk_rotation"));
  EXPECT_EQ(read.value("revision", ""), platform::crypto::sha256Hex(text + "]}")) << read.dump();
  EXPECT_EQ(read["displays"].size(), 2u) << read.dump();
}

TEST_F(LocalAgentsEndToEnd, ADisplayIsRenamedAndTheShortcutsAreSwitched) {
  auto bridge = approvedBridge();
  const std::string uuid = simDisplay(1)["uuid"];
  const auto rowOf = [&](const Json& names) {
    for (const auto& row : names.value("screens", Json::array())) {
      if (row.value("displayUUID", "") == uuid) return row;
    }
    return Json::object();
  };
  const Json before = rowOf(resultOf(bridge->call("twk_display_names")));
  ASSERT_TRUE(before.contains("screenID")) << "the display of " << uuid << " has a name row";
  EXPECT_EQ(before.value("name", ""), simDisplay(1).value("name", "(none)")) << "the Mac's own name at first";
  const auto renamed = resultOf(bridge->call("twk_display_name_configure", {{"operationId", newIdentifier()},
                                                                            {"screenId", before["screenID"]},
                                                                            {"expected", before["name"]},
                                                                            {"name", "작업 화면"}}));
  EXPECT_EQ(renamed.value("state", ""), "applied") << renamed.dump();
  EXPECT_EQ(rowOf(resultOf(bridge->call("twk_display_names"))).value("name", ""), "작업 화면");

  // "all" is on for a fresh Mac: turned off first, then on again.
  for (const bool on : {false, true}) {
    const auto shortcuts = resultOf(bridge->call("twk_shortcuts"));
    const auto switched = resultOf(bridge->call("twk_shortcuts_configure", {{"operationId", newIdentifier()},
                                                                            {"expectedRevision", shortcuts["revision"]},
                                                                            {"changes", {{"all", on}}}}));
    EXPECT_EQ(switched.value("state", ""), "applied") << switched.dump();
    const auto fresh = resultOf(bridge->call("twk_shortcuts"));
    EXPECT_EQ(fresh.value("values", Json::object()).value("all", !on), on) << fresh.dump();
    EXPECT_NE(fresh.value("revision", ""), shortcuts.value("revision", "")) << fresh.dump();
  }
}

TEST_F(LocalAgentsEndToEnd, ThePointerMovesToTheCentreAndAnEmptyScrollPostsNothing) {
  auto bridge = approvedBridge();
  Json monitor = simDisplay(1);
  Json bounds;
  const auto whole = Json::parse(mac_.sim({"show", "--json"}).out, nullptr, false);
  ASSERT_TRUE(whole.is_object());
  for (const auto& display : whole.value("arrangement", Json::array())) {
    if (display["number"] == monitor["number"]) bounds = display["bounds"];
  }
  ASSERT_TRUE(bounds.is_array() && bounds.size() == 4) << bounds.dump();

  const auto moved = resultOf(bridge->call(
      "twk_pointer_move", {{"operationId", newIdentifier()}, {"displayId", monitor["uuid"]}, {"x", 0.5}, {"y", 0.5}}));
  EXPECT_EQ(moved.value("moved", false), true) << moved.dump();
  const auto where = mac_.sim({"input", "pointer", "--json"});
  ASSERT_EQ(where.exit, 0) << where.err;
  const auto pointer = Json::parse(where.out, nullptr, false).value("pointer", Json::object());
  // Halfway between the display's first and last point column and row.
  EXPECT_DOUBLE_EQ(pointer.value("x", -1.0), bounds[0].get<double>() + (bounds[2].get<double>() - 1) / 2) << where.out;
  EXPECT_DOUBLE_EQ(pointer.value("y", -1.0), bounds[1].get<double>() + (bounds[3].get<double>() - 1) / 2) << where.out;

  const size_t posted = postedEvents();
  EXPECT_EQ(errorOf(bridge->call("twk_scroll", {{"operationId", newIdentifier()}, {"deltaX", 0}, {"deltaY", 0}})),
            "invalidRequest");
  EXPECT_EQ(postedEvents(), posted) << "nothing was posted";
}

TEST_F(LocalAgentsEndToEnd, ACaptureIsReadInChunksAndReleased) {
  auto bridge = approvedBridge();
  auto capture = resultOf(bridge->call("twk_capture", {{"displayId", simDisplay(0)["uuid"]}}));
  ASSERT_EQ(capture.value("mime", ""), "image/jpeg") << capture.dump();
  const int64_t bytes = capture.value("bytes", int64_t{0});
  const int64_t chunks = capture.value("chunks", int64_t{0});
  ASSERT_GT(bytes, 0) << capture.dump();
  EXPECT_EQ(chunks, (bytes + 32'767) / 32'768) << capture.dump();
  const std::string id = capture.value("captureId", "");

  std::vector<uint8_t> image;
  for (int64_t index = 0; index < chunks; ++index) {
    const auto chunk = resultOf(bridge->call("twk_capture_chunk", {{"captureId", id}, {"index", index}}));
    const auto decoded = RemoteBytes::decode(chunk.value("data", ""));
    ASSERT_TRUE(decoded) << chunk.dump();
    image.insert(image.end(), decoded->begin(), decoded->end());
  }
  ASSERT_EQ(static_cast<int64_t>(image.size()), bytes);
  EXPECT_EQ(image[0], 0xFF);
  EXPECT_EQ(image[1], 0xD8);
  EXPECT_EQ(image[image.size() - 2], 0xFF);
  EXPECT_EQ(image[image.size() - 1], 0xD9);

  EXPECT_EQ(resultOf(bridge->call("twk_capture_release", {{"captureId", id}})), (Json{{"state", "released"}}));
  const auto gone = bridge->call("twk_capture_chunk", {{"captureId", id}, {"index", 0}});
  EXPECT_EQ(gone.value("ok", true), false) << gone.dump();
}

TEST_F(LocalAgentsEndToEnd, ASecondApprovalRevokesTheFirstAndItsEndCleansUp) {
  auto first = approvedBridge();
  const fs::path authorities = controlDirectory() / "local-authorities";
  ASSERT_EQ(entriesIn(authorities), 1u);
  const fs::path firstKey = fs::directory_iterator(authorities)->path();

  auto second = std::make_unique<AgentBridge>(bridgeProgram());
  const std::string connection = second->hello();
  ASSERT_EQ(approve(connection), "");
  EXPECT_EQ(errorOf(first->ask("list")), "revoked");
  EXPECT_FALSE(fs::exists(firstKey)) << "the first approval's key file went with it";
  ASSERT_EQ(entriesIn(authorities), 1u);
  const fs::path secondKey = fs::directory_iterator(authorities)->path();
  EXPECT_EQ(entriesIn(controlDirectory() / "local-active-connections"), 2u);
  EXPECT_EQ(resultOf(second->ask("list")).value("tools", Json()).is_array(), true);

  second->closeInput();
  EXPECT_EQ(second->wait(), 0);
  EXPECT_TRUE(spinUntil([&] {
    return !fs::exists(secondKey) && entriesIn(controlDirectory() / "local-active-connections") == 1;
  })) << "the agent cleaned up after the connection's end";
}

TEST_F(LocalAgentsEndToEnd, TheLockEndsTheApprovalAndQuitEndsTheAgent) {
  auto bridge = approvedBridge();
  const auto locked = resultOf(bridge->call("twk_lock", {{"operationId", newIdentifier()}}));
  EXPECT_EQ(locked.value("locked", false), true) << locked.dump();
  EXPECT_EQ(shown("console")["consoleLocked"], (Json{{"bool", true}})) << "the simulated console is locked";
  EXPECT_EQ(errorOf(bridge->ask("list")), "revoked");

  EXPECT_EQ(quit(), 0);
  int status = -1;
  ASSERT_TRUE(waitForExit(agent_, 10'000));
  ::waitpid(agent_, &status, 0);
  agent_ = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(fs::exists(fs::symlink_status(endpoint_))) << "the socket went with the agent";
}

}  // namespace
}  // namespace tw::testing
