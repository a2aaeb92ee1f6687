#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/files/testing_build_paths.hpp"
#include "remote/local/local_mcp_identity.hpp"
#include "tests/fixture_bundle.hpp"
#include "tests/peer_process.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;

// An installation "<tmp>/Tarnwick.app" whose bridge and background agent
// are copies of the peer program, a loose copy outside it, and a private
// folder for the socket. Folders other than the socket's are open to
// everyone, so that a peer of another user can start from them.
class LocalMCPSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tw-local-mcp-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    ::chmod(root_.c_str(), 0755);
    socket_ = (root_ / "run/local.sock").string();
    install(root_ / "Tarnwick.app", "com.vesk.Quorvane");
    fs::create_directories(root_ / "loose");
    fs::copy_file(peerProgram(), root_ / "loose/tw_local_mcp_peer");
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      if (entry.is_directory()) ::chmod(entry.path().c_str(), 0755);
    }
  }
  void TearDown() override { fs::remove_all(root_); }

  static fs::path peerProgram() { return buildDirectory() / "tw_local_mcp_peer"; }

  // The application, its bridge and its agent under `rootID`, each
  // running a copy of the peer program (the bridge's `bridgeProgram`).
  static void install(const fs::path& app, const std::string& rootID, const fs::path& bridgeProgram = peerProgram()) {
    makeFixtureBundle(app, rootID);
    makeFixtureBundle(LocalMCPIdentity::bridge(app.string()), rootID + ".local-mcp-bridge", bridgeProgram,
                      std::string(LocalMCPIdentity::executable),
                      "<key>CFBundleExecutable</key><string>QuorvaneLocalMCPBridge</string>");
    makeFixtureBundle(app / "Contents/Library/LoginItems/Tarnwick Background.app", rootID + ".background",
                      peerProgram(), "Tarnwick Background",
                      "<key>CFBundleExecutable</key><string>Tarnwick Background</string>"
                      "<key>QuorvaneBackgroundController</key><true/>");
  }

  static fs::path bridgeProgram(const fs::path& app) {
    return fs::path(LocalMCPIdentity::bridge(app.string())) / "Contents/MacOS" / LocalMCPIdentity::executable;
  }
  static fs::path agentApplication(const fs::path& app) {
    return app / "Contents/Library/LoginItems/Tarnwick Background.app";
  }
  static fs::path agentProgram(const fs::path& app) { return agentApplication(app) / "Contents/MacOS/Tarnwick Background"; }

  // The agent's listener checking for the bridge of `app`, as the broker does.
  std::unique_ptr<PeerProcess> agent(const fs::path& program, const fs::path& app, const std::string& rootID,
                                     const std::vector<std::string>& extra = {}) {
    std::vector<std::string> arguments{"server", socket_, LocalMCPIdentity::bridge(app.string()),
                                       rootID + ".local-mcp-bridge"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    auto process = std::make_unique<PeerProcess>(program, arguments);
    EXPECT_EQ(process->line(), "listening");
    return process;
  }
  // A client checking for the agent of `app`, as the bridge does.
  std::unique_ptr<PeerProcess> bridge(const fs::path& program, const fs::path& app, const std::string& rootID,
                                      bool keepInput = true) {
    return std::make_unique<PeerProcess>(
        program, std::vector<std::string>{"client", socket_, agentApplication(app).string(), rootID + ".background"},
        keepInput);
  }

  fs::path app() const { return root_ / "Tarnwick.app"; }

  fs::path root_;
  std::string socket_;
};

TEST_F(LocalMCPSocket, TheGenuineBridgeAndAgentAcceptEachOther) {
  auto server = agent(agentProgram(app()), app(), "com.vesk.Quorvane");
  auto client = bridge(bridgeProgram(app()), app(), "com.vesk.Quorvane");
  EXPECT_EQ(client->line(), "peer true");
  EXPECT_EQ(server->line(), "check true");
  EXPECT_EQ(server->line(), "opened");
  client->send(R"({"v":1})");
  EXPECT_EQ(client->line(), R"({"v":1})") << "the agent echoes the frame";
  client->closeInput();
  EXPECT_EQ(server->line(), "ended");
  EXPECT_EQ(client->wait(), 0);
  server->finish();
  EXPECT_EQ(server->count("opened"), 1u);
  EXPECT_EQ(server->count("ended"), 1u);
  EXPECT_EQ(server->wait(), 0);
}

TEST_F(LocalMCPSocket, RefusesEveryPeerThatIsNotTheGenuineBridge) {
  const fs::path other = root_ / "Other/Tarnwick.app";
  install(other, "org.example.tw");
  fs::copy_file(peerProgram(), bridgeProgram(app()).parent_path() / "Other");
  struct Case {
    const char* what;
    fs::path server;
    fs::path serverApp;
    std::string serverRoot;
    fs::path client;
    std::vector<std::string> serverExtra;
    bool clientInput;
  } cases[] = {
      {"the same program copied outside the tree", agentProgram(app()), app(), "com.vesk.Quorvane",
       root_ / "loose/tw_local_mcp_peer", {}, true},
      {"a tree whose root identifier is another", agentProgram(other), other, "org.example.tw", bridgeProgram(other),
       {}, true},
      {"a checking process outside any bundle", peerProgram(), app(), "com.vesk.Quorvane", bridgeProgram(app()), {},
       true},
      {"another program in the bridge's folder", agentProgram(app()), app(), "com.vesk.Quorvane",
       bridgeProgram(app()).parent_path() / "Other", {}, true},
      {"a check made once the client has exited", agentProgram(app()), app(), "com.vesk.Quorvane",
       bridgeProgram(app()), {"after-exit"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto server = agent(c.server, c.serverApp, c.serverRoot, c.serverExtra);
    auto client = bridge(c.client, c.serverApp, c.serverRoot, c.clientInput);
    EXPECT_EQ(server->line(), "check false");
    if (c.clientInput) {
      EXPECT_TRUE(client->awaitLine("closed")) << "closed at once";
    }
    EXPECT_EQ(client->wait(), 0);
    const auto& said = server->finish();
    EXPECT_EQ(said.back(), "stopped");
    EXPECT_EQ(server->count("opened") + server->count("ended"), 0u) << "the owner never hears of it";
  }
}

TEST_F(LocalMCPSocket, RefusesTheBridgeRunAsAnotherUser) {
  if (::getuid() != 0) GTEST_SKIP() << "only root can start a peer as another user";
  // The uid-changing peer in the bridge's place; it keeps its connection
  // until the other end closes it.
  const fs::path other = root_ / "Uid/Tarnwick.app";
  install(other, "com.vesk.Quorvane", buildDirectory() / "tw_socket_peer");
  for (const auto& entry : fs::recursive_directory_iterator(root_ / "Uid")) {
    if (entry.is_directory()) ::chmod(entry.path().c_str(), 0755);
  }
  ::chmod((root_ / "Uid").c_str(), 0755);
  auto server = agent(agentProgram(other), other, "com.vesk.Quorvane");
  ::chmod(fs::path(socket_).parent_path().c_str(), 0777);
  ::chmod(socket_.c_str(), 0777);
  PeerProcess client(bridgeProgram(other), {socket_, "65534"});
  EXPECT_EQ(server->line(), "check false");
  EXPECT_EQ(client.wait(), 0) << "it connected as the other user and was closed";
  server->finish();
  EXPECT_EQ(server->count("opened"), 0u);
}

}  // namespace
}  // namespace tw::testing
