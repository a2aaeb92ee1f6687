// The README's first command as CI runs it: scripts/demo against this build
// folder, with setup and build skipped. It must end well, let a local agent
// move Studio's monitor through the installed bridge while Studio stands
// alone, show the desk as the system sees it, draw the canvas, have the
// background agent save the desk and restore a monitor's place after its
// unplug and replug, quit it, let a controller paired in the settings window
// read Studio and move its monitor through the relay, answer two intents
// through the intent host, and leave nothing of its own behind. With
// --window it lays out the same desk, shows it in the settings window and
// takes it all away again on Ctrl-C.

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "app/qml/testing_gui_application.hpp"
#include "base/json_coding.hpp"
#include "platform/runtime/files/run_folder.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"
#include "platform/runtime/tasks/testing_time_limit.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;

// Generous for real processes on a busy machine; reached only by a hang.
constexpr int kDemoLimitMs = realTimeLimit(110'000);

std::string readWhole(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string firstCapture(const std::string& text, const std::string& pattern) {
  const QRegularExpression expression(QString::fromStdString(pattern), QRegularExpression::MultilineOption);
  const auto match = expression.match(QString::fromStdString(text));
  return match.hasMatch() ? match.captured(1).toStdString() : std::string();
}

// Processes whose HOME is `home`.
std::set<std::string> processesAt(const fs::path& home) {
  std::set<std::string> found;
  const std::string wanted = std::string(1, '\0') + "HOME=" + home.string() + '\0';
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    // Variables are separated, and ended, by a zero byte.
    const std::string variables = '\0' + readWhole(entry.path() / "environ");
    if (variables.find(wanted) != std::string::npos) found.insert(entry.path().filename());
  }
  return found;
}

TEST(Demo, ShowsTheDeskAndLeavesNothingBehind) {
  const fs::path script = sourceDirectory() / "scripts/demo";
  ASSERT_TRUE(fs::exists(script)) << script;
  QProcess demo;
  auto environment = QProcessEnvironment::systemEnvironment();
  environment.insert("TW_DEMO_BUILT", "1");
  environment.insert("TW_BUILD_DIR", QString::fromStdString(buildDirectory().string()));
  demo.setProcessEnvironment(environment);
  demo.start(QString::fromStdString(script.string()), {});
  ASSERT_TRUE(demo.waitForFinished(kDemoLimitMs)) << "the demo did not end";
  const std::string out = demo.readAllStandardOutput().toStdString();
  const std::string err = demo.readAllStandardError().toStdString();
  const fs::path folder = firstCapture(out, R"(^Throw-away folder: (\S+))");
  ASSERT_EQ(demo.exitCode(), 0) << out << err;
  ASSERT_FALSE(folder.empty()) << out;

  // Every screen the system sees has its line: Studio's panel and monitor,
  // and Laptop's panel (known only as another Mac's where this machine
  // cannot host Laptop's account).
  const bool alone = out.find("Desk: one Mac for Tarnwick") != std::string::npos;
  const auto desk = json::Json::parse(readWhole(folder / "desk.json"), nullptr, false);
  ASSERT_TRUE(desk.is_object()) << readWhole(folder / "desk.json");
  EXPECT_EQ(desk["screens"].size(), 3u) << desk.dump();
  std::set<std::string> macs;
  for (const auto& screen : desk["screens"]) {
    const std::string line = screen.value("macName", "") + "  " + screen.value("name", "") + "  ";
    EXPECT_NE(out.find(line), std::string::npos) << line << " is missing from\n" << out;
    macs.insert(screen.value("macName", ""));
  }
  EXPECT_EQ(macs.count("Laptop"), alone ? 0u : 1u) << desk.dump();

  // The canvas is drawn.
  const QImage canvas(QString::fromStdString((folder / "desk.png").string()));
  ASSERT_FALSE(canvas.isNull()) << "no PNG in " << folder;
  EXPECT_GT(distinctColours(canvas), 1) << "desk.png is blank";

  // The agent ran and remembered the saved desk; after the replug it put the
  // monitor back, and --inspect (once the agent had quit and freed the lease)
  // finds it at its remembered place.
  const std::string agent = firstCapture(out, R"(^4\. Tarnwick Background started as at login \(pid (\d+)\))");
  ASSERT_FALSE(agent.empty()) << out;
  const std::string remembered = firstCapture(out, R"(^5\. .* remembers .+ at (-?\d+,-?\d+) in )");
  const std::string monitor = firstCapture(out, R"(^6\. tarnwick-sim unplugged (.+) and plugged it in)");
  const std::string restored = firstCapture(out, R"(^6\. .*put it back at (-?\d+,-?\d+) within)");
  ASSERT_FALSE(remembered.empty() || monitor.empty()) << out;
  EXPECT_EQ(restored, remembered) << out;
  const auto replugged = json::Json::parse(readWhole(folder / "desk-replugged.json"), nullptr, false);
  ASSERT_TRUE(replugged.is_object()) << readWhole(folder / "desk-replugged.json");
  std::string inspected;
  for (const auto& screen : replugged["screens"]) {
    if (screen.value("macName", "") != "Studio" || screen.value("name", "") != monitor) continue;
    inspected = std::to_string(std::lround(screen["frame"].value("x", 0.0))) + "," +
                std::to_string(std::lround(screen["frame"].value("y", 0.0)));
  }
  EXPECT_EQ(inspected, remembered) << replugged.dump();
  EXPECT_NE(out.find("\n7. Tarnwick --quit: Tarnwick Background ended"), std::string::npos) << out;

  // Nothing of the demo is left: not the agent, nor anything else run as Studio.
  EXPECT_TRUE(processesAt(folder / "studio").empty()) << "Tarnwick Background was " << agent;
  if (!alone) {
    const std::string account = firstCapture(out, R"(^Removed the account (\S+))");
    ASSERT_FALSE(account.empty()) << out;
    EXPECT_EQ(::getpwnam(account.c_str()), nullptr) << account << " is still there";
  }
  std::error_code ignored;

  // Before Laptop joined, a local agent moved the monitor through the
  // installed bridge once the person approved it: bottom edges lined up, on
  // the panel's right. The inspected desk starts from there.
  EXPECT_NE(("\n" + out).find("\n0. First a local agent: it may change Studio's arrangement only while Studio forms "
                              "its desk alone"),
            std::string::npos)
      << out;
  EXPECT_FALSE(firstCapture(out, R"(^   connection code: ([A-Za-z0-9_-]{22})$)").empty()) << out;
  EXPECT_NE(out.find("\n   list before the approval: \"forbidden\"\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n   Tarnwick --quit: Tarnwick Background and the settings window ended"), std::string::npos) << out;
  const std::string tools = " " + firstCapture(out, R"(^   approved tools: (.+)$)") + " ";
  EXPECT_NE(tools.find(" twk_layout "), std::string::npos) << out;
  EXPECT_NE(tools.find(" twk_layout_configure "), std::string::npos) << out;
  const std::string applied = firstCapture(out, R"(^   twk_layout_configure: "applied", the monitor at (-?[\d.]+,-?[\d.]+)$)");
  EXPECT_FALSE(applied.empty()) << out;
  const json::Json* panel = nullptr;
  const json::Json* external = nullptr;
  for (const auto& screen : desk["screens"]) {
    if (screen.value("macName", "") != "Studio") continue;
    (screen.value("name", "") == monitor ? external : panel) = &screen;
  }
  ASSERT_TRUE(panel && external) << desk.dump();
  const auto edge = [](const json::Json& screen, const char* origin, const char* size) {
    return std::lround(screen["frame"].value(origin, 0.0) + (size ? screen["frame"].value(size, 0.0) : 0.0));
  };
  EXPECT_EQ(edge(*external, "x", nullptr), edge(*panel, "x", "width")) << "the monitor's left edge on the panel's right edge";
  EXPECT_EQ(edge(*external, "y", "height"), edge(*panel, "y", "height")) << "bottom edges lined up";
  EXPECT_EQ(applied, std::to_string(edge(*external, "x", nullptr)) + "," + std::to_string(edge(*external, "y", nullptr)))
      << out;

  // A controller paired in the settings window, with the shared desk's
  // arrangement approved apart, read Studio's displays through the relay,
  // moved the monitor to the left of the panel and back, and its repeat of
  // the first move was answered from the ledger without moving it again.
  EXPECT_NE(out.find("\n0b. A controller through the relay: paired in Studio's settings window"), std::string::npos)
      << out;
  EXPECT_EQ(firstCapture(out, R"(^   displays read: (.+)$)"), firstCapture(out, R"(^     Studio  (\S+ Retina \S+)  )") +
                                                                   " at 0,0, " + monitor + " at " + applied)
      << out;
  const std::string left = "-" + std::to_string(std::lround((*external)["frame"].value("width", 0.0))) + ",0";
  const std::string moved = firstCapture(out, R"(^   setLayout, operation ([0-9a-f-]{36}): )" + monitor + " moved from " +
                                                  applied + " to " + left + ", as tarnwick-sim has it; a second " +
                                                  "operation put it back at " + applied + "$");
  ASSERT_FALSE(moved.empty()) << out;
  EXPECT_NE(out.find("\n   operation " + moved + " again: error \"operationAlreadyCompleted\", answered from Studio's "
                     "ledger (the monitor afterwards: " + applied + ")\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\n   이 Mac 원격 연결 끄기: remote control is off"), std::string::npos) << out;

  // The intent host answered both intents with the endpoint's JSON, having
  // asked for the displays with no arguments and for the lock with an
  // operation of its own.
  const std::string operation = firstCapture(out, R"(^9\. tarnwick-intents answered .* the lock with operation ([0-9a-f-]{36})\))");
  EXPECT_FALSE(operation.empty()) << out;
  EXPECT_NE(out.find("asked: twk_displays twk_lock"), std::string::npos) << out;
  const auto displays =
      json::Json::parse(firstCapture(out, R"(^   RemoteMacDisplaysIntent: (\{.*\})$)"), nullptr, false);
  ASSERT_TRUE(displays.is_object()) << out;
  std::set<std::string> shown;
  for (const auto& display : displays["displays"]) shown.insert(display.value("name", ""));
  EXPECT_EQ(shown.size(), 2u) << displays.dump();
  EXPECT_TRUE(shown.contains(monitor)) << displays.dump();
  EXPECT_NE(out.find("\n   RemoteMacLockIntent: {\"state\":\"applied\"}\n"), std::string::npos) << out;

  // The update installed the raised build, and the release changed after
  // signing was refused with the system's words and left that build in place.
  // A build under the sanitizers is larger than a public update may be, and
  // only there is the update left out.
  const bool leftOut = out.find("\n10. 업데이트 확인… left out: ") != std::string::npos;
  EXPECT_EQ(leftOut, kSanitized) << out;
  if (!leftOut) {
    const std::string installed = firstCapture(out, R"(^10\. .* version ([0-9.]+ \(build [0-9]+\)) before, )");
    const std::string updated = firstCapture(out, R"(^10\. .* before, ([0-9.]+ \(build [0-9]+\)) after )");
    EXPECT_FALSE(installed.empty() || updated.empty() || updated == installed) << out;
    EXPECT_NE(out.find("after signing: \"업데이트의 서명 또는 버전이 올바르지 않습니다.\", still " + updated + "\n"),
              std::string::npos)
        << out;
  }
  fs::remove_all(folder, ignored);
}

// The window on the desk, until Ctrl-C: the desk's screens in the settings
// window, whose agent the simulated Mac opens with the session's display
// (offscreen here, as the tests' session is), and after the interrupt no
// process of Studio's, no folder of the desk, no account of Laptop's.
TEST(Demo, TheWindowShowsTheDeskUntilCtrlCAndLeavesNothingBehind) {
  const fs::path script = sourceDirectory() / "scripts/demo";
  QProcess demo;
  auto environment = QProcessEnvironment::systemEnvironment();
  environment.insert("TW_DEMO_BUILT", "1");
  environment.insert("TW_BUILD_DIR", QString::fromStdString(buildDirectory().string()));
  environment.insert("DISPLAY", ":tarnwick-test");
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  environment.insert("QT_QUICK_BACKEND", "software");
  demo.setProcessEnvironment(environment);
  demo.start(QString::fromStdString(script.string()), {"--window"});
  ASSERT_TRUE(demo.waitForStarted());
  std::string out;
  while (out.find("Ctrl-C ends the window") == std::string::npos && demo.state() == QProcess::Running) {
    if (demo.waitForReadyRead(kDemoLimitMs)) out += demo.readAllStandardOutput().toStdString();
  }
  const fs::path folder = firstCapture(out, R"(^Desk: .*, in (/\S+))");
  ASSERT_FALSE(folder.empty()) << out << demo.readAllStandardError().toStdString();
  EXPECT_FALSE(firstCapture(out, R"(^Window: .* open on DISPLAY=:tarnwick-test with the desk's (3) screens)").empty())
      << out;
  const auto run = platform::runFolderPath((folder / "studio").string());
  ASSERT_TRUE(run);
  EXPECT_TRUE(fs::exists(*run));
  EXPECT_FALSE(processesAt(folder / "studio").empty());

  ::kill(static_cast<pid_t>(demo.processId()), SIGINT);
  ASSERT_TRUE(demo.waitForFinished(kDemoLimitMs)) << "the demo did not end";
  out += demo.readAllStandardOutput().toStdString();
  EXPECT_EQ(demo.exitCode(), 130) << out << demo.readAllStandardError().toStdString();
  EXPECT_NE(out.find("Ended the settings window and its agent, and removed the desk (" + folder.string() + ")"),
            std::string::npos)
      << out;
  EXPECT_TRUE(processesAt(folder / "studio").empty());
  EXPECT_FALSE(fs::exists(folder)) << folder;
  EXPECT_FALSE(fs::exists(*run)) << *run;
  const std::string account = firstCapture(out, R"(^Desk: .*account (\S+) over sshd)");
  if (!account.empty()) EXPECT_EQ(::getpwnam(account.c_str()), nullptr) << account << " is still there";
}

}  // namespace
}  // namespace tw::testing
