#include "remote/connection/remote_connection.hpp"

#include <gtest/gtest.h>

#include <QNetworkProxy>
#include <QSslConfiguration>
#include <atomic>
#include <coroutine>
#include <nlohmann/json.hpp>

#include "platform/runtime/clock/unix_seconds.hpp"
#include "platform/runtime/crypto/random.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "remote/host/remote_host.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/protocol/remote_envelope.hpp"
#include "remote/protocol/testing_remote_identities.hpp"
#include "remote/relay/remote_management.hpp"
#include "remote/relay/testing_remote_configuration.hpp"
#include "remote/store/testing_remote_ledger.hpp"
#include "tests/test_relay.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using testing::TestRelay;

constexpr int64_t kConnectionNow = 1'800'000'000;
constexpr int kGoingAway = 1001;

// The test's manual clock, counting the sleeps that start on it, so that a
// test knows the loop is asleep before it moves time.
class ConnectionTestClock final : public platform::Clock {
 public:
  explicit ConnectionTestClock(const platform::ManualClock& base) : base_(base) {}
  Nanoseconds wallNow() const override { return base_.wallNow(); }
  Nanoseconds uptime() const override { return base_.uptime(); }
  Nanoseconds continuous() const override { return base_.continuous(); }
  uint64_t addWaker(Waker wake) const override {
    ++started_;
    return base_.addWaker(std::move(wake));
  }
  void removeWaker(uint64_t id) const override { base_.removeWaker(id); }
  int sleepsStarted() const { return started_; }

 private:
  const platform::ManualClock& base_;
  mutable std::atomic<int> started_ = 0;
};

// Holds the executor until the test lets one command go.
struct ConnectionTestGate {
  std::vector<std::coroutine_handle<>> waiting;
  struct Awaiter {
    ConnectionTestGate* gate;
    bool await_ready() const { return false; }
    void await_suspend(std::coroutine_handle<> handle) { gate->waiting.push_back(handle); }
    void await_resume() const {}
  };
  Awaiter wait() { return {this}; }
  void releaseOne() {
    auto handle = waiting.front();
    waiting.erase(waiting.begin());
    handle.resume();
  }
};

class RemoteConnectionTest : public testing::EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    clock_.setWall(std::chrono::seconds(kConnectionNow));
    relay_ = std::make_unique<TestRelay>();
    configuration_ = testing::configurationOf(5, 6, TestRelay::origin);
    configuration_.nativeToken = testing::nativeTokenOf(0x22);
    auto management = RemoteManagement::create(configuration_, relay_->clientTls(), relay_->proxy(), watched_);
    ASSERT_TRUE(management) << management.error();
    management_ = std::move(*management);

    RemoteHostFunctions functions;
    functions.scope = [] {
      return RemoteConsoleScope{501, "session-1", RemoteConsoleScope::State::unlocked, "console-epoch", 100'007, false};
    };
    functions.now = [this] { return platform::unixSeconds(clock_); };
    functions.consentGeneration = [] { return std::optional<std::string>("consent-1"); };
    functions.invalidateLeases = [this](std::optional<std::string> peer) {
      if (!peer) ++disconnects_;
    };
    functions.sharedAuthority = [this](RemoteActorProof proof, RemoteExecutionContext, RemoteCommand)
        -> QCoro::Task<Expected<std::optional<ControlSharedGrant>, RemoteError>> {
      proofs_.push_back(proof.requestID);
      if (authorityGate_) co_await authorityGate_->wait();
      co_return std::optional<ControlSharedGrant>();
    };
    functions.execute = [this](RemoteCommand, RemoteExecutionContext) -> QCoro::Task<Expected<RemoteJSON::Object, RemoteError>> {
      ++executions_;
      if (gate_) co_await gate_->wait();
      co_return RemoteJSON::Object{{"x", 1}};
    };
    const auto& all = allRemoteCapabilities();
    ledger_ = std::make_shared<RemoteOperationLedger>(folder_.ledger().string());
    auto host = RemoteHost::create(hostIdentity_, {testing::pinOf(controller_, {all.begin(), all.end()})}, ledger_,
                                   std::move(functions), watched_);
    ASSERT_TRUE(host) << host.error();
    host_ = *host;
  }

  void TearDown() override {
    if (connection_) stopConnection();
    if (paused_) relay_->resume();
    // The client lets go of its network manager with deleteLater(), which a
    // running program's next loop turn frees; the test's loop ends first.
    connection_.reset();
    management_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  std::unique_ptr<RemoteConnection> makeConnection() {
    return std::make_unique<RemoteConnection>(*management_, host_, [this] { return active_; }, watched_,
                                              [this] { return factor_; });
  }

  void stopConnection() {
    auto stopped = std::make_shared<bool>(false);
    [](QCoro::Task<> stopping, std::shared_ptr<bool> done) -> QCoro::Task<> {
      co_await std::move(stopping);
      *done = true;
    }(connection_->stop(), stopped);
    ASSERT_TRUE(testing::spinUntil([&] { return *stopped; }));
  }

  std::string ticketPath() const { return "/v1/remote/" + hostIdentity_.id() + "/ticket"; }
  void scriptTicket() {
    const std::string ticket = RemoteBytes::encode(std::vector<uint8_t>(32, 0x33));
    const int64_t expires = platform::unixSeconds(clock_) + 30;
    relay_->script(ticketPath(),
                   TestRelay::json(200, nlohmann::json{{"ticket", ticket}, {"expiresAt", expires}}.dump()));
  }
  size_t ticketRequests() const { return relay_->requests().size(); }

  // Starts the connection on a scripted ticket and waits for the link.
  void openLink() {
    scriptTicket();
    if (!connection_) connection_ = makeConnection();
    connection_->start();
    ASSERT_TRUE(testing::spinUntil([&] { return relay_->openSockets() == 1; }));
  }
  void send(const nlohmann::json& message) { relay_->sendText(message.dump()); }
  void ready() { send({{"type", "ready"}, {"deviceId", hostIdentity_.id()}, {"epoch", hostEpoch_}}); }
  void readyWithPeer() {
    ready();
    send({{"type", "peer"}, {"deviceId", controller_.id()}, {"epoch", controllerEpoch_}});
  }

  // Waits until the link has ended with a close, and the loop sleeps again.
  void expectLinkEnds(size_t closes, int sleepsBefore) {
    ASSERT_TRUE(testing::spinUntil([&] { return relay_->closeCodes().size() == closes; }));
    EXPECT_EQ(relay_->closeCodes().back(), kGoingAway);
    ASSERT_TRUE(testing::spinUntil([&] { return watched_.sleepsStarted() > sleepsBefore; }));
  }

  // Moves the clock to just before and then to `seconds` after the sleep
  // began, and checks that the next ticket request comes only then.
  void expectRetryAfter(double seconds) {
    const size_t before = ticketRequests();
    advance(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds - 0.05)));
    drain();
    EXPECT_EQ(ticketRequests(), before) << "retried before " << seconds << " s";
    advance(50ms);
    EXPECT_TRUE(testing::spinUntil([&] { return ticketRequests() == before + 1; })) << "no retry at " << seconds << " s";
  }

  // A request envelope of the controller for `action`.
  std::string request(const std::string& action, RemoteCapability cap, std::string kind = "request",
                      std::string ref = "-", std::string id = platform::crypto::newUuid(platform::crypto::LetterCase::lower)) {
    const std::string payload = kind == "request" ? nlohmann::json{{"action", action}, {"arguments", nlohmann::json::object()}}.dump()
                                                  : action;
    auto envelope = RemoteEnvelope::seal(std::span(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()),
                                         {.kind = kind,
                                          .host = hostIdentity_.id(),
                                          .to = hostPin(),
                                          .sourceEpoch = controllerEpoch_,
                                          .destinationEpoch = hostEpoch_,
                                          .ref = ref,
                                          .cap = cap,
                                          .identity = controller_,
                                          .now = platform::unixSeconds(clock_),
                                          .ttl = 30,
                                          .id = id});
    return envelope.value().toJson().dump();
  }

  RemotePin hostPin() const {
    const auto& all = allRemoteCapabilities();
    return testing::pinOf(hostIdentity_, {all.begin(), all.end()});
  }

  // The relay's actor proof for the controller's request `id`.
  nlohmann::json proof(const std::string& id) const {
    return {{"type", "peer-actor"},          {"kind", "native"},
            {"deviceId", controller_.id()},  {"controllerEpoch", controllerEpoch_},
            {"hostEpoch", hostEpoch_},       {"requestId", id},
            {"issuanceId", nullptr},         {"caps", {"status.read"}},
            {"expiresAt", platform::unixSeconds(clock_) + 20}};
  }

  // The payload of a reply frame as the controller opens it.
  nlohmann::json openReply(const std::string& frame) {
    auto envelope = RemoteEnvelope::decode(frame).value();
    auto payload = envelope.open(controller_, hostPin(), platform::unixSeconds(clock_)).value();
    return nlohmann::json::parse(std::string(payload.begin(), payload.end()));
  }

  ConnectionTestClock watched_{clock_};
  std::unique_ptr<TestRelay> relay_;
  RemoteConfiguration configuration_;
  std::unique_ptr<RemoteManagement> management_;
  const RemoteIdentity hostIdentity_ = testing::identityOf(5, 6);
  const RemoteIdentity controller_ = testing::identityOf(7, 8);
  const std::string hostEpoch_ = RemoteBytes::encode(std::vector<uint8_t>(16, 0x11));
  const std::string controllerEpoch_ = RemoteBytes::encode(std::vector<uint8_t>(16, 0x22));
  testing::LedgerFolder folder_;
  std::shared_ptr<RemoteOperationLedger> ledger_;
  std::shared_ptr<RemoteHost> host_;
  std::unique_ptr<RemoteConnection> connection_;
  bool active_ = true;
  double factor_ = 1.0;
  bool paused_ = false;
  ConnectionTestGate* gate_ = nullptr;
  ConnectionTestGate* authorityGate_ = nullptr;  // holds requests that came with a proof
  int executions_ = 0;
  int disconnects_ = 0;
  std::vector<std::string> proofs_;  // the request of every proof the host was given
};

TEST_F(RemoteConnectionTest, StartsOneLoopUntilStoppedAndActiveGatesIt) {
  active_ = false;
  connection_ = makeConnection();
  connection_->start();
  drain();
  active_ = true;
  connection_->start();  // the loop has ended, but was not stopped
  drain();
  EXPECT_EQ(ticketRequests(), 0u);

  stopConnection();
  connection_->start();
  connection_->start();
  ASSERT_TRUE(testing::spinUntil([&] { return ticketRequests() == 1; }));
  drain();
  EXPECT_EQ(ticketRequests(), 1u);
}

TEST_F(RemoteConnectionTest, BackOffDoublesAndStartsAgainAtReady) {
  factor_ = 0.8;
  connection_ = makeConnection();
  int sleeps = watched_.sleepsStarted();
  connection_->start();  // nothing scripted: the first three ticket requests fail
  for (double wait : {2.0, 4.0, 8.0}) {
    ASSERT_TRUE(testing::spinUntil([&] { return watched_.sleepsStarted() > sleeps; }));
    sleeps = watched_.sleepsStarted();
    if (wait == 8.0) scriptTicket();
    expectRetryAfter(wait * 0.8);
  }
  ASSERT_TRUE(testing::spinUntil([&] { return relay_->openSockets() == 1; }));

  // "ready" starts the count again.
  sleeps = watched_.sleepsStarted();
  ready();
  drain();
  relay_->sendBinary("x");
  expectLinkEnds(1, sleeps);
  expectRetryAfter(2.0 * 0.8);
}

TEST_F(RemoteConnectionTest, BackOffStaysWithinItsBounds) {
  for (int attempt = 1; attempt <= 6; ++attempt) {
    EXPECT_LE(RemoteConnection::backoff(attempt, 1.25), 75s);
    EXPECT_GE(RemoteConnection::backoff(attempt, 0.75), 1500ms);
  }
  EXPECT_EQ(RemoteConnection::backoff(6, 1.0), 60s);
  for (int draw = 0; draw < 100; ++draw) {
    const double factor = RemoteConnection::secureJitter();
    EXPECT_GE(factor, 0.75);
    EXPECT_LE(factor, 1.25);
  }
}

TEST_F(RemoteConnectionTest, LinkEndsWithGoingAwayOnWhatTheRelayMayNotSend) {
  const std::string ticketProtocol = "t." + RemoteBytes::encode(std::vector<uint8_t>(32, 0x33));
  struct Case {
    std::string name;
    std::vector<std::string> subprotocols;
    std::function<void()> send;
  };
  const std::string envelope = request("status", RemoteCapability::statusRead);
  const std::vector<Case> cases{
      {"no subprotocol", {}, [&] { ready(); }},
      {"another subprotocol", {ticketProtocol}, [&] { ready(); }},
      {"a data frame", {"twk-remote-v1"}, [&] { relay_->sendBinary("{}"); }},
      {"not an object", {"twk-remote-v1"}, [&] { relay_->sendText("[1]"); }},
      {"not JSON", {"twk-remote-v1"}, [&] { relay_->sendText("{\"type\":"); }},
      {"a proof before ready", {"twk-remote-v1"}, [&] { send({{"type", "peer-actor"}}); }},
      {"an envelope before ready", {"twk-remote-v1"}, [&] { relay_->sendText(envelope); }},
      {"a control message the host refuses", {"twk-remote-v1"}, [&] { send({{"type", "offline"}}); }},
      {"two proofs in a row", {"twk-remote-v1"},
       [&] {
         ready();
         send(proof("3f2504e0-4f89-41d3-9a0c-0305e82c3301"));
         send(proof("3f2504e0-4f89-41d3-9a0c-0305e82c3301"));
       }},
      {"a proof for another envelope", {"twk-remote-v1"},
       [&] {
         readyWithPeer();
         send(proof("3f2504e0-4f89-41d3-9a0c-0305e82c3301"));
         relay_->sendText(envelope);
       }},
  };
  size_t closes = 0;
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    relay_->setSubprotocols(row.subprotocols);
    openLink();
    const int sleeps = watched_.sleepsStarted();
    row.send();
    expectLinkEnds(++closes, sleeps);
    expectRetryAfter(2.0);
    stopConnection();
  }
}

TEST_F(RemoteConnectionTest, ControlMessageBeforeReadyKeepsTheLink) {
  openLink();
  send({{"type", "offline"}, {"deviceId", "x"}});
  ready();
  drain();
  EXPECT_EQ(relay_->openSockets(), 1u);
  EXPECT_TRUE(relay_->closeCodes().empty());
}

TEST_F(RemoteConnectionTest, RequestThroughTheRelayIsAnsweredOnceAndItsReceiptSilently) {
  openLink();
  readyWithPeer();
  const std::string id = platform::crypto::newUuid(platform::crypto::LetterCase::lower);
  relay_->sendText(request("status", RemoteCapability::statusRead, "request", "-", id));
  ASSERT_TRUE(testing::spinUntil([&] { return relay_->receivedTexts().size() == 1; }));
  const auto reply = RemoteEnvelope::decode(relay_->receivedTexts()[0]).value();
  EXPECT_EQ(reply.kind, "result");
  const auto payload = openReply(relay_->receivedTexts()[0]);
  const std::string secret = payload.value("_twkReceipt", "");
  ASSERT_FALSE(secret.empty());

  relay_->sendText(request(R"({"verified":true})", RemoteCapability::statusRead, "receipt", id, secret));
  drain();
  relay_->sendText(request("status", RemoteCapability::statusRead));  // the next reply shows the receipt was served
  ASSERT_TRUE(testing::spinUntil([&] { return relay_->receivedTexts().size() == 2; }));
  EXPECT_EQ(relay_->openSockets(), 1u);
}

TEST_F(RemoteConnectionTest, ProofGoesWithTheNextEnvelopeUnlessAControlMessageCameBetween) {
  openLink();
  readyWithPeer();
  const std::string proven = platform::crypto::newUuid(platform::crypto::LetterCase::lower);
  send(proof(proven));
  relay_->sendText(request("status", RemoteCapability::statusRead, "request", "-", proven));
  ASSERT_TRUE(testing::spinUntil([&] { return relay_->receivedTexts().size() == 1; }));
  EXPECT_EQ(proofs_, std::vector<std::string>{proven});

  const std::string dropped = platform::crypto::newUuid(platform::crypto::LetterCase::lower);
  send(proof(dropped));
  send({{"type", "offline"}, {"deviceId", "x"}});
  relay_->sendText(request("status", RemoteCapability::statusRead, "request", "-", dropped));
  ASSERT_TRUE(testing::spinUntil([&] { return relay_->receivedTexts().size() == 2; }));
  EXPECT_EQ(proofs_, std::vector<std::string>{proven});
}

TEST_F(RemoteConnectionTest, AtMostFourDispatchesAndExcessIsDropped) {
  // The host runs one command at a time, so requests are held earlier: at
  // the shared authority, which every request with a proof waits for.
  ConnectionTestGate gate;
  authorityGate_ = &gate;
  openLink();
  readyWithPeer();
  const auto sendProven = [&] {
    const std::string id = platform::crypto::newUuid(platform::crypto::LetterCase::lower);
    send(proof(id));
    relay_->sendText(request("status", RemoteCapability::statusRead, "request", "-", id));
  };
  for (int i = 0; i < 5; ++i) sendProven();
  ASSERT_TRUE(testing::spinUntil([&] { return proofs_.size() == 4; }));
  drain();
  EXPECT_EQ(gate.waiting.size(), 4u);
  EXPECT_EQ(relay_->openSockets(), 1u);

  gate.releaseOne();
  ASSERT_TRUE(testing::spinUntil([&] { return relay_->receivedTexts().size() == 1; }));
  sendProven();
  ASSERT_TRUE(testing::spinUntil([&] { return proofs_.size() == 5; }));
  while (!gate.waiting.empty()) gate.releaseOne();
  ASSERT_TRUE(testing::spinUntil([&] { return relay_->receivedTexts().size() == 5; }));
  EXPECT_EQ(relay_->openSockets(), 1u);
}

TEST_F(RemoteConnectionTest, StopClosesTellsTheHostOnceAndDropsLateReplies) {
  ConnectionTestGate gate;
  gate_ = &gate;
  openLink();
  readyWithPeer();
  relay_->sendText(request("status", RemoteCapability::statusRead));
  ASSERT_TRUE(testing::spinUntil([&] { return executions_ == 1; }));
  const int before = disconnects_;
  stopConnection();
  EXPECT_EQ(disconnects_, before + 1);
  ASSERT_TRUE(testing::spinUntil([&] { return relay_->closeCodes().size() == 1; }));
  EXPECT_EQ(relay_->closeCodes()[0], kGoingAway);
  gate.releaseOne();
  drain();
  EXPECT_TRUE(relay_->receivedTexts().empty());
  connection_.reset();
}

TEST_F(RemoteConnectionTest, HeartbeatClosesOnAnUnansweredPingAndWhenInactive) {
  openLink();
  int sleeps = watched_.sleepsStarted();
  relay_->pause();
  paused_ = true;
  advance(15s);  // the ping goes out; the paused relay cannot answer
  advance(15s);
  relay_->resume();
  paused_ = false;
  expectLinkEnds(1, sleeps + 1);  // the heartbeat slept once more before it closed
  stopConnection();

  connection_ = makeConnection();
  openLink();
  sleeps = watched_.sleepsStarted();
  active_ = false;
  advance(15s);
  expectLinkEnds(2, sleeps);
  const size_t requests = ticketRequests();
  advance(2s);
  drain();
  EXPECT_EQ(ticketRequests(), requests);
}

}  // namespace
}  // namespace tw
