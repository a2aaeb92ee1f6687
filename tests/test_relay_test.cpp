#include "tests/test_relay.hpp"

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/crypto/random.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "remote/protocol/remote_actor_proof.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/protocol/remote_envelope.hpp"
#include "remote/protocol/testing_remote_identities.hpp"

namespace tw {
namespace {

using testing::TestRelay;

class TestRelayTest : public testing::EventLoopTest {
 protected:
  // A POST to `url` through the relay as proxy, by a client that trusts
  // only the relay's authority as authorityPem() gives it; the finished reply.
  std::unique_ptr<QNetworkReply> post(const std::string& url) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(QSslCertificate::fromData(QByteArray::fromStdString(relay_->authorityPem()), QSsl::Pem));
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    QNetworkRequest request{QUrl(QString::fromStdString(url))};
    request.setSslConfiguration(tls);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    std::unique_ptr<QNetworkReply> reply(manager_->post(request, QByteArrayLiteral("{}")));
    EXPECT_TRUE(testing::spinUntil([&] { return reply->isFinished(); }));
    return reply;
  }

  void SetUp() override {
    EventLoopTest::SetUp();
    relay_ = std::make_unique<TestRelay>();
    manager_ = std::make_unique<QNetworkAccessManager>();
    manager_->setProxy(relay_->proxy());
  }

  std::unique_ptr<TestRelay> relay_;
  std::unique_ptr<QNetworkAccessManager> manager_;
};

TEST_F(TestRelayTest, BothServicesAnswerUnderTheirOwnNamesAndCertificates) {
  relay_->script("/v1/relay-check", TestRelay::json(200, R"({"service":"relay"})"));
  relay_->script("/v1/account-check", TestRelay::json(200, R"({"service":"account"})"));
  const auto relayReply = post(std::string(TestRelay::origin) + "/v1/relay-check");
  const auto accountReply = post(std::string(TestRelay::accountOrigin) + "/v1/account-check");
  EXPECT_EQ(relayReply->error(), QNetworkReply::NoError) << relayReply->errorString().toStdString();
  EXPECT_EQ(accountReply->error(), QNetworkReply::NoError) << accountReply->errorString().toStdString();
  EXPECT_EQ(relayReply->readAll(), R"({"service":"relay"})");
  EXPECT_EQ(accountReply->readAll(), R"({"service":"account"})");

  const auto requests = relay_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].host, TestRelay::host);
  EXPECT_EQ(requests[0].path, "/v1/relay-check");
  EXPECT_EQ(requests[1].host, TestRelay::accountHost);
  EXPECT_EQ(requests[1].path, "/v1/account-check");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(relay_->connects(), (std::vector<std::string>{"relay.example:443", "account.example:443"}));
}

TEST_F(TestRelayTest, OtherTargetsAreRecordedAndRefused) {
  for (const char* origin : {"https://relay.test", "https://other.example", "https://relay.example:8443"}) {
    SCOPED_TRACE(origin);
    const auto reply = post(std::string(origin) + "/v1/remote/x/host-status");
    EXPECT_NE(reply->error(), QNetworkReply::NoError);
  }
  EXPECT_EQ(relay_->connects(),
            (std::vector<std::string>{"relay.test:443", "other.example:443", "relay.example:8443"}));
  EXPECT_TRUE(relay_->requests().empty());
}

// The proof the relay gives with a request is one the host accepts for that
// request alone, whatever order the pairing listed the capabilities in.
TEST(TestRelayActorProofTest, CoversTheRequestItCameWithAndNoOther) {
  const RemoteIdentity host = testing::identityOf(5, 6);
  const RemoteIdentity controller = testing::identityOf(7, 8);
  const int64_t now = 1'800'000'000;
  const std::string controllerEpoch = RemoteBytes::encode(std::vector<uint8_t>(16, 1));
  const std::string hostEpoch = RemoteBytes::encode(std::vector<uint8_t>(16, 2));
  const auto request = [&](const std::string& id) {
    const std::string payload = R"({"action":"layout","arguments":{}})";
    auto sealed = RemoteEnvelope::seal(std::span(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()),
                                       {.kind = "request", .host = host.id(),
                                        .to = testing::pinOf(host, {RemoteCapability::displayRead}),
                                        .sourceEpoch = controllerEpoch, .destinationEpoch = hostEpoch, .ref = "-",
                                        .cap = RemoteCapability::displayRead, .identity = controller, .now = now,
                                        .ttl = 30, .id = id});
    EXPECT_TRUE(sealed) << sealed.error().description();
    return std::move(*sealed);
  };
  const RemoteEnvelope sent = request(platform::crypto::newUuid(platform::crypto::LetterCase::lower));
  const std::string text = TestRelay::actorProof(sent.toJson().dump(), {"status.read", "display.write", "display.read"});
  const auto proof = RemoteActorProof::parse(text, now);
  ASSERT_TRUE(proof) << text;
  EXPECT_EQ(proof->kind, RemoteActorProof::Kind::native);
  EXPECT_EQ(proof->expiresAt, now + 30);
  EXPECT_TRUE(proof->require(sent, host.id(), now));
  const RemoteEnvelope other = request(platform::crypto::newUuid(platform::crypto::LetterCase::lower));
  EXPECT_FALSE(proof->require(other, host.id(), now));
  EXPECT_EQ(TestRelay::actorProof(R"({"from":"x"})", {"display.read"}), "");
}

}  // namespace
}  // namespace tw
