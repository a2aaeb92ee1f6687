#include "remote/relay/remote_management.hpp"

#include <gtest/gtest.h>

#include <QNetworkProxy>
#include <QSslConfiguration>
#include <QWebSocket>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "platform/runtime/crypto/ecdsa.hpp"
#include "platform/runtime/crypto/sha256.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/relay/remote_host_enrollment.hpp"
#include "remote/relay/testing_remote_configuration.hpp"
#include "tests/test_relay.hpp"

namespace tw {
namespace {

using testing::TestRelay;
using RelayReply = TestRelay::Reply;

constexpr int64_t kRelayClientNow = 1'800'000'000;

std::string ticketOf(uint8_t fill) { return RemoteBytes::encode(std::vector<uint8_t>(32, fill)); }

std::string ticketReply(const std::string& ticket, int64_t expiresAt) {
  return nlohmann::json{{"ticket", ticket}, {"expiresAt", expiresAt}}.dump();
}

// Whether `sig` of the outer body is a signature by `signKey` of `transcript`.
bool signatureVerifies(const nlohmann::json& outer, const std::string& transcript) {
  const auto key = RemoteBytes::decode(outer.at("signKey").get<std::string>(), 65);
  const auto sig = RemoteBytes::decode(outer.at("sig").get<std::string>(), 64);
  if (!key || !sig) return false;
  const auto publicKey = platform::crypto::P256PublicKey::fromX963(*key);
  if (!publicKey) return false;
  platform::crypto::EcdsaSignature raw{};
  std::copy(sig->begin(), sig->end(), raw.begin());
  const auto verified = platform::crypto::ecdsaVerify(
      *publicKey, std::span(reinterpret_cast<const uint8_t*>(transcript.data()), transcript.size()), raw);
  return verified && *verified;
}

std::vector<std::string> keysOf(const nlohmann::json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

class RelayClientTest : public testing::EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    clock_.setWall(std::chrono::seconds(kRelayClientNow));
    configuration_ = testing::configurationOf(5, 6, TestRelay::origin);
    configuration_.nativeToken = testing::nativeTokenOf(0x22);
    relay_ = std::make_unique<TestRelay>();
  }

  std::unique_ptr<RemoteManagement> client(const RemoteConfiguration& configuration) {
    auto made = RemoteManagement::create(configuration, relay_->clientTls(), relay_->proxy(), clock_);
    EXPECT_TRUE(made) << made.error();
    return made ? std::move(*made) : nullptr;
  }
  std::unique_ptr<RemoteManagement> client() { return client(configuration_); }

  template <class T>
  T run(QCoro::Task<T> task) {
    auto result = start(std::move(task));
    EXPECT_TRUE(testing::spinUntil([&] { return result->has_value(); }));
    return std::move(**result);
  }

  std::string path(const std::string& operation) const {
    return "/v1/remote/" + configuration_.identity()->id() + "/" + operation;
  }

  std::unique_ptr<TestRelay> relay_;
  RemoteConfiguration configuration_;
};

TEST_F(RelayClientTest, UnknownPathIsRefusedBeforeAnyConnection) {
  const auto reply = run(client()->request("status", {}));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), RemoteFailure::protocolError);
  EXPECT_TRUE(relay_->connects().empty());
}

// The ticket request's wire form, its signature, and the socket it opens.
TEST_F(RelayClientTest, OpenSocketSignsTheTicketRequestAndOffersTheTicket) {
  const std::string ticket = ticketOf(0x33);
  relay_->script(path("ticket"), TestRelay::json(200, ticketReply(ticket, kRelayClientNow + 35)));
  auto management = client();
  auto opened = run(management->openSocket());
  ASSERT_TRUE(opened) << opened.error();
  std::unique_ptr<QWebSocket> socket = std::move(*opened);
  EXPECT_EQ(socket->requestUrl().toString().toStdString(), std::string("wss://") + TestRelay::host + path("socket"));
  EXPECT_EQ(socket->maxAllowedIncomingMessageSize(), 98'304u);

  const auto requests = relay_->requests();
  ASSERT_EQ(requests.size(), 1u);
  const TestRelay::Request& sent = requests[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.path, path("ticket"));
  EXPECT_EQ(sent.headers.at("content-type"), "application/json");
  EXPECT_EQ(sent.headers.at("authorization"), "Bearer " + configuration_.nativeToken);
  EXPECT_EQ(sent.headers.at("cache-control"), "no-store");
  EXPECT_EQ(sent.headers.at("accept-encoding"), "identity");
  EXPECT_FALSE(sent.headers.contains("cookie"));

  const auto outer = nlohmann::json::parse(sent.body);
  EXPECT_EQ(keysOf(outer), (std::vector<std::string>{"body", "nonce", "sig", "signKey", "ts"}));
  EXPECT_EQ(outer.at("body"), "eyJhY3Rvck1ldGFkYXRhIjoxfQ");
  EXPECT_EQ(outer.at("ts"), kRelayClientNow);
  EXPECT_EQ(outer.at("nonce").get<std::string>().size(), 22u);
  EXPECT_EQ(outer.at("sig").get<std::string>().size(), 86u);
  // The token's digest is of its text as sent, not of the bytes it encodes.
  const std::string id = configuration_.identity()->id();
  const auto transcript = RemoteBytes::transcript(
      {"TWK-REMOTE/1", "manage", TestRelay::origin, RemoteBytes::encode(platform::crypto::sha256(configuration_.nativeToken)),
       id, "ticket", outer.at("signKey").get<std::string>(), std::to_string(kRelayClientNow), outer.at("nonce").get<std::string>(),
       outer.at("body").get<std::string>()});
  ASSERT_TRUE(transcript);
  EXPECT_TRUE(signatureVerifies(outer, *transcript));

  ASSERT_TRUE(testing::spinUntil([&] { return socket->state() == QAbstractSocket::ConnectedState; }));
  const auto handshakes = relay_->handshakes();
  ASSERT_EQ(handshakes.size(), 1u);
  EXPECT_EQ(handshakes[0].path, path("socket"));
  EXPECT_EQ(handshakes[0].subprotocols, "twk-remote-v1, t." + ticket);
  for (const std::string& target : relay_->connects()) EXPECT_EQ(target, std::string(TestRelay::host) + ":443");
}

struct ReplyCase {
  const char* name;
  RelayReply reply;
  std::optional<RemoteError> expected;  // none: accepted
};

std::string paddedObject(size_t size) {
  const std::string frame = R"({"pad":""})";
  return R"({"pad":")" + std::string(size - frame.size(), 'x') + R"("})";
}

TEST_F(RelayClientTest, RepliesAreCheckedBeforeTheirStatus) {
  const std::string big = paddedObject(16'384);
  RelayReply redirect = TestRelay::json(302, R"({"error":"x"})");
  redirect.headers.emplace_back("Location", "https://elsewhere.example/");
  RelayReply redirectOther = redirect;
  redirectOther.body = R"({"error":"x","more":1})";
  auto typed = [](int status, std::optional<std::string> type, std::string body) {
    RelayReply reply{status, {}, std::move(body)};
    if (type) reply.headers.emplace_back("Content-Type", *type);
    return reply;
  };
  RelayReply streamedFull = TestRelay::json(200, big);
  streamedFull.streamed = true;
  RelayReply streamedOver = TestRelay::json(200, big + " ");
  streamedOver.streamed = true;
  RelayReply announcedOver = TestRelay::json(200, big + " ");

  const std::vector<ReplyCase> cases{
      {"redirect with an error object", redirect, RemoteFailure::forbidden},
      {"redirect with another body", redirectOther, RemoteFailure::protocolError},
      {"upper-case type with charset", typed(200, "APPLICATION/JSON; charset=utf-8", "{}"), std::nullopt},
      {"text/json", typed(200, "text/json", "{}"), RemoteFailure::protocolError},
      {"no content type", typed(200, std::nullopt, "{}"), RemoteFailure::protocolError},
      {"error answer of text/json", typed(404, "text/json", R"({"error":"notFound"})"), RemoteFailure::protocolError},
      {"error answer without type", typed(503, std::nullopt, R"({"error":"x"})"), RemoteFailure::protocolError},
      {"streamed body at the limit", streamedFull, std::nullopt},
      {"streamed body past the limit", streamedOver, RemoteFailure::limited},
      {"announced length past the limit", announcedOver, RemoteFailure::protocolError},
  };
  auto management = client();
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    relay_->script(path("host-status"), c.reply);
    const auto reply = run(management->request("host-status", {}));
    if (c.expected) {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error(), *c.expected);
    } else {
      EXPECT_TRUE(reply) << reply.error();
    }
  }
  for (const std::string& target : relay_->connects()) EXPECT_EQ(target, std::string(TestRelay::host) + ":443");
  EXPECT_EQ(relay_->requests().size(), cases.size());
}

TEST_F(RelayClientTest, TicketRepliesOfTheWrongShapeOrLifetimeAreRefused) {
  const std::string ticket = ticketOf(0x44);
  const std::vector<std::pair<std::string, bool>> cases{
      {R"({"ticket":")" + ticket + R"(","expiresAt":)" + std::to_string(kRelayClientNow + 30) + R"(,"x":1})", false},
      {R"({"ticket":")" + ticket + R"(","expiresAt":")" + std::to_string(kRelayClientNow + 30) + R"("})", false},
      {ticketReply(ticket, kRelayClientNow), false},
      {ticketReply(ticket, kRelayClientNow + 36), false},
      {ticketReply(ticket.substr(1), kRelayClientNow + 30), false},
      {ticketReply(ticket, kRelayClientNow + 35), true},
  };
  auto management = client();
  for (const auto& [body, accepted] : cases) {
    SCOPED_TRACE(body);
    relay_->script(path("ticket"), TestRelay::json(200, body));
    auto opened = run(management->openSocket());
    EXPECT_EQ(bool(opened), accepted);
    if (!opened) {
      EXPECT_EQ(opened.error(), RemoteFailure::protocolError);
    }
  }
}

TEST_F(RelayClientTest, RefusedTicketShapeIsAskedOnceMoreWithoutBody) {
  const RelayReply refused = TestRelay::json(400, R"({"error":"invalidRequest"})");
  const std::vector<std::pair<RelayReply, bool>> cases{
      {TestRelay::json(200, ticketReply(ticketOf(0x55), kRelayClientNow + 20)), true},
      {refused, false},
  };
  auto management = client();
  for (const auto& [second, accepted] : cases) {
    const size_t before = relay_->requests().size();
    relay_->script(path("ticket"), refused);
    relay_->script(path("ticket"), second);
    auto opened = run(management->openSocket());
    EXPECT_EQ(bool(opened), accepted);
    if (!opened) {
      EXPECT_EQ(opened.error(), RemoteManagementError::unsupportedShape);
    }
    const auto requests = relay_->requests();
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_EQ(nlohmann::json::parse(requests[before + 1].body).at("body"), "e30");
  }
}

TEST_F(RelayClientTest, TicketUsesTheLiveHostCredentialAndNeverFallsBack) {
  RemoteConfiguration expired = configuration_;
  expired.hostCredential = testing::hostCredentialOf(3, kRelayClientNow);
  const auto refused = run(client(expired)->openSocket());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), RemoteFailure::expired);
  EXPECT_TRUE(relay_->connects().empty());

  RemoteConfiguration live = configuration_;
  live.hostCredential = testing::hostCredentialOf(3, kRelayClientNow + 100);
  relay_->script(path("ticket"), TestRelay::json(200, ticketReply(ticketOf(0x66), kRelayClientNow + 10)));
  ASSERT_TRUE(run(client(live)->openSocket()));
  ASSERT_EQ(relay_->requests().size(), 1u);
  EXPECT_EQ(relay_->requests()[0].headers.at("authorization"), "Bearer " + live.hostCredential->secret);
}

TEST_F(RelayClientTest, MalformedNativeTokensSendNothing) {
  const std::vector<std::pair<std::string, RemoteFailure>> cases{
      {"", RemoteFailure::authenticationRequired},
      {std::string(42, 'A'), RemoteFailure::protocolError},
      {RemoteBytes::encode(std::vector<uint8_t>(31, 0x22)), RemoteFailure::protocolError},
      {testing::nativeTokenOf(0x22) + "A", RemoteFailure::protocolError},
  };
  for (const auto& [token, failure] : cases) {
    SCOPED_TRACE(token);
    RemoteConfiguration c = configuration_;
    c.nativeToken = token;
    const auto reply = run(client(c)->request("ticket", {}));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), failure);
  }
  EXPECT_TRUE(relay_->connects().empty());
}

TEST_F(RelayClientTest, HostDisableIsSignedWithoutBearerToken) {
  auto management = client();
  const auto refused = run(management->disableHost(0));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), RemoteFailure::protocolError);
  EXPECT_TRUE(relay_->connects().empty());

  relay_->script(path("host-disable"), TestRelay::json(200, R"({"ok":true})"));
  const auto disabled = run(management->disableHost(6));
  ASSERT_TRUE(disabled) << disabled.error();
  const auto requests = relay_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, path("host-disable"));
  EXPECT_FALSE(requests[0].headers.contains("authorization"));
  EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
  EXPECT_EQ(requests[0].headers.at("cache-control"), "no-store");
  const auto outer = nlohmann::json::parse(requests[0].body);
  EXPECT_EQ(keysOf(outer), (std::vector<std::string>{"generation", "nonce", "sig", "signKey", "ts"}));
  EXPECT_EQ(outer.at("generation"), 6);
  const auto transcript = RemoteBytes::transcript({"TWK-REMOTE/1", "host-disable", TestRelay::origin,
                                                   configuration_.identity()->id(), "6", std::to_string(kRelayClientNow),
                                                   outer.at("nonce").get<std::string>()});
  ASSERT_TRUE(transcript);
  EXPECT_TRUE(signatureVerifies(outer, *transcript));

  relay_->script(path("host-disable"), TestRelay::json(200, R"({"ok":1})"));
  const auto unacknowledged = run(management->disableHost(6));
  ASSERT_FALSE(unacknowledged);
  EXPECT_EQ(unacknowledged.error(), RemoteFailure::protocolError);
}

TEST_F(RelayClientTest, RequestEndsAtItsDeadlineOnTheClock) {
  RelayReply held = TestRelay::json(200, "{}");
  held.hold = true;
  relay_->script(path("host-status"), held);
  auto management = client();
  auto result = start(management->request("host-status", {}));
  ASSERT_TRUE(testing::spinUntil([&] { return relay_->requests().size() == 1; }));
  EXPECT_FALSE(result->has_value());
  clock_.advance(RemoteManagement::requestTimeout);
  ASSERT_TRUE(testing::spinUntil([&] { return result->has_value(); }));
  ASSERT_FALSE(**result);
  EXPECT_EQ((*result)->error(), RemoteError(RemoteError::Platform{"network: timed out"}));
}

TEST_F(RelayClientTest, CertificateOfAnotherAuthorityIsATransportFailure) {
  relay_ = std::make_unique<TestRelay>(TestRelay::Certificate::foreign);
  const auto reply = run(client()->request("host-status", {}));
  ASSERT_FALSE(reply);
  EXPECT_FALSE(reply.error().failure()) << reply.error();
  EXPECT_EQ(relay_->connects().size(), 1u);
  EXPECT_TRUE(relay_->requests().empty());
}

// What enrolment and room retirement put on the wire through the real client.
TEST_F(RelayClientTest, EnrolmentAndRoomRetirementSendTheirPathsAndBodies) {
  const std::string status = R"({"generation":5,"revoked":false,"expiresAt":null})";
  relay_->script(path("host-status"), TestRelay::json(200, status));
  relay_->script(path("host-enroll"),
                 TestRelay::json(200, nlohmann::json{{"credential", testing::hostSecretOf(0x77)},
                                                     {"generation", 6},
                                                     {"expiresAt", kRelayClientNow + 86'400}}
                                          .dump()));
  relay_->script(path("host-status"), TestRelay::json(200, status));
  relay_->script(path("revoke"), TestRelay::json(200, R"({"ok":true})"));

  auto management = client();
  const RemoteHostEnrollment::Request request = [&management](std::string operation, RemoteJSON::Object body) {
    return management->request(operation, std::move(body));
  };
  std::vector<RemoteConfiguration> saved;
  const RemoteHostEnrollment::Save save = [&saved](RemoteConfiguration record) -> QCoro::Task<Expected<void, RemoteError>> {
    saved.push_back(std::move(record));
    co_return Expected<void, RemoteError>();
  };
  const RemoteHostEnrollment::Now now = []() -> QCoro::Task<int64_t> { co_return kRelayClientNow; };

  const auto enrolled = run(RemoteHostEnrollment::perform(configuration_, request, save, now));
  ASSERT_TRUE(enrolled) << enrolled.error();
  EXPECT_EQ(enrolled->hostCredential->secret, testing::hostSecretOf(0x77));
  EXPECT_EQ(saved.size(), 2u);
  const std::string host = configuration_.identity()->id();
  const auto room = run(RemoteHostEnrollment::retireRoom(host, request));
  ASSERT_TRUE(room) << room.error();
  EXPECT_EQ(*room, RemoteHostEnrollment::RoomState::revoked);

  const auto requests = relay_->requests();
  const std::vector<std::pair<std::string, std::string>> expected{
      {"host-status", "{}"},
      {"host-enroll", R"({"expectedGeneration":5})"},
      {"host-status", "{}"},
      {"revoke", R"({"deviceId":")" + host + R"("})"},
  };
  ASSERT_EQ(requests.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(requests[i].path, path(expected[i].first));
    EXPECT_EQ(requests[i].headers.at("authorization"), "Bearer " + configuration_.nativeToken);
    const auto body = RemoteBytes::decode(nlohmann::json::parse(requests[i].body).at("body").get<std::string>());
    ASSERT_TRUE(body);
    EXPECT_EQ(std::string(body->begin(), body->end()), expected[i].second);
  }
}

}  // namespace
}  // namespace tw
