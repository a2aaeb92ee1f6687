#include <gtest/gtest.h>

#include <QByteArray>
#include <QTemporaryDir>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/files/atomic_write.hpp"
#include "platform/runtime/crypto/ed25519.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/sim/services/sim_host.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "tests/simulated_mac.hpp"
#include "tests/test_relay.hpp"
#include "update/client/personal_update_client.hpp"
#include "update/client/public_update_client.hpp"
#include "platform/runtime/tasks/testing_time_limit.hpp"

namespace tw {
namespace {

using testing::TestRelay;

constexpr char kPublicHost[] = "updates.example";
constexpr char kPersonalHost[] = "personal.example";
const std::string kSha256(64, 'c');

std::string releaseDocument() {
  const nlohmann::ordered_json document = {
      {"schema", 1},
      {"release",
       {{"version", "1.4.0"},
        {"build", 140},
        {"architecture", "arm64"},
        {"minimumSystemVersion", "14.2"},
        {"size", 5000},
        {"url", PublicUpdateRelease::origin() + "/releases/direct/" + kSha256 + "/Quorvane.zip"},
        {"sha256", kSha256},
        {"sha512", std::string(128, 'd')}}}};
  return document.dump();
}

TestRelay::Reply answer(int status, const std::string& contentType, std::string body) {
  return TestRelay::Reply{status, {{"Content-Type", contentType}}, std::move(body)};
}

// The installed clients, made in this process on a simulated Mac of their
// own: the build's release origin and a personal service URL name hosts
// that only the Mac's network settings lead to the test service.
class UpdateClientsTest : public testing::EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    ASSERT_TRUE(mac_.initialized());
    home_.emplace(mac_.home());
    service_ = std::make_unique<TestRelay>(TestRelay::Certificate::trusted,
                                           std::vector<std::string>{kPublicHost, kPersonalHost});
    ASSERT_TRUE(service_->routeMac(mac_.home()));
  }

  void sim(std::vector<std::string> words) const {
    words.insert(words.end(), {"--home", mac_.home(), "--quiet"});
    const auto result = platform::sim::runCommand(words);
    ASSERT_EQ(result.exit, 0) << result.err;
  }

  template <class T>
  T finished(QCoro::Task<T> task) {
    auto result = start(std::move(task));
    EXPECT_TRUE(testing::spinUntil([&] { return result->has_value(); }, 60'000));
    return std::move(**result);
  }

  Expected<PublicUpdateRelease, PublicUpdateCheckFailure> check(platform::CancellationToken token = {}) {
    return finished(PublicUpdateClient{}.check(token));
  }
  static PublicUpdateError publicError(const Expected<PublicUpdateRelease, PublicUpdateCheckFailure>& checked) {
    EXPECT_FALSE(checked);
    if (checked || !std::holds_alternative<PublicUpdateError>(checked.error())) return PublicUpdateError::installation;
    return std::get<PublicUpdateError>(checked.error());
  }

  PersonalUpdateClient personalClient() const {
    PersonalUpdateConfiguration configuration;
    configuration.serviceURL = QUrl(QString("https://") + kPersonalHost);
    return {configuration, identity_, PersonalUpdateVersion::of(7).value()};
  }
  Expected<PersonalUpdateReply, PersonalUpdateError> request(const std::string& operation,
                                                             platform::CancellationToken token = {}) {
    return finished(personalClient().request(operation, token));
  }
  std::string ownReply(const std::string& members) const {
    return R"({"schema":1,"deviceId":")" + identity_.deviceID() + "\"," + members + "}";
  }

  testing::SimulatedMac mac_;
  std::optional<testing::ScopedHome> home_;
  std::unique_ptr<TestRelay> service_;
  PersonalUpdateIdentity identity_ = PersonalUpdateIdentity::generate().value();
};

TEST_F(UpdateClientsTest, TheCheckAsksTheReleaseServiceThroughTheMacsRouteAndReadsTheRecord) {
  service_->script(kPublicHost, "/v1/updates", answer(200, "application/json; charset=utf-8", releaseDocument()));
  const auto checked = check();
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->build, 140);
  EXPECT_EQ(checked->sha256, kSha256);

  EXPECT_EQ(service_->connects(), std::vector<std::string>{std::string(kPublicHost) + ":443"});
  const auto requests = service_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].host, kPublicHost);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/v1/updates");
  EXPECT_EQ(requests[0].headers.at("accept"), "application/json");
  EXPECT_EQ(requests[0].headers.at("accept-encoding"), "identity");
}

TEST_F(UpdateClientsTest, TheChecksAnswersMapToTheChannelsErrors) {
  auto redirect = answer(301, "application/json", releaseDocument());
  redirect.headers.emplace_back("Location", PublicUpdateRelease::origin() + "/v2/updates");
  auto extra = nlohmann::ordered_json::parse(releaseDocument());
  extra["release"]["notes"] = "x";
  const std::pair<TestRelay::Reply, PublicUpdateError> cases[] = {
      {answer(503, "application/json", "{}"), PublicUpdateError::unavailable},
      {redirect, PublicUpdateError::network},
      {answer(500, "application/json", releaseDocument()), PublicUpdateError::network},
      {answer(200, "application/json", extra.dump()), PublicUpdateError::network},
      {answer(200, "application/json", "{"), PublicUpdateError::network},
      {answer(200, "text/plain", releaseDocument()), PublicUpdateError::response},
      {answer(200, "application/json", R"({"schema":1,"release":{}})"), PublicUpdateError::network},
  };
  size_t sent = 0;
  for (const auto& [reply, expected] : cases) {
    service_->script(kPublicHost, "/v1/updates", reply);
    EXPECT_EQ(publicError(check()), expected) << reply.status << " " << reply.body.substr(0, 40);
    EXPECT_EQ(service_->requests().size(), ++sent) << "one request, never a followed redirect";
  }
  EXPECT_EQ(errorDescription(PublicUpdateError::unavailable), "아직 게시된 업데이트가 없습니다.");
  EXPECT_EQ(errorDescription(PublicUpdateError::network), "업데이트 서버에 연결하지 못했습니다. 다시 시도해 주세요.");
}

TEST_F(UpdateClientsTest, TheChecksBodyIsLimitedTo16KiB) {
  const std::string document = releaseDocument();
  const std::string fits = document + std::string(PublicUpdateRelease::documentMaximum - document.size(), ' ');
  service_->script(kPublicHost, "/v1/updates", answer(200, "application/json", fits));
  EXPECT_TRUE(check());
  auto streamed = answer(200, "application/json", fits + " ");
  streamed.streamed = true;
  service_->script(kPublicHost, "/v1/updates", streamed);
  EXPECT_EQ(publicError(check()), PublicUpdateError::response);
}

TEST_F(UpdateClientsTest, NothingCarriesFromOneCheckToTheNext) {
  auto cookie = answer(200, "application/json", releaseDocument());
  cookie.headers.emplace_back("Set-Cookie", "session=abc; Path=/");
  service_->script(kPublicHost, "/v1/updates", cookie);
  service_->script(kPublicHost, "/v1/updates", answer(200, "application/json", releaseDocument()));
  ASSERT_TRUE(check());
  ASSERT_TRUE(check());
  const auto requests = service_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].headers.count("cookie"), 0u);
  EXPECT_EQ(service_->connects().size(), 2u) << "a new connection for each check";
}

TEST_F(UpdateClientsTest, WithoutTheTestAuthorityNothingIsSent) {
  ASSERT_NO_FATAL_FAILURE(sim({"network", "authority", "clear"}));
  service_->script(kPublicHost, "/v1/updates", answer(200, "application/json", releaseDocument()));
  EXPECT_EQ(publicError(check()), PublicUpdateError::network);
  EXPECT_TRUE(service_->requests().empty());
  service_->script(kPersonalHost, "/v1/check", answer(200, "application/json", ownReply(R"("release":null)")));
  EXPECT_EQ(request("check").error(), PersonalUpdateError::network);
  EXPECT_TRUE(service_->requests().empty());

  // Settings that cannot be read make no session at all.
  ASSERT_TRUE(platform::writeFileAtomically(platform::sim::SimHome(mac_.home()).path("network.json"),
                                            R"({"schema":1,"generation":1,"httpsProxy":{"host":"127.0.0.1","port":0}})",
                                            0600));
  EXPECT_EQ(publicError(check()), PublicUpdateError::network);
  EXPECT_EQ(request("check").error(), PersonalUpdateError::network);
  EXPECT_EQ(service_->connects().size(), 2u) << "only the two refused by TLS above";
}

TEST_F(UpdateClientsTest, AStoppedTokenStopsTheCheckAndTheRequest) {
  platform::CancellationToken stopped;
  stopped.cancel();
  const auto before = check(stopped);
  ASSERT_FALSE(before);
  EXPECT_TRUE(std::holds_alternative<UpdateTaskCancelled>(before.error()));
  EXPECT_EQ(request("check", stopped).error(), PersonalUpdateError::cancelled);
  EXPECT_TRUE(service_->connects().empty());

  auto held = answer(200, "application/json", "");
  held.hold = true;
  service_->script(kPublicHost, "/v1/updates", held);
  platform::CancellationToken later;
  auto running = start(PublicUpdateClient{}.check(later));
  ASSERT_TRUE(testing::spinUntil([&] { return service_->requests().size() == 1; }));
  later.cancel();
  ASSERT_TRUE(testing::spinUntil([&] { return running->has_value(); }));
  EXPECT_EQ(publicError(**running), PublicUpdateError::cancelled);
}

TEST_F(UpdateClientsTest, AnAnswerThatNeverComesEndsAtTheIdleOrTheWholeLimit) {
  using std::chrono::seconds;
  const std::pair<UpdateSession::Limits, const char*> cases[] = {
      {{1024, std::chrono::milliseconds(seconds(1)), std::chrono::milliseconds(seconds(30))}, "idle"},
      {{1024, std::chrono::milliseconds(seconds(30)), std::chrono::milliseconds(seconds(1))}, "whole"},
  };
  for (const auto& [limits, name] : cases) {
    auto held = answer(200, "application/json", "");
    held.hold = true;
    service_->script(kPublicHost, "/v1/updates", held);
    const UpdateSession session(limits);
    QNetworkRequest request(QUrl(QString::fromStdString(PublicUpdateRelease::origin() + "/v1/updates")));
    const auto began = std::chrono::steady_clock::now();
    const auto sent = finished(session.send(request, "GET", {}, [](const UpdateSession::Head&) { return true; }, {}));
    ASSERT_FALSE(sent) << name;
    EXPECT_EQ(sent.error().failure, UpdateSession::Failure::transport) << name;
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(testing::realTimeLimit(15'000))) << name;
  }
}

TEST_F(UpdateClientsTest, ReleasesAreSupportedByTheSimulatedMacsOwnSystemVersion) {
  const auto release = PublicUpdateRelease::fromData(releaseDocument()).value();
  const platform::sim::SimHost host(platform::sim::SimHome(mac_.home()));
  const auto supported = [&] { return release.supports(PublicUpdateRelease::runningSystemVersion(host)).value(); };
  EXPECT_EQ(PublicUpdateRelease::runningSystemVersion(host), (SystemVersion{15, 1, 0}));
  EXPECT_TRUE(supported());
  ASSERT_NO_FATAL_FAILURE(sim({"mac", "set", "os-version", "14.1.9"}));
  EXPECT_FALSE(supported());
  ASSERT_NO_FATAL_FAILURE(sim({"mac", "set", "os-version", "15.0.0"}));
  EXPECT_TRUE(supported());
  ASSERT_NO_FATAL_FAILURE(sim({"mac", "set", "os-version", "none"}));
  EXPECT_EQ(PublicUpdateRelease::runningSystemVersion(host), (SystemVersion{0, 0, 0}));
  EXPECT_FALSE(supported());
}

TEST_F(UpdateClientsTest, PersonalRequestsAreSignedPostsTheServiceCanCheck) {
  service_->script(kPersonalHost, "/v1/enroll", answer(200, "application/json", ownReply(R"("status":"pending")")));
  service_->script(kPersonalHost, "/v1/check", answer(200, "application/json", ownReply(R"("release":null)")));
  EXPECT_EQ(request("enroll").value(), PersonalUpdateReply{PersonalUpdateReply::Enrollment{"pending"}});
  EXPECT_EQ(request("check").value(), PersonalUpdateReply{PersonalUpdateReply::Release{}});

  const auto requests = service_->requests();
  ASSERT_EQ(requests.size(), 2u);
  for (size_t i = 0; i < requests.size(); ++i) {
    const auto& sent = requests[i];
    const std::string operation = i == 0 ? "enroll" : "check";
    EXPECT_EQ(sent.host, kPersonalHost);
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path, "/v1/" + operation);
    EXPECT_EQ(sent.headers.at("content-type"), "application/json");
    EXPECT_EQ(sent.headers.at("accept"), "application/json");
    EXPECT_EQ(sent.headers.at("accept-encoding"), "identity");
    const auto body = nlohmann::json::parse(sent.body);
    const std::string message =
        nlohmann::json::array({"stagewell-" + operation + "-v1", body["app"], body["platform"], body["publicKey"],
                               body["currentVersion"], body["timestamp"], body["nonce"]})
            .dump();
    const QByteArray der = QByteArray::fromBase64(QByteArray::fromStdString(body["publicKey"].get<std::string>()));
    const QByteArray signature = QByteArray::fromBase64(QByteArray::fromStdString(body["signature"].get<std::string>()));
    ASSERT_EQ(der.size(), 44);
    EXPECT_TRUE(platform::crypto::Ed25519::verify(
        std::span(reinterpret_cast<const uint8_t*>(der.constData()) + 12, 32),
        std::span(reinterpret_cast<const uint8_t*>(message.data()), message.size()),
        std::span(reinterpret_cast<const uint8_t*>(signature.constData()), static_cast<size_t>(signature.size()))));
    EXPECT_EQ(body["currentVersion"], "0.1.7");
  }
}

TEST_F(UpdateClientsTest, PersonalAnswersAreJudgedByContentTypeFirstOnEveryStatus) {
  auto htmlRedirect = answer(302, "text/html", "<a href=\"https://elsewhere.example\">moved</a>");
  htmlRedirect.headers.emplace_back("Location", "https://elsewhere.example/v1/check");
  auto jsonRedirect = answer(302, "application/json", "{}");
  jsonRedirect.headers.emplace_back("Location", "https://elsewhere.example/v1/check");
  const std::pair<TestRelay::Reply, std::optional<PersonalUpdateError>> cases[] = {
      {answer(403, "application/json", R"({"code":"DEVICE_REVOKED"})"), PersonalUpdateError::revoked},
      {answer(403, "application/json", R"({"code":"DEVICE_ACTIVATION_REQUIRED"})"), PersonalUpdateError::registration},
      {answer(409, "application/json", R"({"code":"DEVICE_APPROVAL_PENDING"})"), PersonalUpdateError::pending},
      {answer(404, "application/json", R"({"code":"RELEASE_UNAVAILABLE"})"), PersonalUpdateError::unavailable},
      {answer(500, "application/json", "{}"), PersonalUpdateError::network},
      {answer(500, "text/plain", R"({"code":"DEVICE_REVOKED"})"), PersonalUpdateError::response},
      {answer(200, "application/json", "[]"), PersonalUpdateError::response},
      {answer(200, "application/json", "{\"schema\":"), PersonalUpdateError::network},
      {htmlRedirect, PersonalUpdateError::response},
      {jsonRedirect, PersonalUpdateError::network},
      {answer(200, "text/html", ownReply(R"("release":null)")), PersonalUpdateError::response},
      {answer(200, "Application/JSON;charset=UTF-8", ownReply(R"("release":null)")), std::nullopt},
      {answer(200, "application/json", ownReply(R"("release":null)") + std::string(131'073, ' ')),
       PersonalUpdateError::response},
  };
  size_t sent = 0;
  for (const auto& [reply, expected] : cases) {
    service_->script(kPersonalHost, "/v1/check", reply);
    const auto replied = request("check");
    if (expected) {
      EXPECT_EQ(replied.error(), *expected) << reply.status << " " << reply.body.substr(0, 40);
    } else {
      EXPECT_TRUE(replied) << reply.status << " " << reply.body.substr(0, 40);
    }
    EXPECT_EQ(service_->requests().size(), ++sent) << "one request, never a followed redirect";
  }
}

}  // namespace
}  // namespace tw
