#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/runtime/processes/proc_info.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"
#include "platform/runtime/files/testing_files.hpp"
#include "platform/runtime/tasks/testing_time_limit.hpp"
#include "platform/sim/cli/commands.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_protocol.hpp"
#include "remote/enrolment/flow/remote_setup_process.hpp"
#include "remote/enrolment/flow/testing_remote_external_enrollment.hpp"
#include "tests/enrolment_parent.hpp"
#include "tests/fixture_bundle.hpp"
#include "tests/simulated_mac.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRootID = "com.vesk.Quorvane";
constexpr const char* kAgentID = "com.vesk.Quorvane.background";

std::string fileText(const fs::path& path) { return testing::fileContents(path); }

void writeFile(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The parent of `pid` (the field after the state in its stat, which follows
// the command in parentheses); 0 once it cannot be read.
pid_t parentOf(pid_t pid) {
  const std::string stat = platform::readProcessFile("/proc/" + std::to_string(pid) + "/stat").value_or("");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 1));
  std::string state;
  pid_t parent = 0;
  fields >> state >> parent;
  return parent;
}

// The packaged agent that `parent` runs as its enrolment child; 0 when none.
pid_t enrolmentChildOf(pid_t parent) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (parentOf(pid) != parent) continue;
    const auto words = platform::readProcessFile(entry.path() / "cmdline").value_or("");
    if (words.find(RemoteExternalEnrollmentProtocol::mode) != std::string::npos) return pid;
  }
  return 0;
}

// Whether `condition` comes to hold, asked every millisecond (a limit that
// only guards against a hang).
bool waitUntil(const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(testing::realTimeLimit(10'000));
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    ::usleep(1'000);
  }
  return true;
}

std::vector<std::string> zeroSeparated(const std::string& text) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, '\0');) parts.push_back(part);
  return parts;
}

int64_t wallSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The four frames of one enrolment, made now: a challenge signed by this
// Mac, the controller's request to it, and a sealed frame of the right form.
struct Frames {
  std::shared_ptr<RemoteExternalEnrollmentProtocol::Pending> pending = testing::enrollmentPending(wallSeconds());
  std::string begin = testing::frameText(testing::beginObject({"display.read"}));
  std::string challenge = pending->challenge().line().value();
  std::string request = testing::requestFrame(pending->challenge(), {.delegateExp = wallSeconds() + 900});
  std::string sealed = testing::frameText({{"v", 1},
                                           {"phase", "sealed"},
                                           {"requestHash", testing::zeroBytesText(32)},
                                           {"iv", testing::zeroBytesText(12)},
                                           {"ciphertext", testing::zeroBytesText(16)},
                                           {"tag", testing::zeroBytesText(16)}});
};

using Parent = testing::EnrolmentParent;

class EnrolmentChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mac_.initialized());
    root_ = fs::path(mac_.home()) / "install" / "Tarnwick.app";
    const fs::path program = fs::path(platform::buildDirectory()) / "tw_enrolment_channel";
    testing::makeFixtureBundle(root_, kRootID, program, "Tarnwick",
                               "<key>CFBundleExecutable</key><string>Tarnwick</string>");
    const fs::path agent = root_ / RemoteSetupProcess::backgroundBundle;
    testing::makeFixtureBundle(agent, kAgentID, program, "Tarnwick Background",
                               "<key>CFBundleExecutable</key><string>Tarnwick Background</string>");
    ASSERT_TRUE(sign(agent, kAgentID));
    ASSERT_TRUE(sign(root_, kRootID));
  }

  bool sign(const fs::path& bundle, const std::string& identifier) const {
    return platform::sim::runCommand(
               {"bundle", "sign", bundle.string(), "--identifier", identifier, "--anchor", "test-maker", "--home",
                mac_.home()})
               .exit == 0;
  }

  // A fresh folder for the child, with its script and the files it names.
  fs::path childFolder(const std::vector<std::string>& script,
                       const std::vector<std::pair<std::string, std::string>>& files = {}) {
    const fs::path folder = fs::path(mac_.home()) / ("child-" + std::to_string(++children_));
    fs::create_directories(folder);
    std::string text;
    for (const auto& line : script) text += line + "\n";
    writeFile(folder / "script", text);
    for (const auto& [name, bytes] : files) writeFile(folder / name, bytes);
    return folder;
  }

  std::unique_ptr<Parent> parent(const fs::path& folder) {
    return std::make_unique<Parent>(root_ / "Contents/MacOS/Tarnwick", root_, mac_.home(), folder);
  }

  // The parent started on `folder`'s child with the begin frame.
  std::unique_ptr<Parent> started(const fs::path& folder) {
    writeFile(folder / "begin-frame", frames_.begin);
    auto running = parent(folder);
    running->command("start " + (folder / "begin-frame").string());
    return running;
  }

  void submit(Parent& running, const fs::path& folder, const std::string& verb = "submit") {
    writeFile(folder / "request-frame", frames_.request);
    running.command(verb + " " + (folder / "request-frame").string());
  }

  // The child's lines in "result", once there are `count` of them.
  std::vector<std::string> results(const fs::path& folder, size_t count) {
    std::vector<std::string> lines;
    for (int i = 0; i < testing::realTimeLimit(2'000); ++i) {
      lines.clear();
      std::istringstream in(fileText(folder / "result"));
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= count) break;
      ::usleep(10'000);
    }
    return lines;
  }

  testing::SimulatedMac mac_;
  fs::path root_;
  Frames frames_;
  int children_ = 0;
};

TEST_F(EnrolmentChannelTest, OnlyTheFourLinesCrossThePipes) {
  struct Row {
    const char* name;
    std::vector<std::string> script;
  };
  const std::vector<Row> rows = {
      {"a scripted child", {"read-line", "write challenge", "read-line", "write sealed", "exit 0"}},
      {"the channel",
       {"channel", "next-begin", "challenge challenge-line", "next-request", "sealed sealed-line", "exit 0"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path folder = childFolder(row.script, {{"challenge", frames_.challenge + "\n"},
                                                     {"sealed", frames_.sealed + "\n"},
                                                     {"challenge-line", frames_.challenge},
                                                     {"sealed-line", frames_.sealed}});
    auto running = started(folder);
    const auto challenge = running->event();
    ASSERT_TRUE(challenge);
    EXPECT_EQ(challenge->value("event", ""), "started");
    EXPECT_EQ(challenge->value("challenge", ""), frames_.challenge);
    submit(*running, folder);
    const auto sealed = running->event();
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->value("sealed", ""), frames_.sealed);
    // The session is over: nothing more to submit, and no termination.
    submit(*running, folder);
    EXPECT_EQ(running->nextEvent(), "failed cancelled");
    EXPECT_EQ(running->nextEvent(500), "none");

    const fs::path executable = root_ / RemoteSetupProcess::backgroundBundle / "Contents/MacOS/Tarnwick Background";
    EXPECT_EQ(zeroSeparated(fileText(folder / "argv")),
              (std::vector<std::string>{executable.string(), "--automation-external-enroll-v1"}));
    const auto environment = zeroSeparated(fileText(folder / "environment"));
    for (const auto& entry : environment) EXPECT_FALSE(entry.starts_with("TWK_REMOTE_SETUP_HANDSHAKE=")) << entry;
    if (fs::exists(folder / "input")) {
      EXPECT_EQ(fileText(folder / "input"), "\x01" + frames_.begin + "\n" + frames_.request + "\n");
    } else {
      // The channel proved both pipes private before and after the handshake.
      EXPECT_EQ(results(folder, 5), std::vector<std::string>(5, "ok"));
      EXPECT_EQ(fileText(folder / "begin"), frames_.begin);
      EXPECT_EQ(fileText(folder / "request"), frames_.request);
    }
  }
}

TEST_F(EnrolmentChannelTest, TheChallengeIsOneBoundedLineAlone) {
  std::string longest = frames_.challenge;
  longest.insert(1, std::string(16'384 - longest.size(), ' '));
  struct Row {
    const char* name;
    std::vector<std::string> script;
    std::string output;
    const char* outcome;
  };
  const std::vector<Row> rows = {
      {"exactly 16,384 bytes and a line feed", {"read-line", "write out", "hang"}, longest + "\n", "started"},
      {"16,385 bytes without a line feed", {"read-line", "write out", "hang"}, std::string(16'385, 'x'),
       "failed limited"},
      {"a second line in the same read", {"read-line", "write out", "hang"}, frames_.challenge + "\n{}\n",
       "failed protocolError"},
      {"4,097 bytes on standard error", {"read-line", "error 4097", "hang"}, "", "failed limited"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path folder = childFolder(row.script, {{"out", row.output}});
    auto running = started(folder);
    // A failure closes the session, telling its owner, before the caller
    // hears of it.
    if (std::string(row.outcome) != "started") EXPECT_EQ(running->nextEvent(), "terminated");
    EXPECT_EQ(running->nextEvent(), row.outcome);
  }
}

TEST_F(EnrolmentChannelTest, OnlyACleanExitRightAfterTheSealedFrameSucceeds) {
  struct Row {
    const char* name;
    std::string sealed;
    const char* exit;
    const char* outcome;
  };
  const std::vector<Row> rows = {
      {"one byte after the sealed frame", frames_.sealed + "\nx", "exit 0", "failed protocolError"},
      {"status 1 after a valid sealed frame", frames_.sealed + "\n", "exit 1", "failed indeterminate"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path folder = childFolder({"read-line", "write challenge", "read-line", "write sealed", row.exit},
                                        {{"challenge", frames_.challenge + "\n"}, {"sealed", row.sealed}});
    auto running = started(folder);
    ASSERT_EQ(running->nextEvent(), "started");
    submit(*running, folder);
    EXPECT_EQ(running->nextEvent(), "terminated");
    EXPECT_EQ(running->nextEvent(), row.outcome);
  }
}

TEST_F(EnrolmentChannelTest, WhileThePersonDecidesAnyChildEventOrTheDeadlineEndsTheSession) {
  struct Row {
    const char* name;
    std::vector<std::string> script;
    bool passDeadline = false;
  };
  const std::vector<Row> rows = {
      {"a second line later", {"read-line", "write challenge", "pause 300", "write extra", "hang"}},
      {"the child's exit", {"read-line", "write challenge", "pause 300", "exit 0"}},
      {"the session's deadline", {"read-line", "write challenge", "hang"}, true},
  };
  {
    // Standard error is only counted: the session waits on, until cancelled.
    const fs::path folder = childFolder({"read-line", "write challenge", "error 10", "hang"},
                                        {{"challenge", frames_.challenge + "\n"}});
    auto running = started(folder);
    ASSERT_EQ(running->nextEvent(), "started");
    EXPECT_EQ(running->nextEvent(500), "none");
    running->command("cancel");
    EXPECT_EQ(running->nextEvent(), "terminated");
  }
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path folder =
        childFolder(row.script, {{"challenge", frames_.challenge + "\n"}, {"extra", "{}\n"}});
    auto running = started(folder);
    ASSERT_EQ(running->nextEvent(), "started");
    if (row.passDeadline) ASSERT_EQ(mac_.sim({"clock", "advance", "600s"}).exit, 0);
    EXPECT_EQ(running->nextEvent(), "terminated");
    submit(*running, folder);
    EXPECT_EQ(running->nextEvent(), "failed cancelled");
  }
}

TEST_F(EnrolmentChannelTest, AnExpiredChallengeOrACancelledSubmitStopsTheChild) {
  nlohmann::json stale = nlohmann::json::parse(frames_.challenge);
  stale["challengeExp"] = wallSeconds() - 10;
  {
    const fs::path folder =
        childFolder({"read-line", "write challenge", "hang"}, {{"challenge", testing::frameText(stale) + "\n"}});
    auto running = started(folder);
    EXPECT_EQ(running->nextEvent(), "terminated");
    EXPECT_EQ(running->nextEvent(), "failed cancelled");
  }
  {
    const fs::path folder =
        childFolder({"read-line", "write challenge", "read-line", "hang"}, {{"challenge", frames_.challenge + "\n"}});
    auto running = started(folder);
    ASSERT_EQ(running->nextEvent(), "started");
    submit(*running, folder, "submit-cancel");
    EXPECT_EQ(running->nextEvent(), "terminated");
    EXPECT_EQ(running->nextEvent(), "failed cancelled");
    // The child was stopped while it still waited.
    EXPECT_EQ(fileText(folder / "input"), "\x01" + frames_.begin + "\n" + frames_.request + "\n");
  }
}

TEST_F(EnrolmentChannelTest, TheChildRefusesAnOutputThatIsNotAPrivatePipe) {
  for (const char* redirect : {"output-file", "output-fifo", "output-shared"}) {
    SCOPED_TRACE(redirect);
    const fs::path folder = childFolder({redirect, "channel", "exit 0"});
    auto running = started(folder);
    EXPECT_EQ(running->nextEvent(), "terminated");
    EXPECT_EQ(running->nextEvent(), "failed offline");
    EXPECT_EQ(results(folder, 1), std::vector<std::string>{"forbidden"});
  }
}

TEST_F(EnrolmentChannelTest, AParentThatGoesAwayExpiresTheChannel) {
  const fs::path folder = childFolder({"channel", "next-begin", "challenge challenge-line", "next-request", "exit 0"},
                                      {{"challenge-line", frames_.challenge}});
  auto running = started(folder);
  ASSERT_EQ(running->nextEvent(), "started");
  // An exiting process closes its pipes before its children pass to another
  // parent, and a check between the two sees only the hang-up. The child
  // waits out the parent's whole exit, so its next check finds the parent
  // gone, as it would once the parent had been gone for a while.
  const pid_t parent = running->pid();
  const pid_t child = enrolmentChildOf(parent);
  ASSERT_GT(child, 0) << "no enrolment child of " << parent;
  ASSERT_EQ(::kill(child, SIGSTOP), 0);
  ASSERT_EQ(::kill(parent, SIGKILL), 0);
  const bool reparented = waitUntil([&] { return parentOf(child) != parent; });
  ::kill(child, SIGCONT);
  ASSERT_TRUE(reparented) << "the child still has " << parent << " for its parent";
  EXPECT_EQ(results(folder, 4), (std::vector<std::string>{"ok", "ok", "ok", "expired"}));
}

}  // namespace
}  // namespace tw
