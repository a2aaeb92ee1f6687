// The installed background agent serving a controller through the relay: a
// record the test stored as an enrolment leaves it, this Mac's network
// settings naming the test relay, and `Tarnwick --quit` ending it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bundle/app_bundle.hpp"
#include "platform/runtime/crypto/random.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/sim/security/sim_console.hpp"
#include "platform/sim/security/sim_keychain.hpp"
#include "remote/native/remote_authority.hpp"
#include "remote/permits/remote_local_consent.hpp"
#include "remote/permits/remote_native_console.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/protocol/remote_envelope.hpp"
#include "remote/relay/remote_deployment.hpp"
#include "remote/store/testing_remote_keychain.hpp"
#include "remote_modes/remote_mac_locations.hpp"
#include "tests/agent_installation.hpp"
#include "tests/launched_app.hpp"
#include "tests/settled_model.hpp"
#include "tests/test_relay.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr int kAgentGoingAway = 1001;

int64_t agentWallSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class RemoteMacAgentTest : public EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    ASSERT_TRUE(mac_.initialized());
    ASSERT_TRUE(AgentInstallation::available()) << "not installed; build with scripts/build";
    // The keychain store keeps its item only in an access group.
    installation_.emplace(mac_, "remote" + std::to_string(::getpid()),
                          std::string("<key>RemoteKeychainAccessGroup</key><string>") + kKeychainGroup + "</string>");
  }
  void TearDown() override {
    if (agent_ > 0) {
      if (::kill(agent_, 0) == 0) ::kill(agent_, SIGKILL);
      ::waitpid(agent_, nullptr, 0);
    }
  }

  // The enrolled record, its authority and a settled consent in the
  // installation's own remote state, as a pairing leaves them.
  void enrol() {
    const ScopedHome home(mac_.home());
    const AppBundle main = AppBundle::at(installation_->agentBundle);
    const fs::path directory = RemoteMacLocations::directory(main);
    platform::sim::SimKeychain keychain{platform::sim::SimHome(mac_.home())};
    record_ = mergeableRecord();
    record_.hostCredential = hostCredentialOf(1, agentWallSeconds() + 86'400);
    RemoteKeychain store = RemoteMacLocations::store(main, keychain);
    auto saved = finishTask(store.save(record_));
    ASSERT_TRUE(saved) << saved.error();
    ASSERT_TRUE(RemoteAuthority::write(*RemoteAuthority::tag(record_), directory.string()));
    const platform::sim::SimConsole console{platform::sim::SimHome(mac_.home())};
    auto consent = RemoteLocalConsent::start(directory.string(), [&] { return RemoteNativeConsole::current(console); });
    ASSERT_TRUE(consent) << consent.error();
  }

  template <class T>
  T finishTask(QCoro::Task<T> task) {
    auto result = start(std::move(task));
    EXPECT_TRUE(spinUntil([&] { return result->has_value(); }));
    return std::move(**result);
  }

  std::string hostID() const { return record_.identity()->id(); }
  RemotePin hostPin() const {
    const auto& all = allRemoteCapabilities();
    return pinOf(*record_.identity(), {all.begin(), all.end()});
  }
  // The controller's "status" request, sealed as its envelope code seals it.
  std::string statusRequest() const {
    const std::string payload = Json{{"action", "status"}, {"arguments", Json::object()}}.dump();
    auto envelope = RemoteEnvelope::seal(std::span(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()),
                                         {.kind = "request",
                                          .host = hostID(),
                                          .to = hostPin(),
                                          .sourceEpoch = controllerEpoch_,
                                          .destinationEpoch = hostEpoch_,
                                          .ref = "-",
                                          .cap = RemoteCapability::statusRead,
                                          .identity = controller_,
                                          .now = agentWallSeconds(),
                                          .ttl = 30,
                                          .id = platform::crypto::newUuid(platform::crypto::LetterCase::lower)});
    return envelope.value().toJson().dump();
  }

  SimulatedMac mac_;
  std::optional<AgentInstallation> installation_;
  RemoteConfiguration record_;
  const RemoteIdentity controller_ = identityOf(7, 8);
  const std::string hostEpoch_ = RemoteBytes::encode(std::vector<uint8_t>(16, 0x11));
  const std::string controllerEpoch_ = RemoteBytes::encode(std::vector<uint8_t>(16, 0x22));
  pid_t agent_ = -1;
};

TEST_F(RemoteMacAgentTest, TheInstalledAgentServesAStatusRequestThroughTheRelayUntilItQuits) {
  if (!RemoteDeployment::selected()) GTEST_SKIP() << "a build without a relay deployment serves no relay";
  TestRelay relay;
  ASSERT_TRUE(relay.routeMac(mac_.home()));
  enrol();
  if (HasFatalFailure()) return;
  const std::string ticket = RemoteBytes::encode(std::vector<uint8_t>(32, 0x33));
  relay.script("/v1/remote/" + hostID() + "/ticket",
               TestRelay::json(200, Json{{"ticket", ticket}, {"expiresAt", agentWallSeconds() + 30}}.dump()));

  agent_ = launchApp(installation_->agentProgram(), mac_.home());
  ASSERT_GT(agent_, 0) << "the agent did not finish launching";
  ASSERT_TRUE(spinUntil([&] { return relay.openSockets() == 1; }, 30'000)) << "no link to the relay";
  const auto requests = relay.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/v1/remote/" + hostID() + "/ticket");
  EXPECT_EQ(relay.handshakes().size(), 1u);
  for (const auto& connect : relay.connects()) EXPECT_EQ(connect, "relay.example:443");

  relay.sendText(Json{{"type", "ready"}, {"deviceId", hostID()}, {"epoch", hostEpoch_}}.dump());
  relay.sendText(Json{{"type", "peer"}, {"deviceId", controller_.id()}, {"epoch", controllerEpoch_}}.dump());
  relay.sendText(statusRequest());
  ASSERT_TRUE(spinUntil([&] { return !relay.receivedTexts().empty(); }, 20'000)) << "no reply";
  drain();
  ASSERT_EQ(relay.receivedTexts().size(), 1u);
  const auto reply = RemoteEnvelope::decode(relay.receivedTexts()[0]);
  ASSERT_TRUE(reply) << relay.receivedTexts()[0];
  EXPECT_EQ(reply->kind, "result");

  // A quit that finds the agent's model busy is ignored: asked once it has
  // settled.
  ASSERT_TRUE(modelSettled(installation_->root / "Contents/MacOS/Tarnwick", "--runtime-status", mac_.home()));
  ASSERT_EQ(installation_->app({"--quit"}).exit, 0);
  // The process may be reaped by the loop's own child watcher first: gone
  // counts as ended, and its status is read only when it is ours to read.
  int status = 0;
  bool reaped = false;
  const bool ended = spinUntil(
      [&] {
        reaped = ::waitpid(agent_, &status, WNOHANG) == agent_;
        return reaped || ::kill(agent_, 0) != 0;
      },
      20'000);
  ASSERT_TRUE(ended) << "the agent did not quit";
  agent_ = -1;
  if (reaped) EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(spinUntil([&] { return relay.closeCodes().size() == 1; }));
  EXPECT_EQ(relay.closeCodes()[0], kAgentGoingAway);
}

}  // namespace
}  // namespace tw::testing
