#include "remote/host/remote_host.hpp"

#include <gtest/gtest.h>

#include <coroutine>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/task_frames.hpp"
#include "platform/runtime/clock/unix_seconds.hpp"
#include "platform/runtime/crypto/random.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/protocol/testing_remote_identities.hpp"
#include "remote/store/testing_remote_ledger.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using State = RemoteConsoleScope::State;
using Received = Expected<std::optional<std::string>, RemoteError>;

RemoteCapabilitySet hostTestCapabilities() {
  const auto& all = allRemoteCapabilities();
  return {all.begin(), all.end()};
}

std::string hostTestID() { return platform::crypto::newUuid(platform::crypto::LetterCase::lower); }

std::string hostTestEpoch(uint8_t fill) { return RemoteBytes::encode(std::vector<uint8_t>(16, fill)); }

// Holds an executing command until the test lets it go. Awaited through
// `wait()`: the task's awaiting copies what it awaits, so the awaiter points
// back at the latch.
struct HostTestLatch {
  std::coroutine_handle<> waiting;
  bool open = false;

  struct Awaiter {
    HostTestLatch* latch;
    bool await_ready() const { return latch->open; }
    void await_suspend(std::coroutine_handle<> handle) { latch->waiting = handle; }
    void await_resume() const {}
  };
  Awaiter wait() { return {this}; }

  void release() {
    open = true;
    if (auto handle = std::exchange(waiting, {})) handle.resume();
  }
};

// One controller Mac built from our own envelope code.
struct HostTestController {
  RemoteIdentity identity;
  std::string epoch;
  std::string id() const { return identity.id(); }
};

// A sealed envelope and its id.
struct HostTestSent {
  std::string document;
  std::string id;
};

// A reply as its controller opens it.
struct HostTestReply {
  RemoteEnvelope envelope;
  std::string payload;
  nlohmann::json json() const { return nlohmann::json::parse(payload); }
};

class RemoteHostTest : public testing::EventLoopTest {
 protected:
  static constexpr int64_t kNow = 1'700'000'000;

  void SetUp() override {
    EventLoopTest::SetUp();
    clock_.setWall(std::chrono::seconds(kNow) + 250ms);
    makeHost(pinFor(controller_));
  }

  RemotePin pinFor(const HostTestController& controller, std::optional<int64_t> version = 1,
                   RemoteCapabilitySet caps = hostTestCapabilities()) const {
    auto pin = testing::pinOf(controller.identity, std::move(caps));
    pin.controlVersion = version;
    return pin;
  }

  void makeHost(const RemotePin& first) {
    RemoteHostFunctions functions;
    functions.scope = [this] { return console_; };
    functions.now = [this] { return platform::unixSeconds(clock_); };
    functions.authorizationDeadline = [this] { return deadline_; };
    functions.consentGeneration = [] { return std::optional<std::string>("consent-1"); };
    functions.liveAuthority = [this]() -> QCoro::Task<bool> { co_return live_; };
    functions.invalidateLeases = [this](std::optional<std::string> peer) { invalidated_.push_back(peer); };
    functions.maySend = [this](RemoteCapability) { return maySend_; };
    functions.verifiedReceipt = [this](std::string peer, RemoteCapability cap) { receipts_.emplace_back(peer, cap); };
    functions.execute = [this](RemoteCommand command,
                               RemoteExecutionContext context) -> QCoro::Task<Expected<RemoteJSON::Object, RemoteError>> {
      ++executions_;
      executed_ = context;
      if (gate_) co_await gate_->wait();
      co_return result_(command);
    };
    functions.sharedAuthority = [this](RemoteActorProof, RemoteExecutionContext, RemoteCommand)
        -> QCoro::Task<Expected<std::optional<ControlSharedGrant>, RemoteError>> {
      ++sharedAuthorityCalls_;
      co_return sharedAnswer_;
    };
    functions.sharedAuthorityCurrent = [this](ControlSharedGrant grant,
                                              RemoteExecutionContext context) -> QCoro::Task<bool> {
      askedGrant_ = grant;
      askedGrantContext_ = context;
      co_return grantCurrent_;
    };
    ledger_ = std::make_shared<RemoteOperationLedger>(folder_.ledger().string());
    host_ = RemoteHost::create(testing::identityOf(5, 6), {first, pinFor(second_)}, ledger_, std::move(functions),
                               clock_)
                .value();
    invalidated_.clear();
  }

  std::string hostID() const { return hostIdentity_.id(); }
  RemotePin hostPin() const { return testing::pinOf(hostIdentity_, hostTestCapabilities()); }

  Expected<void, RemoteError> control(const nlohmann::json& message) { return host_->control(message.dump()); }
  void ready() { ASSERT_TRUE(control({{"type", "ready"}, {"deviceId", hostID()}, {"epoch", hostEpoch_}})); }
  void announce(const HostTestController& controller) {
    ASSERT_TRUE(control({{"type", "peer"}, {"deviceId", controller.id()}, {"epoch", controller.epoch}}));
  }
  void link() {
    ready();
    announce(controller_);
    announce(second_);
    invalidated_.clear();
  }

  HostTestSent seal(const HostTestController& from, std::string_view kind, const std::string& payload, RemoteCapability cap,
            std::string ref = "-", std::string id = hostTestID(), int64_t ts = 0, int64_t ttl = 30) {
    if (ts == 0) ts = platform::unixSeconds(clock_);
    const auto pin = hostPin();
    auto envelope = RemoteEnvelope::seal(std::span(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()),
                                         {.kind = kind,
                                          .host = hostID(),
                                          .to = pin,
                                          .sourceEpoch = from.epoch,
                                          .destinationEpoch = hostEpoch_,
                                          .ref = ref,
                                          .cap = cap,
                                          .identity = from.identity,
                                          .now = ts,
                                          .ttl = ttl,
                                          .id = id});
    EXPECT_TRUE(envelope.hasValue()) << (envelope ? "" : envelope.error().description());
    return {envelope->toJson().dump(), id};
  }

  // A request of `action` under its own capability.
  HostTestSent request(const std::string& action, nlohmann::json arguments = nlohmann::json::object(),
               std::optional<std::string> operationID = std::nullopt, int64_t ts = 0, int64_t ttl = 30) {
    nlohmann::json document{{"action", action}, {"arguments", std::move(arguments)}};
    if (operationID) document["operationId"] = *operationID;
    const auto entry = RemoteCommand::schema().find(action);
    const auto cap = entry == RemoteCommand::schema().end() ? RemoteCapability::statusRead : entry->second.capability;
    return seal(controller_, "request", document.dump(), cap, "-", hostTestID(), ts, ttl);
  }

  HostTestSent receipt(const std::string& request, const std::string& secret, const std::string& payload = R"({"verified":true})",
               const HostTestController* from = nullptr, RemoteCapability cap = RemoteCapability::statusRead) {
    return seal(from ? *from : controller_, "receipt", payload, cap, request, secret);
  }

  Received receive(const HostTestSent& sent, std::optional<RemoteActorProof> proof = std::nullopt) {
    auto result = start(host_->receive(sent.document, std::move(proof)));
    EXPECT_TRUE(testing::spinUntil([&] { return result->has_value(); }));
    return result->has_value() ? std::move(**result) : Received(Unexpected{RemoteError(RemoteFailure::busy)});
  }

  bool authorizeSend(const std::string& envelope) {
    auto result = start(host_->authorizeSend(envelope));
    EXPECT_TRUE(testing::spinUntil([&] { return result->has_value(); }));
    return result->value_or(false);
  }

  HostTestReply open(const Received& received) {
    EXPECT_TRUE(received.hasValue()) << (received ? "" : received.error().description());
    if (!received || !*received) {
      ADD_FAILURE() << "no reply";
      return {};
    }
    auto envelope = RemoteEnvelope::decode(**received).value();
    auto payload = envelope.open(controller_.identity, hostPin(), platform::unixSeconds(clock_)).value();
    return {envelope, std::string(payload.begin(), payload.end())};
  }

  // The error code of an error reply.
  std::string errorOf(const Received& received) {
    const auto reply = open(received);
    EXPECT_EQ(reply.envelope.kind, "error");
    EXPECT_EQ(reply.payload, R"({"error":")" + reply.json().value("error", "") + R"(","ok":false})");
    return reply.json().value("error", "");
  }

  template <class Value>
  static RemoteFailure failureOf(const Expected<Value, RemoteError>& received) {
    EXPECT_FALSE(received.hasValue());
    return received ? RemoteFailure::indeterminate : received.error().failure().value_or(RemoteFailure::indeterminate);
  }

  // A status request answered with a result: its id and the receipt secret.
  std::pair<std::string, std::string> statusResult() {
    const auto sent = request("status");
    const auto reply = open(receive(sent));
    return {sent.id, reply.json().value("_twkReceipt", "")};
  }

  const RemoteIdentity hostIdentity_ = testing::identityOf(5, 6);
  HostTestController controller_{testing::identityOf(7, 8), hostTestEpoch(0x22)};
  HostTestController second_{testing::identityOf(9, 10), hostTestEpoch(0x33)};
  const std::string hostEpoch_ = hostTestEpoch(0x11);
  testing::LedgerFolder folder_;
  std::shared_ptr<RemoteOperationLedger> ledger_;
  std::shared_ptr<RemoteHost> host_;

  RemoteConsoleScope console_{501, "session-1", State::unlocked, "console-epoch", 100'007, false};
  int64_t deadline_ = std::numeric_limits<int64_t>::max();
  bool live_ = true;
  bool maySend_ = true;
  Expected<std::optional<ControlSharedGrant>, RemoteError> sharedAnswer_ = std::optional<ControlSharedGrant>();
  bool grantCurrent_ = true;
  int sharedAuthorityCalls_ = 0;
  std::optional<ControlSharedGrant> askedGrant_;
  std::optional<RemoteExecutionContext> askedGrantContext_;
  HostTestLatch* gate_ = nullptr;
  int executions_ = 0;
  std::optional<RemoteExecutionContext> executed_;
  std::function<Expected<RemoteJSON::Object, RemoteError>(const RemoteCommand&)> result_ = [](const RemoteCommand&) {
    return Expected<RemoteJSON::Object, RemoteError>(RemoteJSON::Object{{"x", 1}});
  };
  std::vector<std::optional<std::string>> invalidated_;
  std::vector<std::pair<std::string, RemoteCapability>> receipts_;
};

TEST_F(RemoteHostTest, RelayControlMessages) {
  const std::string other = testing::identityOf(11, 12).id();
  EXPECT_EQ(failureOf(control({{"type", "peer"}, {"deviceId", controller_.id()}, {"epoch", controller_.epoch}})),
            RemoteFailure::protocolError)
      << "peer before ready";
  EXPECT_TRUE(control({{"type", "offline"}, {"deviceId", controller_.id()}})) << "offline before ready";
  link();

  struct Row {
    nlohmann::json message;
    bool accepted;
  };
  const Row rows[] = {
      {{{"type", "ready"}, {"deviceId", other}, {"epoch", hostTestEpoch(0x44)}}, false},
      {{{"type", "ready"}, {"deviceId", hostID()}, {"epoch", RemoteBytes::encode(std::vector<uint8_t>(15, 0x44))}},
       false},
      {{{"type", "ready"}, {"deviceId", hostID()}, {"epoch", hostTestEpoch(0x44)}, {"x", "y"}}, false},
      {{{"type", "peer"}, {"deviceId", other}, {"epoch", hostTestEpoch(0x55)}}, true},
      {{{"type", "peer"}, {"deviceId", controller_.id()}, {"epoch", 7}}, false},
      {{{"type", "error"}, {"error", "replay"}}, true},
      {{{"type", "error"}, {"error", "bogus"}}, false},
      {{{"type", "error"}, {"error", "replay"}, {"deviceId", other}}, false},
      {{{"type", 42}}, false},
      {{{"deviceId", hostID()}}, false},
  };
  for (const auto& row : rows) {
    const auto result = control(row.message);
    EXPECT_EQ(result.hasValue(), row.accepted) << row.message.dump();
    if (!row.accepted && !result) {
      EXPECT_EQ(result.error(), RemoteFailure::protocolError) << row.message.dump();
    }
  }
  // None of that touched the link: no lease ended, and the epochs stand.
  EXPECT_TRUE(invalidated_.empty());
  EXPECT_EQ(open(receive(request("status"))).envelope.kind, "result");
}

TEST_F(RemoteHostTest, NothingPassesBeforeTheLinkIsReady) {
  EXPECT_EQ(failureOf(receive(request("status"))), RemoteFailure::forbidden);
  ready();
  EXPECT_EQ(failureOf(receive(request("status"))), RemoteFailure::forbidden) << "no epoch announced for the peer";
  announce(controller_);
  const auto stale = request("status");
  controller_.epoch = hostTestEpoch(0x66);  // the relay announces a new epoch for the peer
  announce(controller_);
  EXPECT_EQ(failureOf(receive(stale)), RemoteFailure::forbidden);
  EXPECT_EQ(executions_, 0);
}

TEST_F(RemoteHostTest, ResultReplyCarriesItsReceiptSecret) {
  link();
  const auto sent = request("status");
  const auto reply = open(receive(sent));
  const std::string secret = reply.json().value("_twkReceipt", "");
  EXPECT_TRUE(RemoteBytes::uuid(secret));
  EXPECT_EQ(reply.payload, R"({"_twkReceipt":")" + secret + R"(","ok":true,"value":{"x":1}})");
  EXPECT_EQ(reply.envelope.kind, "result");
  EXPECT_EQ(reply.envelope.id, RemoteEnvelope::resultID(sent.id, secret).value());
  EXPECT_EQ(reply.envelope.ref, sent.id);
  EXPECT_EQ(reply.envelope.srcEpoch, hostEpoch_);
  EXPECT_EQ(reply.envelope.dstEpoch, controller_.epoch);
  EXPECT_EQ(reply.envelope.from, hostID());
  EXPECT_EQ(reply.envelope.to, controller_.id());
  EXPECT_EQ(reply.envelope.cap, RemoteCapability::statusRead);
  EXPECT_EQ(reply.envelope.ttl, 30);

  // The context the command ran under.
  ASSERT_TRUE(executed_);
  EXPECT_EQ(executed_->peer, controller_.id());
  EXPECT_EQ(executed_->authorizationID, "1:1:" + hostEpoch_ + ":" + controller_.epoch);
  EXPECT_EQ(executed_->consentGeneration, std::optional<std::string>("consent-1"));
  EXPECT_TRUE(executed_->controlsApproved);
  EXPECT_EQ(executed_->expiresAt, kNow + 30);
}

TEST_F(RemoteHostTest, ReplyLifetimeNeverOutlivesTheRequest) {
  link();
  EXPECT_EQ(open(receive(request("status", nlohmann::json::object(), std::nullopt, kNow - 18, 30))).envelope.ttl, 12);
  EXPECT_EQ(open(receive(request("status", nlohmann::json::object(), std::nullopt, kNow + 5, 30))).envelope.ttl, 30);
}

TEST_F(RemoteHostTest, ReplaysAndAFullWindowAreRefused) {
  link();
  const auto sent = request("nonsense");
  EXPECT_EQ(errorOf(receive(sent)), "unsupported");
  EXPECT_EQ(failureOf(receive(sent)), RemoteFailure::replay) << "even after an error reply";

  // Receipts that fail after the replay record fill the window cheaply.
  for (size_t i = 1; i < RemoteHost::maximumEntries; ++i) {
    ASSERT_EQ(failureOf(receive(receipt(hostTestID(), hostTestID()))), RemoteFailure::forbidden) << i;
  }
  EXPECT_EQ(failureOf(receive(request("status"))), RemoteFailure::limited);
  clock_.advance(30s);  // every entry's lifetime has ended
  EXPECT_EQ(open(receive(request("status"))).envelope.kind, "result");
}

TEST_F(RemoteHostTest, AdmissionRefusalsAreErrorReplies) {
  makeHost(pinFor(controller_, std::nullopt));
  link();
  const auto unsupported = receive(request("nonsense"));
  ASSERT_TRUE(unsupported.hasValue());
  EXPECT_EQ(errorOf(unsupported), "unsupported");
  EXPECT_EQ(errorOf(receive(request("setLayout", {{"expected", 1}, {"positions", 2}}, hostTestID()))),
            "permissionRequired");
  EXPECT_EQ(open(receive(request("setDisplay", {{"changes", 1}, {"expected", 2}}, hostTestID()))).envelope.kind,
            "result");
  EXPECT_EQ(executions_, 1);
}

TEST_F(RemoteHostTest, OneCommandAtATime) {
  link();
  HostTestLatch latch;
  gate_ = &latch;
  auto first = start(host_->receive(request("status").document, std::nullopt));
  drain();
  ASSERT_FALSE(first->has_value());
  gate_ = nullptr;
  EXPECT_EQ(errorOf(receive(request("status"))), "busy");
  latch.release();
  ASSERT_TRUE(testing::spinUntil([&] { return first->has_value(); }));
  EXPECT_EQ(open(**first).envelope.kind, "result");
  EXPECT_EQ(executions_, 1);
  EXPECT_EQ(open(receive(request("status"))).envelope.kind, "result") << "free again";
}

TEST_F(RemoteHostTest, ALockedConsoleAdmitsOnlyWhatNeedsNoScreen) {
  console_.state = State::locked;
  link();
  struct Row {
    const char* action;
    nlohmann::json arguments;
    bool mutation;
    bool admitted;
  };
  const Row rows[] = {
      {"status", nlohmann::json::object(), false, true},
      {"releaseCapture", {{"captureId", "c"}}, false, true},
      {"setAgentMode", {{"enabled", false}}, true, true},
      {"capture", {{"displayUUID", "d"}}, false, false},
      {"click", {{"displayUUID", "d"}, {"x", 1}, {"y", 1}, {"button", "left"}, {"count", 1}}, true, false},
      {"setAgentMode", {{"enabled", true}, {"leaseSeconds", 60}}, true, false},
  };
  for (const auto& row : rows) {
    const auto reply = receive(request(row.action, row.arguments, row.mutation ? std::optional(hostTestID()) : std::nullopt));
    if (row.admitted) {
      EXPECT_EQ(open(reply).envelope.kind, "result") << row.action;
    } else {
      EXPECT_EQ(errorOf(reply), "authenticationRequired") << row.action;
    }
  }
  EXPECT_EQ(executions_, 3);
}

TEST_F(RemoteHostTest, AConsoleChangeEndsTheLink) {
  link();
  console_.sessionID = "session-2";
  EXPECT_EQ(failureOf(receive(request("status"))), RemoteFailure::sessionChanged);
  EXPECT_EQ(invalidated_, std::vector<std::optional<std::string>>{std::nullopt});
  console_.sessionID = "session-1";
  EXPECT_EQ(failureOf(receive(request("status"))), RemoteFailure::forbidden) << "the link is gone";
  EXPECT_EQ(executions_, 0);
}

TEST_F(RemoteHostTest, MutatingCommandsRunOnce) {
  link();
  const auto operation = hostTestID();
  const nlohmann::json arguments{{"change", {{"field", "sleep"}}}};
  EXPECT_EQ(open(receive(request("setPower", arguments, operation))).envelope.kind, "result");
  EXPECT_EQ(errorOf(receive(request("setPower", arguments, operation))), "operationAlreadyCompleted");
  EXPECT_EQ(errorOf(receive(request("setPower", {{"change", {{"field", "lock"}}}}, operation))), "conflict");
  EXPECT_EQ(executions_, 1);

  result_ = [](const RemoteCommand&) {
    return Expected<RemoteJSON::Object, RemoteError>(Unexpected{RemoteError(RemoteFailure::offline)});
  };
  const auto failing = hostTestID();
  EXPECT_EQ(errorOf(receive(request("setPower", arguments, failing))), "offline");
  EXPECT_EQ(errorOf(receive(request("setPower", arguments, failing))), "indeterminate");
  EXPECT_EQ(executions_, 2);
}

TEST_F(RemoteHostTest, ReadOnlyCommandsLeaveNoLedger) {
  link();
  EXPECT_EQ(open(receive(request("status"))).envelope.kind, "result");
  EXPECT_EQ(open(receive(request("displays"))).envelope.kind, "result");
  EXPECT_TRUE(std::filesystem::is_empty(folder_.root()));
}

TEST_F(RemoteHostTest, AResultTooLongBecomesLimitedButStaysCompleted) {
  link();
  // {"ok":true,"value":{"x":"…"}} is 28 bytes around the text.
  for (const size_t length : {size_t{60'416}, size_t{60'417}}) {
    result_ = [&](const RemoteCommand&) {
      return Expected<RemoteJSON::Object, RemoteError>(RemoteJSON::Object{{"x", std::string(length - 28, 'a')}});
    };
    const auto reply = receive(request("dismissNotifications", nlohmann::json::object(), hostTestID()));
    if (length == RemoteHost::maximumResultPayload) {
      EXPECT_EQ(open(reply).envelope.kind, "result");
    } else {
      EXPECT_EQ(errorOf(reply), "limited");
    }
  }
  testing::RawLedgerDatabase database(folder_.database());
  EXPECT_EQ(database.rows("SELECT state FROM operations"), (std::vector<std::vector<std::string>>{{"1"}, {"1"}}));

  // A value that cannot be written at all is limited too.
  result_ = [](const RemoteCommand&) {
    return Expected<RemoteJSON::Object, RemoteError>(RemoteJSON::Object{{"x", std::nan("")}});
  };
  EXPECT_EQ(errorOf(receive(request("status"))), "limited");
}

TEST_F(RemoteHostTest, AVerifiedReceiptEndsThePendingResult) {
  link();
  const auto [requestID, secret] = statusResult();
  EXPECT_EQ(receive(receipt(requestID, secret)).value(), std::nullopt);
  EXPECT_EQ(receipts_, (std::vector<std::pair<std::string, RemoteCapability>>{
                           {controller_.id(), RemoteCapability::statusRead}}));
  const auto again = statusResult();
  EXPECT_EQ(failureOf(receive(receipt(requestID, hostTestID()))), RemoteFailure::forbidden) << "already ended";
  EXPECT_TRUE(receive(receipt(again.first, again.second)).hasValue());
}

TEST_F(RemoteHostTest, ReceiptsThatDoNotMatchFail) {
  link();
  struct Row {
    const char* name;
    std::function<HostTestSent(const std::string& request, const std::string& secret)> make;
    RemoteFailure failure;
  };
  const Row rows[] = {
      {"not verified", [&](auto& r, auto& s) { return receipt(r, s, R"({"verified":false})"); },
       RemoteFailure::forbidden},
      {"verified as a number", [&](auto& r, auto& s) { return receipt(r, s, R"({"verified":1})"); },
       RemoteFailure::forbidden},
      {"second member", [&](auto& r, auto& s) { return receipt(r, s, R"({"verified":true,"x":1})"); },
       RemoteFailure::protocolError},
      {"wrong secret", [&](auto& r, auto&) { return receipt(r, hostTestID()); }, RemoteFailure::forbidden},
      {"another peer", [&](auto& r, auto& s) { return receipt(r, s, R"({"verified":true})", &second_); },
       RemoteFailure::forbidden},
      {"another capability",
       [&](auto& r, auto& s) { return receipt(r, s, R"({"verified":true})", nullptr, RemoteCapability::displayRead); },
       RemoteFailure::forbidden},
  };
  for (const auto& row : rows) {
    const auto [requestID, secret] = statusResult();
    EXPECT_EQ(failureOf(receive(row.make(requestID, secret))), row.failure) << row.name;
  }

  const auto [requestID, secret] = statusResult();
  host_->disconnected();
  link();
  EXPECT_EQ(failureOf(receive(receipt(requestID, secret))), RemoteFailure::forbidden) << "after a link reset";
  EXPECT_TRUE(receipts_.empty());
}

TEST_F(RemoteHostTest, ALockResultIsAcknowledgedFromTheLockedConsole) {
  link();
  result_ = [this](const RemoteCommand&) {
    console_.state = State::locked;  // what the lock does
    console_.confirmedLock = true;
    return Expected<RemoteJSON::Object, RemoteError>(RemoteJSON::Object{{"locked", true}});
  };
  const auto sent = request("lock", nlohmann::json::object(), hostTestID());
  const auto reply = open(receive(sent));
  ASSERT_EQ(reply.envelope.kind, "result");
  EXPECT_EQ(invalidated_, std::vector<std::optional<std::string>>{std::nullopt});

  const auto secret = reply.json().value("_twkReceipt", "");
  EXPECT_TRUE(receive(receipt(sent.id, secret, R"({"verified":true})", nullptr, RemoteCapability::powerLock))
                  .hasValue());
  EXPECT_EQ(failureOf(receive(request("status"))), RemoteFailure::sessionChanged);

  // An unconfirmed lock keeps no authority: the answer is dropped.
  console_ = {501, "session-1", State::unlocked, "console-epoch", 100'007, false};
  link();
  result_ = [this](const RemoteCommand&) {
    console_.state = State::locked;
    return Expected<RemoteJSON::Object, RemoteError>(RemoteJSON::Object{{"locked", true}});
  };
  EXPECT_EQ(receive(request("lock", nlohmann::json::object(), hostTestID())).value(), std::nullopt);
}

TEST_F(RemoteHostTest, EachReplyIsAuthorisedOnce) {
  link();
  const auto reply = receive(request("status"));
  ASSERT_TRUE(reply.hasValue() && *reply);
  EXPECT_TRUE(authorizeSend(**reply));
  EXPECT_FALSE(authorizeSend(**reply));
  EXPECT_FALSE(authorizeSend("not an envelope"));

  const auto late = receive(request("status"));
  clock_.advance(30s);
  EXPECT_FALSE(authorizeSend(**late)) << "its lifetime has ended";
}

TEST_F(RemoteHostTest, ScreenContentsLeaveOnlyWhileTheyMay) {
  console_.state = State::locked;
  link();
  maySend_ = false;
  const auto refused = receive(request("capture", {{"displayUUID", "d"}}));
  ASSERT_EQ(errorOf(refused), "authenticationRequired");
  EXPECT_TRUE(authorizeSend(**refused)) << "an error reply says nothing of the screen";
  const auto result = receive(request("releaseCapture", {{"captureId", "c"}}));
  ASSERT_EQ(open(result).envelope.kind, "result");
  EXPECT_FALSE(authorizeSend(**result));
}

TEST_F(RemoteHostTest, ARevokedPeerIsRefusedAndItsRepliesHeldBack) {
  link();
  const auto reply = receive(request("status"));
  host_->revoke(controller_.id());
  EXPECT_EQ(invalidated_, std::vector<std::optional<std::string>>{controller_.id()});
  EXPECT_FALSE(authorizeSend(**reply));
  EXPECT_EQ(failureOf(receive(request("status"))), RemoteFailure::forbidden);
}

TEST_F(RemoteHostTest, LeasesEndOnEveryChangeOfLinkOrPeer) {
  using Log = std::vector<std::optional<std::string>>;
  ready();
  announce(controller_);
  EXPECT_TRUE(control({{"type", "offline"}, {"deviceId", controller_.id()}}));
  EXPECT_EQ(invalidated_, (Log{std::nullopt, controller_.id(), controller_.id()}));

  link();
  live_ = true;
  result_ = [this](const RemoteCommand&) {
    live_ = false;  // this Mac's remote authority ends while the command runs
    return Expected<RemoteJSON::Object, RemoteError>(RemoteJSON::Object{});
  };
  EXPECT_EQ(receive(request("status")).value(), std::nullopt) << "nothing is sent";
  EXPECT_EQ(invalidated_, (Log{std::nullopt, std::nullopt}));

  invalidated_.clear();
  live_ = false;
  EXPECT_EQ(failureOf(receive(request("status"))), RemoteFailure::forbidden) << "on arrival";
  host_->disconnected();
  EXPECT_EQ(invalidated_, (Log{std::nullopt, std::nullopt}));
}

TEST_F(RemoteHostTest, AnswersAreDroppedOnceTheirAuthorityEnds) {
  deadline_ = kNow - 1;
  link();
  EXPECT_EQ(receive(request("status")).value(), std::nullopt);
  EXPECT_EQ(executions_, 0);

  deadline_ = std::numeric_limits<int64_t>::max();
  HostTestLatch latch;
  gate_ = &latch;
  auto running = start(host_->receive(request("status").document, std::nullopt));
  drain();
  host_->disconnected();
  latch.release();
  ASSERT_TRUE(testing::spinUntil([&] { return running->has_value(); }));
  EXPECT_EQ((*running)->value(), std::nullopt);
  EXPECT_EQ(executions_, 1);

  // A context that native work keeps after its command holds the host only
  // weakly: once the host is gone, so is the command's authority.
  link();
  ASSERT_EQ(open(receive(request("status"))).envelope.kind, "result");
  const auto kept = *executed_;
  auto before = start(kept.requireCurrent({}));
  ASSERT_TRUE(testing::spinUntil([&] { return before->has_value(); }));
  EXPECT_TRUE(before->value().hasValue());
  host_.reset();
  auto after = start(kept.requireCurrent({}));
  ASSERT_TRUE(testing::spinUntil([&] { return after->has_value(); }));
  EXPECT_EQ(after->value().error(), RemoteFailure::expired);
}

TEST_F(RemoteHostTest, AnActorProofMayOnlyNarrowThePin) {
  makeHost(pinFor(controller_, 1, {RemoteCapability::statusRead, RemoteCapability::displayRead}));
  link();
  const auto proofFor = [&](const HostTestSent& sent, RemoteCapabilitySet caps) {
    return RemoteActorProof{RemoteActorProof::Kind::native, controller_.id(), controller_.epoch, hostEpoch_, sent.id,
                            std::nullopt, std::move(caps), kNow + 20};
  };
  const auto wider = request("status");
  EXPECT_EQ(failureOf(receive(wider, proofFor(wider, {RemoteCapability::statusRead, RemoteCapability::screenView}))),
            RemoteFailure::forbidden);

  const auto narrower = request("status");
  const auto reply = open(receive(narrower, proofFor(narrower, {RemoteCapability::statusRead})));
  EXPECT_EQ(reply.envelope.ttl, 20) << "the proof's end bounds the command";
  EXPECT_EQ(sharedAuthorityCalls_, 1);
  ASSERT_TRUE(executed_);
  EXPECT_EQ(executed_->grantedCaps, RemoteCapabilitySet{RemoteCapability::statusRead});
  EXPECT_FALSE(executed_->sharedGrant);
  EXPECT_FALSE(askedGrant_) << "no grant, no question about it";
}

TEST_F(RemoteHostTest, ASharedGrantRidesWithTheCommandWhileItHolds) {
  link();
  const auto withProof = [&](const HostTestSent& sent) {
    return receive(sent, RemoteActorProof{RemoteActorProof::Kind::native, controller_.id(), controller_.epoch,
                                          hostEpoch_, sent.id, std::nullopt, hostTestCapabilities(), kNow + 30});
  };
  sharedAnswer_ = Unexpected{RemoteError(RemoteFailure::offline)};
  EXPECT_EQ(errorOf(withProof(request("status"))), "offline");
  EXPECT_EQ(executions_, 0);

  ControlSharedGrant grant;
  grant.actorID = "actor";
  grant.actions = {"status"};
  sharedAnswer_ = std::optional(grant);
  EXPECT_EQ(open(withProof(request("status"))).envelope.kind, "result");
  ASSERT_TRUE(executed_ && askedGrant_ && askedGrantContext_);
  EXPECT_EQ(executed_->sharedGrant->actorID, "actor");
  EXPECT_EQ(askedGrant_->actorID, "actor");
  // The grant is asked about with the context as it was when it was resolved.
  EXPECT_EQ(askedGrantContext_->sharedGrant->actorID, "actor");
  EXPECT_FALSE(askedGrantContext_->additionalAuthority);
  EXPECT_EQ(askedGrantContext_->authorizationID, executed_->authorizationID);
  EXPECT_NE(askedGrantContext_->resultAuthorization, executed_->resultAuthorization);

  grantCurrent_ = false;
  EXPECT_EQ(errorOf(withProof(request("status"))), "forbidden");
  EXPECT_EQ(executions_, 1);
}

// The host runs for weeks in the background agent: thousands of requests,
// answered with results and errors, their replies sent and their receipts
// taken, leave no coroutine frame behind.
TEST_F(RemoteHostTest, ThousandsOfRequestsLeaveNoTaskFrameBehind) {
  link();
  drain();
  const int64_t before = TaskFrames::live();
  // A request held in its command is counted while it waits.
  HostTestLatch latch;
  gate_ = &latch;
  const auto held = start(host_->receive(request("status").document, std::nullopt));
  drain();
  if (TaskFrames::counted()) {
    EXPECT_GT(TaskFrames::live(), before);
  }
  latch.release();
  ASSERT_TRUE(testing::spinUntil([&] { return held->has_value(); }));
  gate_ = nullptr;
  drain();
  EXPECT_EQ(TaskFrames::live(), before);

  for (int i = 0; i < 3'000; ++i) {
    // The replay window keeps each envelope for its lifetime.
    if (i % 500 == 499) clock_.advance(31s);
    const auto sent = request(i % 3 == 2 ? "nonsense" : "status");
    const auto received = receive(sent);
    ASSERT_TRUE(received.hasValue() && *received) << i;
    ASSERT_TRUE(authorizeSend(**received)) << i;
    const auto reply = open(received);
    if (reply.envelope.kind == "result") {
      ASSERT_TRUE(receive(receipt(sent.id, reply.json().value("_twkReceipt", ""))).hasValue()) << i;
    }
  }
  drain();
  EXPECT_EQ(receipts_.size(), 2'000u);
  EXPECT_EQ(TaskFrames::live(), before);
  if (!TaskFrames::counted()) GTEST_LOG_(INFO) << "this build does not count task frames";
}

TEST(RemoteHostCreation, RefusesItsOwnPinAndTwoPinsOfOnePeer) {
  const auto self = testing::identityOf(5, 6);
  const auto peer = testing::pinOf(testing::identityOf(7, 8), {RemoteCapability::statusRead});
  testing::LedgerFolder folder;
  const auto ledger = std::make_shared<RemoteOperationLedger>(folder.ledger().string());
  const auto made = [&](std::vector<RemotePin> pins) {
    return RemoteHost::create(self, pins, ledger, RemoteHostFunctions{});
  };
  EXPECT_TRUE(made({peer}).hasValue());
  EXPECT_EQ(made({peer, peer}).error(), RemoteFailure::conflict);
  EXPECT_EQ(made({testing::pinOf(self, {RemoteCapability::statusRead})}).error(), RemoteFailure::conflict);
  EXPECT_EQ(made({testing::pinOf(testing::identityOf(7, 8), {})}).error(), RemoteFailure::forbidden);
}

}  // namespace
}  // namespace tw
