// The local MCP stdio bridge as a client runs it: the installed bundle, the
// start checks, the relay both ways against a recording agent, and the real
// background agent at the other end.
//
// The bridge takes its socket from the product's own root identifier, in the
// run folder of the simulated Mac it runs on: every test here has a Mac of
// its own, so nothing outside the test answers there.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QUuid>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/hexadecimal.hpp"
#include "bundle/app_bundle.hpp"
#include "links/controller_socket.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"
#include "platform/runtime/processes/pipe.hpp"
#include "platform/runtime/processes/spawn.hpp"
#include "platform/runtime/processes/testing_wait_for_exit.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/runtime/tasks/testing_time_limit.hpp"
#include "remote/local/local_mcp_identity.hpp"
#include "tests/fixture_bundle.hpp"
#include "tests/launched_app.hpp"
#include "tests/peer_process.hpp"
#include "tests/sim_process.hpp"
#include "tests/simulated_mac.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kRootID[] = "com.vesk.Quorvane";
constexpr std::string_view kAgentRelative = "Contents/Library/LoginItems/Tarnwick Background.app";

fs::path installedApplication() { return buildDirectory() / "Tarnwick.app"; }
fs::path installedBridge() { return LocalMCPIdentity::bridge(installedApplication().string()); }
fs::path bridgeProgramIn(const fs::path& app) {
  return fs::path(LocalMCPIdentity::bridge(app.string())) / "Contents/MacOS" / LocalMCPIdentity::executable;
}

// The bridge with its standard streams on pipes that the test holds. The
// test keeps the input's read end too, so that it can tell when the bridge
// has read everything, and so that no write of the test ever meets a closed
// pipe.
class BridgeProcess {
 public:
  explicit BridgeProcess(const fs::path& program, const std::vector<std::string>& arguments = {}) {
    auto input = platform::makePipe();
    auto output = platform::makePipe();
    auto error = platform::makePipe();
    if (!input || !output || !error) return;
    const auto pid = platform::spawnProgram(program.string(), arguments, std::nullopt,
                                            {input->read.get(), output->write.get(), error->write.get()});
    if (!pid) return;
    pid_ = *pid;
    input_ = std::move(input->write);
    inputSeen_ = std::move(input->read);
    output_ = std::move(output->read);
    error_ = std::move(error->read);
  }
  ~BridgeProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  bool started() const { return pid_ > 0; }
  void write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t written = ::write(input_.get(), bytes.data(), bytes.size());
      if (written <= 0) return;
      bytes.remove_prefix(static_cast<size_t>(written));
    }
  }
  // Until the bridge has read every byte written so far (at most 10 s).
  bool drained() {
    for (int round = 0; round < 10'000; ++round) {
      int unread = 0;
      if (::ioctl(inputSeen_.get(), FIONREAD, &unread) != 0) return false;
      if (unread == 0) return true;
      ::poll(nullptr, 0, 1);
    }
    return false;
  }
  void closeInput() { input_.reset(); }

  // Standard output up to and including its next line feed; what came
  // before the end when it ends first.
  std::string line() {
    for (;;) {
      if (const size_t end = output.find('\n'); end != std::string::npos) {
        std::string line = output.substr(0, end + 1);
        output.erase(0, end + 1);
        return line;
      }
      if (!readSome(output_.get(), output)) return std::exchange(output, {});
    }
  }

  // The exit status (128 plus the signal for a killed one), or -1 when it
  // still runs after `limitMs`. Collects what is left of its output.
  int exitStatus(int limitMs = 10'000) {
    if (pid_ > 0) {
      if (!waitForExit(pid_, limitMs)) return -1;
      ::waitpid(pid_, &status_, 0);
      pid_ = -1;
      while (readSome(output_.get(), output)) {
      }
      while (readSome(error_.get(), error)) {
      }
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
  }

  std::string output;  // read but not yet taken by line()
  std::string error;

 private:
  static bool readSome(int fd, std::string& into) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 10'000) != 1) return false;
    char chunk[4096];
    const ssize_t count = ::read(fd, chunk, sizeof(chunk));
    if (count <= 0) return false;
    into.append(chunk, static_cast<size_t>(count));
    return true;
  }

  pid_t pid_ = -1;
  int status_ = 0;
  platform::UniqueFd input_;
  platform::UniqueFd inputSeen_;
  platform::UniqueFd output_;
  platform::UniqueFd error_;
};

// A frame as the recording agent prints it.
std::string frameLine(std::string_view body) { return "frame " + Hexadecimal::encode(body); }

// The bridge's tests on a fixture installation "<tmp>/Tarnwick.app": a copy
// of the installed bridge bundle in its place, and the recording agent in
// the background agent's place. The agent listens on the product's own
// endpoint on the test's simulated Mac, whose folder the tests change.
class BridgeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mac_.initialized());
    home_.emplace(mac_.home());
    endpoint_ = LocalMCPIdentity::endpoint(kRootID);
    folder_ = fs::path(endpoint_).parent_path();
    ASSERT_TRUE(fs::exists(bridgeProgramIn(installedApplication()))) << "not installed; build with scripts/build";
    char pattern[] = "/tmp/tw-bridge-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    ::chmod(root_.c_str(), 0755);
    install(app(), kRootID);
    fs::create_directories(root_ / "loose");
    fs::copy_file(peerProgram(), root_ / "loose/tw_local_mcp_peer");
    fs::copy_file(bridgeProgramIn(app()), root_ / "loose" / LocalMCPIdentity::executable);
  }
  void TearDown() override {
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
    home_.reset();
  }

  static fs::path peerProgram() { return buildDirectory() / "tw_local_mcp_peer"; }

  // An application identified `appID` at `app`, holding a copy of the
  // installed bridge bundle (with another identifier when `bridgeID` is
  // given) and the recording agent as its background agent.
  static void install(const fs::path& app, const std::string& appID, const std::string& bridgeID = "") {
    makeFixtureBundle(app, appID);
    const fs::path bridge = LocalMCPIdentity::bridge(app.string());
    fs::create_directories(bridge);
    fs::copy(installedBridge(), bridge, fs::copy_options::recursive);
    if (!bridgeID.empty()) {
      makeFixtureBundle(bridge, bridgeID, {}, "",
                        "<key>CFBundleExecutable</key><string>QuorvaneLocalMCPBridge</string>");
    }
    makeFixtureBundle(app / kAgentRelative, appID + ".background", peerProgram(), "Tarnwick Background",
                      "<key>CFBundleExecutable</key><string>Tarnwick Background</string>"
                      "<key>QuorvaneBackgroundController</key><true/>");
  }

  fs::path app() const { return root_ / "Tarnwick.app"; }
  fs::path agentProgram() const { return app() / kAgentRelative / "Contents/MacOS/Tarnwick Background"; }

  // The recording agent at `socket` (the endpoint unless told), once it
  // listens, checking its peers as the broker does, or, `open`, taking
  // every one.
  std::unique_ptr<PeerProcess> listeningAgent(const fs::path& program, bool open, const std::string& socket = "") {
    auto process = std::make_unique<PeerProcess>(
        program, std::vector<std::string>{"server", socket.empty() ? endpoint_ : socket,
                                          LocalMCPIdentity::bridge(app().string()),
                                          std::string(kRootID) + ".local-mcp-bridge", open ? "record-open" : "record"});
    EXPECT_EQ(process->line(), "listening");
    return process;
  }

  // A bridge of the fixture installation that the agent has admitted.
  std::unique_ptr<BridgeProcess> admittedBridge(PeerProcess& agent) {
    auto bridge = std::make_unique<BridgeProcess>(bridgeProgramIn(app()));
    EXPECT_EQ(agent.line(), "check true");
    EXPECT_EQ(agent.line(), "opened");
    return bridge;
  }

  SimulatedMac mac_;
  std::optional<ScopedHome> home_;
  std::string endpoint_;
  fs::path folder_;
  fs::path root_;
};

using LocalMCPBridgeStart = BridgeFixture;
using LocalMCPBridgeRelay = BridgeFixture;

TEST(LocalMCPBridgeInstallation, TheApplicationCarriesTheBridgeBundle) {
  const AppBundle bridge = AppBundle::at(installedBridge());
  EXPECT_EQ(bridge.identifier(), "com.vesk.Quorvane.local-mcp-bridge");
  EXPECT_EQ(bridge.text("CFBundleExecutable"), "QuorvaneLocalMCPBridge");
  EXPECT_EQ(bridge.text("CFBundleName"), "Tarnwick Local MCP Bridge");
  EXPECT_EQ(bridge.text("CFBundleShortVersionString"),
            AppBundle::at(installedApplication() / kAgentRelative).text("CFBundleShortVersionString"));
  struct stat program {};
  ASSERT_EQ(::stat(bridgeProgramIn(installedApplication()).c_str(), &program), 0);
  EXPECT_TRUE(S_ISREG(program.st_mode) && (program.st_mode & S_IXUSR));
}

// Every row ends the bridge with status 1 and not a byte on either stream,
// before it reaches the socket: the listener, which takes every peer, sees
// no connection.
TEST_F(LocalMCPBridgeStart, EveryFailedCheckEndsSilentlyBeforeTheSocket) {
  install(root_ / "Renamed/Tarnwick.app", kRootID, "com.vesk.Quorvane.bridge");
  install(root_ / "Other/Tarnwick.app", "org.example.tw");
  const fs::path privateFolder = root_ / "private";

  enum class Socket { listening, folderLink, openFolder, openSocket, none };
  struct Case {
    const char* what;
    fs::path program;
    std::vector<std::string> arguments;
    Socket socket;
  } cases[] = {
      {"one empty argument", bridgeProgramIn(app()), {""}, Socket::listening},
      {"two arguments", bridgeProgramIn(app()), {"a", "b"}, Socket::listening},
      {"the bridge copied out of its bundle", root_ / "loose" / LocalMCPIdentity::executable, {}, Socket::listening},
      {"a bridge identified without the bridge suffix", bridgeProgramIn(root_ / "Renamed/Tarnwick.app"), {},
       Socket::listening},
      {"an application identified org.example.tw", bridgeProgramIn(root_ / "Other/Tarnwick.app"), {},
       Socket::listening},
      {"a socket folder that links to an owner-only folder", bridgeProgramIn(app()), {}, Socket::folderLink},
      {"a socket folder of mode 0750", bridgeProgramIn(app()), {}, Socket::openFolder},
      {"a socket of mode 0660", bridgeProgramIn(app()), {}, Socket::openSocket},
      {"no socket file", bridgeProgramIn(app()), {}, Socket::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<PeerProcess> listener;
    if (c.socket == Socket::folderLink) {
      // The real folder gives way to a link. Nobody answers on a socket
      // left in it (the fixture made sure), so those go with it.
      std::error_code error;
      if (fs::is_directory(folder_)) {
        for (const auto& entry : fs::directory_iterator(folder_)) {
          if (entry.is_socket()) fs::remove(entry.path(), error);
        }
      }
      if (fs::exists(folder_) && !fs::remove(folder_, error)) {
        ADD_FAILURE() << "the socket folder " << folder_ << " holds other files: " << error.message();
        continue;
      }
      listener = listeningAgent(root_ / "loose/tw_local_mcp_peer", true,
                                (privateFolder / LocalMCPIdentity::socketName).string());
      fs::create_directory_symlink(privateFolder, folder_);
    } else if (c.socket != Socket::none) {
      listener = listeningAgent(root_ / "loose/tw_local_mcp_peer", true);
    }
    if (c.socket == Socket::openFolder) ::chmod(folder_.c_str(), 0750);
    if (c.socket == Socket::openSocket) ::chmod(endpoint_.c_str(), 0660);

    BridgeProcess bridge(c.program, c.arguments);
    ASSERT_TRUE(bridge.started());
    EXPECT_EQ(bridge.exitStatus(), 1);
    EXPECT_EQ(bridge.output, "");
    EXPECT_EQ(bridge.error, "");

    if (c.socket == Socket::folderLink) fs::remove(folder_);
    if (c.socket == Socket::openFolder) ::chmod(folder_.c_str(), 0700);
    if (listener) {
      listener->finish();
      EXPECT_EQ(listener->count("check true") + listener->count("check false"), 0u) << "no connection";
    }
  }
}

TEST_F(LocalMCPBridgeStart, AnAgentOutsideTheApplicationIsLeftWithoutAFrame) {
  auto stranger = listeningAgent(root_ / "loose/tw_local_mcp_peer", true);
  BridgeProcess bridge(bridgeProgramIn(app()));
  EXPECT_EQ(bridge.exitStatus(), 1);
  EXPECT_EQ(bridge.output + bridge.error, "");
  // The channel may end before the agent says it opened.
  while ((stranger->count("opened") == 0 || stranger->count("ended") == 0) && stranger->line()) {
  }
  const auto& said = stranger->finish();
  EXPECT_EQ(stranger->count("check true"), 1u);
  EXPECT_EQ(stranger->count("opened"), 1u);
  EXPECT_EQ(stranger->count("ended"), 1u) << "the bridge closed the connection";
  EXPECT_EQ(std::count_if(said.begin(), said.end(), [](const std::string& line) { return line.starts_with("frame"); }),
            0)
      << "without a frame";
}

TEST_F(LocalMCPBridgeRelay, LinesBecomeFramesAndFramesLines) {
  auto recorder = listeningAgent(agentProgram(), false);
  auto bridge = admittedBridge(*recorder);

  bridge->write("ok\nno\n");
  EXPECT_EQ(recorder->line(), frameLine("ok"));
  EXPECT_EQ(recorder->line(), frameLine("no"));

  // Sent once its line feed has come, however it was cut.
  for (const char* piece : {"li", "n", "e"}) {
    bridge->write(piece);
    ASSERT_TRUE(bridge->drained());
  }
  bridge->write("\n");
  EXPECT_EQ(recorder->line(), frameLine("line"));

  recorder->send("send 00000008" + Hexadecimal::encode(R"({"id":1})"));
  EXPECT_EQ(bridge->line(), "{\"id\":1}\n");

  const std::string longest(65'536, 'x');
  bridge->write(longest + "\n");
  EXPECT_EQ(recorder->line(), frameLine(longest));

  // An unfinished line is dropped at the end of input, which ends the
  // relay in order.
  bridge->write("ok\nrest");
  EXPECT_EQ(recorder->line(), frameLine("ok"));
  bridge->closeInput();
  EXPECT_EQ(recorder->line(), "ended");
  EXPECT_EQ(bridge->exitStatus(), 0);
  EXPECT_EQ(bridge->output + bridge->error, "");
}

TEST_F(LocalMCPBridgeRelay, ABadInputLineEndsTheBridgeWithoutAFrame) {
  auto recorder = listeningAgent(agentProgram(), false);
  const struct Case {
    const char* what;
    std::string input;
  } cases[] = {
      // Without its line feed: the bridge gives up at the byte too many,
      // with its input still open.
      {"65,537 bytes", std::string(65'537, 'x')},
      {"a line ended by CR LF", "ok\r\n"},
      {"a line feed alone", "\n"},
      {"a byte that is no UTF-8", "o\xffk\n"},
      {"an overlong form", "\xc0\xaf\n"},
      {"a surrogate", "\xed\xa0\x80\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto bridge = admittedBridge(*recorder);
    bridge->write(c.input);
    EXPECT_EQ(bridge->exitStatus(), 1);
    EXPECT_EQ(bridge->output + bridge->error, "");
    EXPECT_EQ(recorder->line(), "ended") << "no frame came first";
  }
}

TEST_F(LocalMCPBridgeRelay, ABadFrameOrTheAgentsEndStopsTheBridgeAtOnce) {
  auto recorder = listeningAgent(agentProgram(), false);
  const struct Case {
    const char* what;
    std::string command;
  } cases[] = {
      {"a frame holding a line feed", "send 00000003" + Hexadecimal::encode("a\nb")},
      {"a frame holding a carriage return", "send 00000003" + Hexadecimal::encode("a\rb")},
      {"a frame that is no UTF-8", "send 00000001ff"},
      {"a length of 0", "send 00000000"},
      {"a length of 65,537", "send 00010001"},
      {"the agent closing", "close"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto bridge = admittedBridge(*recorder);
    recorder->send(c.command);
    const auto sent = std::chrono::steady_clock::now();
    EXPECT_EQ(bridge->exitStatus(realTimeLimit(2'000)), 1) << "still running with its input open";
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(realTimeLimit(1'500)));
    EXPECT_EQ(bridge->output + bridge->error, "");
    EXPECT_EQ(recorder->line(), "ended");
  }
}

TEST_F(LocalMCPBridgeRelay, AnOrderlyEndAlwaysGivesStatusZero) {
  auto recorder = listeningAgent(agentProgram(), false);
  for (int run = 0; run < 50; ++run) {
    SCOPED_TRACE(run);
    auto bridge = admittedBridge(*recorder);
    bridge->write("ok\n");
    EXPECT_EQ(recorder->line(), frameLine("ok"));
    bridge->closeInput();
    EXPECT_EQ(bridge->exitStatus(), 0);
    EXPECT_EQ(recorder->line(), "ended");
  }
}

// The installed bridge and the real background agent of the build, on a
// simulated Mac.
class LocalMCPBridgeEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mac_.initialized());
    home_.emplace(mac_.home());
    endpoint_ = LocalMCPIdentity::endpoint(kRootID);
    const fs::path program = installedApplication() / kAgentRelative / "Contents/MacOS/Tarnwick Background";
    ASSERT_TRUE(fs::exists(program) && fs::exists(bridgeProgramIn(installedApplication())))
        << "not installed; build with scripts/build";
    agent_ = launchApp(program, mac_.home());
    ASSERT_GT(agent_, 0) << "the agent did not finish launching";
    ASSERT_TRUE(spinUntil([&] { return static_cast<bool>(ControllerSocket::connect(endpoint_)); }, 10'000))
        << "Tarnwick Background does not serve the local control socket " << endpoint_;
  }
  void TearDown() override {
    if (agent_ > 0) {
      const auto quit =
          runApplicationProgram(installedApplication() / "Contents/MacOS/Tarnwick", {"--quit"}, mac_.home());
      if (quit.exit != 0 || !waitForExit(agent_, 10'000)) ::kill(agent_, SIGKILL);
      ::waitpid(agent_, nullptr, 0);
    }
    home_.reset();
  }

  static std::string request(std::string_view kind) {
    return nlohmann::ordered_json{{"v", 1}, {"id", QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()},
                          {"kind", kind}}
               .dump() +
           "\n";
  }
  // The bridge's reply line as a JSON object (empty when it is none).
  static nlohmann::json reply(BridgeProcess& bridge) {
    const std::string line = bridge.line();
    EXPECT_TRUE(line.ends_with('\n')) << line;
    auto parsed = nlohmann::json::parse(line, nullptr, false);
    EXPECT_TRUE(parsed.is_object()) << line;
    return parsed.is_object() ? parsed : nlohmann::json::object();
  }
  static std::string hello(BridgeProcess& bridge) {
    bridge.write(request("hello"));
    const auto said = reply(bridge);
    EXPECT_EQ(said.value("ok", false), true) << said.dump();
    const auto result = said.value("result", nlohmann::json::object());
    EXPECT_EQ(result.value("protocol", ""), "TWK-LOCAL/1") << said.dump();
    const std::string connection = result.value("connectionId", "");
    EXPECT_EQ(connection.size(), 22u) << said.dump();
    return connection;
  }

  TestApplication application_;
  SimulatedMac mac_;
  std::optional<ScopedHome> home_;
  pid_t agent_ = -1;
  std::string endpoint_;
};

TEST_F(LocalMCPBridgeEndToEnd, TheAgentGreetsTheBridgeAndRefusesWhatIsNotApproved) {
  std::string first;
  {
    BridgeProcess bridge(bridgeProgramIn(installedApplication()));
    first = hello(bridge);
    bridge.write(request("list"));
    const auto refused = reply(bridge);
    EXPECT_EQ(refused.value("ok", true), false) << refused.dump();
    EXPECT_EQ(refused.value("error", ""), "forbidden") << refused.dump();
    bridge.closeInput();
    EXPECT_EQ(bridge.exitStatus(), 0);
    EXPECT_EQ(bridge.error, "");
  }
  BridgeProcess again(bridgeProgramIn(installedApplication()));
  const std::string second = hello(again);
  EXPECT_NE(second, first) << "every connection is a new one";
  again.closeInput();
  EXPECT_EQ(again.exitStatus(), 0);
}

}  // namespace
}  // namespace tw::testing
