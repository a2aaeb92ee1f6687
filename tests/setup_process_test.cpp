#include <gtest/gtest.h>
#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sim/cli/commands.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"
#include "remote/enrolment/flow/remote_setup_process.hpp"
#include "tests/agent_installation.hpp"
#include "tests/fixture_bundle.hpp"
#include "tests/simulated_mac.hpp"
#include "platform/runtime/tasks/testing_time_limit.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRootID = "com.vesk.Quorvane";
constexpr const char* kAgentID = "com.vesk.Quorvane.background";

std::string fileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> zeroSeparated(const std::string& text) {
  std::vector<std::string> parts;
  std::string part;
  for (const char c : text) {
    if (c == '\0') {
      parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  return parts;
}

// What one run of the fixture parent printed, and how long it took.
struct ParentRun {
  std::string outcome;
  bool childrenLeft = true;
  int64_t pid = 0;
  std::chrono::steady_clock::time_point started, ended;
  double seconds() const { return std::chrono::duration<double>(ended - started).count(); }
};

// Installation trees of a settings application whose main executable is the
// fixture parent and whose packaged agent is the scripted child, on one
// simulated Mac; each tree is signed as a row needs it.
class SetupProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(mac_.initialized()); }

  fs::path home() const { return mac_.home(); }

  static fs::path agentOf(const fs::path& root) { return root / RemoteSetupProcess::backgroundBundle; }
  static fs::path parentProgramOf(const fs::path& root) { return root / "Contents/MacOS/Tarnwick"; }

  // The two bundles at `root`, unsigned; without `agent` only the
  // application.
  static void makeTree(const fs::path& root, bool agent = true) {
    testing::makeFixtureBundle(root, kRootID, fs::path(platform::buildDirectory()) / "tw_setup_parent", "Tarnwick",
                               "<key>CFBundleExecutable</key><string>Tarnwick</string>");
    if (!agent) return;
    testing::makeFixtureBundle(agentOf(root), kAgentID, fs::path(platform::buildDirectory()) / "tw_setup_child",
                               "Tarnwick Background",
                               "<key>CFBundleExecutable</key><string>Tarnwick Background</string>");
  }

  bool sign(const fs::path& bundle, const std::string& identifier, const std::vector<std::string>& how) const {
    std::vector<std::string> words = {"bundle", "sign", bundle.string(), "--identifier", identifier, "--home", home()};
    words.insert(words.end(), how.begin(), how.end());
    return platform::sim::runCommand(words).exit == 0;
  }
  bool tamper(const fs::path& path) const {
    return platform::sim::runCommand({"bundle", "tamper", path.string(), "--home", home()}).exit == 0;
  }
  // The agent first, then the application, whose signature covers it.
  void signTree(const fs::path& root, const std::vector<std::string>& agentHow = {"--anchor", "test-maker"},
                const std::string& agentID = kAgentID) const {
    if (fs::exists(agentOf(root)) && !fs::is_symlink(agentOf(root))) ASSERT_TRUE(sign(agentOf(root), agentID, agentHow));
    ASSERT_TRUE(sign(root, kRootID, {"--anchor", "test-maker"}));
  }

  // A signed installation of its own under `name`.
  fs::path signedTree(const std::string& name) {
    const fs::path root = home() / name / "Tarnwick.app";
    makeTree(root);
    signTree(root);
    return root;
  }

  // A fresh folder for the child's script and records.
  fs::path childFolder(const std::vector<std::string>& script) {
    const fs::path folder = home() / ("child-" + std::to_string(++children_));
    fs::create_directories(folder);
    std::ofstream out(folder / "script");
    for (const auto& line : script) out << line << "\n";
    return folder;
  }

  ParentRun runParent(const fs::path& program, const fs::path& application, const std::string& mode,
                      const fs::path& folder, const QStringList& more = {}) const {
    QProcess process;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", QString::fromStdString(home()));
    environment.insert("TW_SETUP_CHILD_FOLDER", QString::fromStdString(folder.string()));
    process.setProcessEnvironment(environment);
    ParentRun run;
    run.started = std::chrono::steady_clock::now();
    process.start(QString::fromStdString(program.string()),
                  QStringList{QString::fromStdString(application.string()), QString::fromStdString(mode)} + more);
    if (!process.waitForFinished(60'000)) {
      process.kill();
      process.waitForFinished();
      return run;
    }
    run.ended = std::chrono::steady_clock::now();
    const auto line = nlohmann::json::parse(process.readAllStandardOutput().toStdString(), nullptr, false);
    if (!line.is_object()) return run;
    run.outcome = line.value("outcome", "");
    run.childrenLeft = line.value("children", true);
    run.pid = line.value("pid", int64_t{0});
    return run;
  }
  ParentRun runIn(const fs::path& root, const fs::path& folder, const QStringList& more = {},
                  const std::string& mode = "--remote-pair") const {
    return runParent(parentProgramOf(root), root, mode, folder, more);
  }

  fs::path writeInput(const std::string& bytes) const {
    const fs::path file = home() / "input.bin";
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }

  testing::SimulatedMac mac_;
  int children_ = 0;
};

TEST_F(SetupProcessTest, TheChildGetsTheHandshakeByteThenTheInputAndNothingElse) {
  const fs::path root = signedTree("install");
  std::string input(RemoteSetupProcess::largestInput, '\0');
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>(i * 7 + 3);

  struct Row {
    const char* name;
    QStringList more;
    std::string expectedInput;
  };
  const std::vector<Row> rows = {
      {"no input", {}, std::string(1, '\x01')},
      {"the largest input, with the longest time-out",
       {"--input", QString::fromStdString(writeInput(input).string()), "--timeout", "300"},
       "\x01" + input},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path folder = childFolder({});
    const ParentRun run = runIn(root, folder, row.more);
    EXPECT_EQ(run.outcome, "ok");
    EXPECT_FALSE(run.childrenLeft);
    EXPECT_EQ(fileText(folder / "input"), row.expectedInput);
    const fs::path executable = agentOf(root) / "Contents/MacOS/Tarnwick Background";
    EXPECT_EQ(zeroSeparated(fileText(folder / "argv")),
              (std::vector<std::string>{executable.string(), "--remote-pair"}));
    const auto environment = zeroSeparated(fileText(folder / "environment"));
    EXPECT_EQ(std::count(environment.begin(), environment.end(), "TWK_REMOTE_SETUP_HANDSHAKE=1"), 1);
    // The rest of the parent's environment goes with it.
    EXPECT_EQ(std::count(environment.begin(), environment.end(), "TW_SETUP_CHILD_FOLDER=" + folder.string()), 1);
  }
}

TEST_F(SetupProcessTest, RefusedRequestsStartNoChild) {
  const fs::path root = signedTree("install");
  const fs::path tooLong = writeInput(std::string(RemoteSetupProcess::largestInput + 1, 'x'));
  struct Row {
    const char* name;
    std::string mode;
    QStringList more;
  };
  const std::vector<Row> rows = {
      {"a mode outside the six", "--remote-status", {}},
      {"one byte too much input", "--remote-pair", {"--input", QString::fromStdString(tooLong.string())}},
      {"a time-out past 300 s", "--remote-pair", {"--timeout", "300.5"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path folder = childFolder({});
    EXPECT_EQ(runIn(root, folder, row.more, row.mode).outcome, "forbidden");
    EXPECT_FALSE(fs::exists(folder / "argv"));
  }
}

TEST_F(SetupProcessTest, OutputIsBoundedAndReturnedUnchanged) {
  const fs::path root = signedTree("install");
  struct Row {
    std::vector<std::string> script;
    const char* outcome;
  };
  const std::vector<Row> rows = {
      {{"output 16384"}, "ok"},
      {{"output 16385"}, "limited"},
      {{"error 4096"}, "ok"},
      {{"error 4097"}, "limited"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.script.front());
    const fs::path folder = childFolder(row.script);
    const fs::path output = folder / "output";
    const ParentRun run = runIn(root, folder, {"--output", QString::fromStdString(output.string())});
    EXPECT_EQ(run.outcome, row.outcome);
    EXPECT_FALSE(run.childrenLeft);
    if (row.script.front() == "output 16384") EXPECT_EQ(fileText(output), std::string(16'384, 'o'));
    // Standard error is counted, never passed on.
    if (row.script.front() == "error 4096") EXPECT_EQ(fileText(output), "");
  }
}

TEST_F(SetupProcessTest, OnlyACleanExitAfterTheWholeInputSucceeds) {
  const fs::path root = signedTree("install");
  const QStringList large = {"--input",
                             QString::fromStdString(writeInput(std::string(RemoteSetupProcess::largestInput, 'i')).string())};
  const fs::path smallInput = home() / "small.bin";
  std::ofstream(smallInput) << std::string(100, 's');
  const QStringList small = {"--input", QString::fromStdString(smallInput.string())};
  struct Row {
    const char* name;
    std::vector<std::string> script;
    QStringList more;
    const char* outcome;
  };
  const std::vector<Row> rows = {
      {"status 1 after a valid line", {"json-line", "exit 1"}, {}, "offline"},
      {"killed by a signal", {"kill-self"}, {}, "offline"},
      {"input closed with most of the input unwritten", {"shrink-input", "close-input"}, large, "offline"},
      {"input left unread in the pipe", {"no-read"}, small, "ok"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path folder = childFolder(row.script);
    const ParentRun run = runIn(root, folder, row.more);
    EXPECT_EQ(run.outcome, row.outcome);
    EXPECT_FALSE(run.childrenLeft);
    if (fs::exists(folder / "shrink")) EXPECT_EQ(fileText(folder / "shrink"), "ok");
  }
}

TEST_F(SetupProcessTest, AChildThatWillNotEndIsKilledHalfASecondAfterItsTermination) {
  const fs::path root = signedTree("install");
  const fs::path folder = childFolder({"ignore-term", "hang"});
  const ParentRun run = runIn(root, folder, {"--timeout", "2"});
  EXPECT_EQ(run.outcome, "offline");
  EXPECT_FALSE(run.childrenLeft);
  EXPECT_GE(run.seconds(), 2.0);
  // The time-out, the half second of grace, and a tenth for the parent's own
  // start and end, which the sanitizers slow as they slow everything.
  EXPECT_LE(run.seconds(), 2.5 + testing::realTimeLimit(100) / 1000.0);
  const std::string term = fileText(folder / "term");
  ASSERT_FALSE(term.empty()) << "no SIGTERM came";
  const std::chrono::steady_clock::time_point termAt{std::chrono::nanoseconds(std::stoll(term))};
  EXPECT_GE(std::chrono::duration<double>(run.ended - termAt).count(), 0.45);
}

TEST_F(SetupProcessTest, OnlyThisBuildsOwnSignedAgentIsStarted) {
  struct Row {
    const char* name;
    // Makes and signs the tree at its root; returns the application to name.
    std::function<fs::path(const fs::path& root)> prepare;
    const char* outcome;
    fs::path folderName = "Tarnwick.app";
  };
  const auto plain = [this](const fs::path& root) {
    makeTree(root);
    signTree(root);
    return root;
  };
  const std::vector<Row> rows = {
      {"the application named through a symbolic link",
       [&](const fs::path& root) {
         plain(root);
         const fs::path link = root.parent_path() / "Linked.app";
         fs::create_directory_symlink(root, link);
         return link;
       },
       "ok"},
      {"an application folder without the extension", plain, "parent-path", "Tarnwick"},
      {"no packaged agent",
       [&](const fs::path& root) {
         makeTree(root, false);
         signTree(root);
         return root;
       },
       "installed-child"},
      {"an agent under another identifier",
       [&](const fs::path& root) {
         makeTree(root);
         signTree(root, {"--anchor", "test-maker"}, "com.vesk.Quorvane.agent");
         return root;
       },
       "installed-child"},
      {"an agent of another team",
       [&](const fs::path& root) {
         makeTree(root);
         signTree(root, {"--anchor", "test-maker", "--team", "Q4ZX9P2W7K"});
         return root;
       },
       "installed-child"},
      {"an agent under another anchor",
       [&](const fs::path& root) {
         makeTree(root);
         signTree(root, {"--anchor", "second-maker"});
         return root;
       },
       "installed-child"},
      {"an agent bundle that links into another installation",
       [&](const fs::path& root) {
         const fs::path other = root.parent_path() / "Other/Tarnwick.app";
         makeTree(other);
         signTree(other);
         makeTree(root, false);
         fs::create_directories(agentOf(root).parent_path());
         fs::create_directory_symlink(agentOf(other), agentOf(root));
         signTree(root);
         return root;
       },
       "installed-child"},
      {"an agent executable that links out of its folder",
       [&](const fs::path& root) {
         makeTree(root);
         const fs::path program = agentOf(root) / "Contents/MacOS/Tarnwick Background";
         fs::create_directories(agentOf(root) / "Contents/Resources");
         fs::rename(program, agentOf(root) / "Contents/Resources/agent");
         fs::create_symlink("../Resources/agent", program);
         signTree(root);
         return root;
       },
       "forbidden"},
      {"an ad hoc build",
       [&](const fs::path& root) {
         makeTree(root);
         EXPECT_TRUE(sign(agentOf(root), kAgentID, {"--anchor", "test-maker", "--team", ""}));
         EXPECT_TRUE(sign(root, kRootID, {"--anchor", "test-maker", "--team", ""}));
         return root;
       },
       "forbidden"},
      {"a tampered agent",
       [&](const fs::path& root) {
         makeTree(root);
         EXPECT_TRUE(sign(agentOf(root), kAgentID, {"--anchor", "test-maker"}));
         EXPECT_TRUE(tamper(agentOf(root)));
         EXPECT_TRUE(sign(root, kRootID, {"--anchor", "test-maker"}));
         return root;
       },
       "installed-child"},
  };
  int index = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path root = home() / ("row-" + std::to_string(++index)) / row.folderName;
    const fs::path application = row.prepare(root);
    const fs::path folder = childFolder({});
    const ParentRun run = runParent(parentProgramOf(root), application, "--remote-pair", folder);
    EXPECT_EQ(run.outcome, row.outcome);
    EXPECT_EQ(fs::exists(folder / "argv"), std::string(row.outcome) == "ok");
  }

  // A parent that is no bundle's program is not the running application.
  const fs::path root = signedTree("outside");
  EXPECT_EQ(runParent(fs::path(platform::buildDirectory()) / "tw_setup_parent", root, "--remote-pair", childFolder({})).outcome,
            "parent-validity");
}

TEST_F(SetupProcessTest, TheBuildsOwnAgentReportsItsLocalStatus) {
  ASSERT_TRUE(testing::AgentInstallation::available());
  const testing::AgentInstallation installation(mac_, "");
  fs::copy_file(fs::path(platform::buildDirectory()) / "tw_setup_parent", parentProgramOf(installation.root),
                fs::copy_options::overwrite_existing);
  ASSERT_TRUE(sign(installation.agentBundle, installation.rootID + ".background", {"--anchor", "test-maker"}));
  ASSERT_TRUE(sign(installation.root, installation.rootID, {"--anchor", "test-maker"}));
  const fs::path folder = childFolder({});
  const fs::path output = folder / "output";
  const ParentRun run = runParent(parentProgramOf(installation.root), installation.root, "--remote-local-status",
                                  folder, {"--output", QString::fromStdString(output.string())});
  ASSERT_EQ(run.outcome, "ok");
  const std::string text = fileText(output);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const auto status = nlohmann::json::parse(text, nullptr, false);
  ASSERT_TRUE(status.is_object()) << text;
  EXPECT_TRUE(status.contains("console")) << text;
}

TEST_F(SetupProcessTest, TheChildKnowsItsParentOnlyWhileTheSignedApplicationStartedIt) {
  const fs::path root = signedTree("install");
  const fs::path child = agentOf(root) / "Contents/MacOS/Tarnwick Background";

  const fs::path started = childFolder({"verify-parent"});
  const ParentRun run = runIn(root, started);
  EXPECT_EQ(run.outcome, "ok");
  EXPECT_EQ(fileText(started / "parent"), std::to_string(run.pid));

  struct Row {
    const char* name;
    std::vector<std::string> script;
    std::string shell;
  };
  const std::vector<Row> rows = {
      // The shell stays the parent: it has work left after the child.
      {"started from a shell", {"verify-parent"}, "\"$0\" </dev/null; exit $?"},
      {"its parent gone before the check", {"wait-orphaned", "verify-parent"}, "\"$0\" </dev/null & exit 0"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path folder = childFolder(row.script);
    QProcess shell;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", QString::fromStdString(home()));
    environment.insert("TW_SETUP_CHILD_FOLDER", QString::fromStdString(folder.string()));
    shell.setProcessEnvironment(environment);
    shell.start("/bin/sh", {"-c", QString::fromStdString(row.shell), QString::fromStdString(child.string())});
    ASSERT_TRUE(shell.waitForFinished(10'000));
    // An orphaned child answers once it has noticed; its record appears whole.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(testing::realTimeLimit(10'000));
    while (!fs::exists(folder / "parent") && std::chrono::steady_clock::now() < end) ::usleep(10'000);
    EXPECT_EQ(fileText(folder / "parent"), "forbidden");
  }
}

}  // namespace
}  // namespace tw
