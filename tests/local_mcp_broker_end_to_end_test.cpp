#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/sim/cli/commands.hpp"
#include "platform/runtime/files/run_folder.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"
#include "platform/runtime/tasks/testing_time_limit.hpp"
#include "remote/local/local_mcp_identity.hpp"
#include "tests/fixture_bundle.hpp"
#include "tests/peer_process.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr const char* kBrokerRootID = "com.vesk.Quorvane";

// An installation "<tmp>/Tarnwick.app" of "com.vesk.Quorvane" whose
// background agent is the broker's host program and whose bridge is the
// peer program, a loose copy of the peer program outside it, and a home of
// its own on a simulated Mac, whose run folder holds the product's local
// control socket for this test alone.
class LocalMCPBrokerEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tw-local-broker-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    home_ = root_ / "home";
    fs::create_directories(home_);
    fs::create_directories(root_ / "storage");
    if (const char* old = std::getenv("HOME")) oldHome_ = old;
    ::setenv("HOME", home_.c_str(), 1);
    ASSERT_EQ(platform::sim::runCommand({"mac", "init", "--quiet", "--home", home_.string()}).exit, 0);

    const fs::path app = root_ / "Tarnwick.app";
    // The root application's program is the settings client of the
    // controller socket.
    makeFixtureBundle(app, kBrokerRootID, buildDirectory() / "tw_controller_peer", "Tarnwick",
                      "<key>QuorvaneBackgroundControllerEnabled</key><true/>");
    makeFixtureBundle(LocalMCPIdentity::bridge(app.string()), std::string(kBrokerRootID) + ".local-mcp-bridge",
                      buildDirectory() / "tw_local_mcp_peer", std::string(LocalMCPIdentity::executable),
                      "<key>CFBundleExecutable</key><string>QuorvaneLocalMCPBridge</string>");
    makeFixtureBundle(agentApplication(), std::string(kBrokerRootID) + ".background", buildDirectory() / "tw_local_mcp_host",
                      "Tarnwick Background",
                      "<key>CFBundleExecutable</key><string>Tarnwick Background</string>"
                      "<key>QuorvaneBackgroundController</key><true/>");
    fs::create_directories(root_ / "loose");
    fs::copy_file(buildDirectory() / "tw_local_mcp_peer", root_ / "loose/tw_local_mcp_peer");
    endpoint_ = LocalMCPIdentity::endpoint(kBrokerRootID);
  }
  void TearDown() override {
    if (oldHome_) {
      ::setenv("HOME", oldHome_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    if (auto run = platform::runFolderPath(home_.string())) fs::remove_all(*run);
    fs::remove_all(root_);
  }

  fs::path agentApplication() const { return root_ / "Tarnwick.app/Contents/Library/LoginItems/Tarnwick Background.app"; }
  fs::path bridgeProgram() const {
    return fs::path(LocalMCPIdentity::bridge((root_ / "Tarnwick.app").string())) / "Contents/MacOS" /
           LocalMCPIdentity::executable;
  }
  std::unique_ptr<PeerProcess> host() {
    auto process = std::make_unique<PeerProcess>(agentApplication() / "Contents/MacOS/Tarnwick Background",
                                                 std::vector<std::string>{(root_ / "storage").string()});
    const auto said = process->line();
    EXPECT_TRUE(said && said->rfind("started ", 0) == 0) << said.value_or("(nothing)");
    if (said && said->rfind("started ", 0) == 0) control_ = said->substr(8);
    return process;
  }
  std::unique_ptr<PeerProcess> bridge(const fs::path& program) {
    return std::make_unique<PeerProcess>(
        program, std::vector<std::string>{"client", endpoint_, agentApplication().string(),
                                          std::string(kBrokerRootID) + ".background"});
  }
  // One management request from the root application's place: the reply,
  // or "error <the host's refusal>".
  std::string settings(const Json& request) const {
    PeerProcess program(root_ / "Tarnwick.app/Contents/MacOS/Tarnwick",
                        std::vector<std::string>{"local-mcp", request.dump()});
    const auto said = program.line();
    program.wait();
    if (!said) return "(nothing)";
    return said->rfind("ok ", 0) == 0 ? said->substr(3) : *said;
  }
  static std::optional<Json> reply(PeerProcess& client) {
    const auto line = client.line();
    if (!line) return std::nullopt;
    return Json::parse(*line, nullptr, false);
  }
  // Asks the host for its state until it reads `expected` (a limit that
  // only guards against a hang).
  static bool stateBecomes(PeerProcess& host, const std::string& expected) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realTimeLimit(10'000));
    do {
      host.send("state");
      if (host.line() == expected) return true;
      ::usleep(100'000);
    } while (std::chrono::steady_clock::now() < end);
    return false;
  }
  size_t entries(const std::string& folder) const {
    const fs::path path = fs::path(control_) / folder;
    if (!fs::exists(path)) return 0;
    return static_cast<size_t>(std::distance(fs::directory_iterator(path), fs::directory_iterator()));
  }

  fs::path root_;
  fs::path home_;
  std::optional<std::string> oldHome_;
  std::string endpoint_;
  std::string control_;
};

TEST_F(LocalMCPBrokerEndToEnd, TheBridgeIsGreetedApprovedAndCleanedUpAfterItIsKilled) {
  auto agent = host();
  ASSERT_FALSE(control_.empty());

  auto client = bridge(bridgeProgram());
  ASSERT_EQ(client->line(), "peer true") << "the bridge accepts the host as its agent";
  client->send(R"({"v":1,"id":"00000000-0000-4000-8000-000000000001","kind":"hello"})");
  const auto greeted = reply(*client);
  ASSERT_TRUE(greeted && greeted->is_object());
  EXPECT_EQ((*greeted)["result"]["protocol"], "TWK-LOCAL/1");
  const std::string connection = (*greeted)["result"]["connectionId"];
  EXPECT_EQ(connection.size(), 22u);

  struct stat key {};
  ASSERT_EQ(::lstat((fs::path(control_) / "local-operation-hmac-v1").c_str(), &key), 0);
  EXPECT_EQ(key.st_size, 32);
  EXPECT_EQ(key.st_mode & 07777, 0600u);
  EXPECT_EQ(key.st_nlink, 1u);

  agent->send("approve " + connection + " twk_status");
  ASSERT_EQ(agent->line(), "approved");
  agent->send("prepare " + connection);
  ASSERT_EQ(agent->line(), "prepared");
  ASSERT_TRUE(stateBecomes(*agent, "sessions 1 authorities 1 prepared 1"));
  EXPECT_EQ(entries("local-active-connections"), 1u);
  EXPECT_EQ(entries("local-authorities"), 1u);

  ::kill(client->pid(), SIGKILL);
  client->wait();
  EXPECT_TRUE(stateBecomes(*agent, "sessions 0 authorities 0 prepared 0"));
  EXPECT_EQ(entries("local-active-connections"), 0u);
  EXPECT_EQ(entries("local-authorities"), 0u);

  agent->closeInput();
  EXPECT_TRUE(agent->awaitLine("closed"));
  EXPECT_EQ(agent->wait(), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(endpoint_))) << "the socket went with the broker";
}

TEST_F(LocalMCPBrokerEndToEnd, TheSettingsProgramApprovesTheBridgeOverTheControllerSocket) {
  auto agent = host();
  ASSERT_FALSE(control_.empty());
  auto client = bridge(bridgeProgram());
  ASSERT_EQ(client->line(), "peer true");
  client->send(R"({"v":1,"id":"00000000-0000-4000-8000-000000000001","kind":"hello"})");
  const auto greeted = reply(*client);
  ASSERT_TRUE(greeted && greeted->is_object());
  const std::string connection = (*greeted)["result"]["connectionId"];

  const auto begun = Json::parse(settings({{"action", "begin"}}), nullptr, false);
  ASSERT_TRUE(begun.is_object() && begun.contains("managementId")) << begun.dump();
  const std::string lease = begun["managementId"];
  EXPECT_EQ(begun["tools"].size(), 33u);
  const Json ids = {{"managementId", lease}, {"connectionId", connection}};
  Json lookup = {{"action", "lookup"}};
  lookup.update(ids);
  const auto looked = Json::parse(settings(lookup), nullptr, false);
  ASSERT_TRUE(looked.is_object()) << looked.dump();
  EXPECT_EQ(looked["connectionId"], connection);
  Json approval = {{"action", "approve"},      {"tools", {"twk_status"}},         {"durationSeconds", nullptr},
                   {"sharedReads", Json::array()}, {"sharedPublications", Json::array()},
                   {"screens", Json::array()},     {"shortcutFields", Json::array()}};
  approval.update(ids);
  ASSERT_EQ(settings(approval), R"({"ok":true})");
  EXPECT_EQ(entries("local-authorities"), 1u);

  client->send(R"({"v":1,"id":"00000000-0000-4000-8000-000000000002","kind":"list"})");
  const auto meanwhile = reply(*client);
  ASSERT_TRUE(meanwhile && meanwhile->is_object());
  EXPECT_EQ((*meanwhile)["error"], "revoked") << "the sheet's consent runs while it holds the lease";

  ASSERT_EQ(settings({{"action", "end"}, {"managementId", lease}}), R"({"ok":true})");
  client->send(R"({"v":1,"id":"00000000-0000-4000-8000-000000000003","kind":"list"})");
  const auto listed = reply(*client);
  ASSERT_TRUE(listed && listed->is_object());
  EXPECT_EQ((*listed)["result"]["tools"], Json::array({"twk_status"})) << listed->dump();

  client->closeInput();
  client->wait();
  agent->closeInput();
  EXPECT_TRUE(agent->awaitLine("closed"));
  EXPECT_EQ(agent->wait(), 0);
}

TEST_F(LocalMCPBrokerEndToEnd, TheSameProgramRunFromOutsideTheTreeIsClosedWithoutAReply) {
  auto agent = host();
  ASSERT_FALSE(control_.empty());
  auto client = bridge(root_ / "loose/tw_local_mcp_peer");
  (void)client->line();  // its own view of the agent
  // The broker may refuse the connection before the greeting is written, and
  // the program then ends: the write must fail, not end this test.
  const auto previous = ::signal(SIGPIPE, SIG_IGN);
  client->send(R"({"v":1,"id":"00000000-0000-4000-8000-000000000001","kind":"hello"})");
  EXPECT_TRUE(client->awaitLine("closed"));
  EXPECT_EQ(client->count("closed"), 1u);
  EXPECT_EQ(client->wait(), 0);
  EXPECT_TRUE(stateBecomes(*agent, "sessions 0 authorities 0 prepared 0"));
  EXPECT_FALSE(fs::exists(fs::path(control_) / "local-operation-hmac-v1")) << "no session was ever made";
  ::signal(SIGPIPE, previous);
  agent->closeInput();
  EXPECT_EQ(agent->wait(), 0);
}

}  // namespace
}  // namespace tw::testing
