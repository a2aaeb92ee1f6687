// The service sign-in against the test relay playing the account service
// "account.example", with the sign-in page shown on a simulated Mac and
// answered from outside as the person's browser would: the test fetches
// the page from the service and hands over where it was sent back to.

#include "remote_modes/remote_mac_login.hpp"

#include <gtest/gtest.h>

#include <QUrl>
#include <QUrlQuery>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json_coding.hpp"
#include "platform/runtime/crypto/sha256.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/sim/security/sim_web_authentication.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/relay/testing_remote_deployment.hpp"
#include "tests/simulated_mac.hpp"
#include "tests/test_relay.hpp"

namespace tw {
namespace {

using testing::TestRelay;
using Result = Expected<RemoteMacLogin::Session, RemoteError>;
using namespace std::chrono_literals;

std::string base64urlOf(uint8_t fill, size_t count = 32) { return RemoteBytes::encode(std::vector<uint8_t>(count, fill)); }

std::string callbackOf(const std::string& code, const std::string& state) {
  return "tarnwick://commerce/complete?code=" + code + "&state=" + state;
}

class RemoteMacLoginTest : public testing::EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    ASSERT_TRUE(mac_.initialized());
    home_.emplace(mac_.home());
    relay_ = std::make_unique<TestRelay>();
    clock_.setWall(std::chrono::seconds(1'800'000'000));
    login_ = std::make_unique<RemoteMacLogin>(relay_->clientTls(), relay_->proxy(), clock_);
  }

  int64_t now() const { return std::chrono::duration_cast<std::chrono::seconds>(clock_.wallNow()).count(); }

  void scriptCatalog(TestRelay::Reply reply = TestRelay::json(200, R"({"emailLoginAvailable":true,"plans":[]})")) {
    relay_->script("/v1/catalog", std::move(reply));
  }
  void scriptExchange(const std::string& token, int64_t expiresAt) {
    relay_->script("/v1/app/exchange", TestRelay::json(200, json::Json{{"accessToken", token}, {"expiresAt", expiresAt}}.dump()));
  }

  // The page once it is open on the Mac.
  struct Page {
    std::string id;
    std::string url;
    std::string challenge;
    std::string state;
  };
  std::optional<Page> waitForPage() {
    const platform::sim::SimHome home(mac_.home());
    std::vector<json::Json> pages;
    const bool open = testing::spinUntil([&] {
      auto listed = platform::sim::openWebAuthPages(home);
      if (listed) pages = std::move(*listed);
      return !pages.empty();
    });
    if (!open) return std::nullopt;
    Page page{pages[0].value("id", ""), pages[0].value("url", ""), {}, {}};
    const QUrlQuery query(QUrl(QString::fromStdString(page.url)));
    page.challenge = query.queryItemValue("challenge").toStdString();
    page.state = query.queryItemValue("state").toStdString();
    return page;
  }
  bool pagesOpen() const { return !platform::sim::openWebAuthPages(platform::sim::SimHome(mac_.home()))->empty(); }

  // An answer from outside, while this loop serves the page's program.
  Expected<void, std::string> answer(const std::function<Expected<void, std::string>()>& give) {
    auto asked = std::async(std::launch::async, give);
    EXPECT_TRUE(testing::spinUntil([&] { return asked.wait_for(0s) == std::future_status::ready; }));
    return asked.get();
  }
  Expected<void, std::string> complete(const Page& page, const std::string& url) {
    const platform::sim::SimHome home(mac_.home());
    return answer([&] { return platform::sim::completeSimWebAuth(home, page.id, url); });
  }
  Expected<void, std::string> close(const Page& page) {
    const platform::sim::SimHome home(mac_.home());
    return answer([&] { return platform::sim::closeSimWebAuth(home, page.id); });
  }

  // The person signs in: the browser fetches the page, which the service
  // answers with a redirect to the callback carrying `code`.
  void signInOnThePage(const Page& page, const std::string& code) {
    const std::string path = page.url.substr(std::string(TestRelay::accountOrigin).size());
    relay_->script(path, TestRelay::Reply{302, {{"Location", callbackOf(code, page.state)}}, ""});
    const auto visit = relay_->visit(page.url);
    ASSERT_EQ(visit.status, 302);
    const auto completed = complete(page, visit.location);
    ASSERT_TRUE(completed) << completed.error();
  }

  std::shared_ptr<std::optional<Result>> authorize(platform::CancellationToken cancel = {}) {
    return start(login_->authorize(std::move(cancel)));
  }
  static Result finished(const std::shared_ptr<std::optional<Result>>& result) {
    EXPECT_TRUE(testing::spinUntil([&] { return result->has_value(); }));
    if (!result->has_value()) return Unexpected{RemoteError(RemoteFailure::indeterminate)};
    return **result;
  }

  std::vector<std::string> requestedPaths() const {
    std::vector<std::string> paths;
    for (const auto& request : relay_->requests()) paths.push_back(request.path);
    return paths;
  }

  testing::SimulatedMac mac_;
  std::optional<testing::ScopedHome> home_;
  std::unique_ptr<TestRelay> relay_;  // made once the loop exists: it starts a thread of its own
  std::unique_ptr<RemoteMacLogin> login_;
  const std::string code_ = base64urlOf(0xC0);
  const std::string token_ = base64urlOf(0x7E);
};

TEST_F(RemoteMacLoginTest, TheShippedSignInGoesThroughTheMacsRouteAndKeepsTheVerifierOutOfEveryAddress) {
  // The Mac's own network settings lead to the test relay; nothing is injected.
  ASSERT_TRUE(relay_->routeMac(mac_.home()));
  RemoteMacLogin shipped;
  scriptCatalog();
  const int64_t expiresAt =
      std::chrono::duration_cast<std::chrono::seconds>(platform::Clock::system().wallNow()).count() + 300;
  scriptExchange(token_, expiresAt);
  const auto result = start(shipped.authorize());

  const auto page = waitForPage();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->url, "https://account.example/app/connect?challenge=" + page->challenge + "&state=" + page->state);
  EXPECT_EQ(page->challenge.size(), 43u);
  EXPECT_EQ(page->state.size(), 43u);
  const auto shown = mac_.sim({"web-auth", "show"});
  EXPECT_EQ(shown.exit, 0) << shown.err;
  EXPECT_NE(shown.out.find(page->url), std::string::npos) << shown.out;
  ASSERT_NO_FATAL_FAILURE(signInOnThePage(*page, code_));

  const auto session = finished(result);
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ(session->accessToken, token_);
  EXPECT_EQ(session->expiresAt, expiresAt);
  EXPECT_FALSE(pagesOpen());

  const auto requests = relay_->requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/v1/catalog");
  EXPECT_EQ(requests[1].path, page->url.substr(std::string(TestRelay::accountOrigin).size())) << "the browser's visit";
  EXPECT_EQ(requests[2].method, "POST");
  EXPECT_EQ(requests[2].path, "/v1/app/exchange");
  for (const auto& request : {requests[0], requests[2]}) {
    EXPECT_EQ(request.host, TestRelay::accountHost);
    EXPECT_EQ(request.headers.at("accept-encoding"), "identity");
    EXPECT_EQ(request.headers.count("cookie"), 0u);
  }
  EXPECT_EQ(requests[2].headers.at("content-type"), "application/json");
  const auto body = json::Json::parse(requests[2].body, nullptr, false);
  ASSERT_TRUE(body.is_object()) << requests[2].body;
  EXPECT_EQ(body.size(), 3u) << requests[2].body;
  ASSERT_TRUE(body["verifier"].is_string());
  EXPECT_EQ(body["code"], code_);
  EXPECT_EQ(body["state"], page->state);
  const std::string verifier = body["verifier"];
  EXPECT_EQ(verifier.size(), 43u);
  EXPECT_NE(verifier, page->state) << "two separate draws";
  EXPECT_EQ(RemoteBytes::encode(platform::crypto::sha256(verifier)), page->challenge);
  for (const auto& request : requests) EXPECT_EQ(request.path.find(verifier), std::string::npos) << request.path;
  for (const auto& connect : relay_->connects()) EXPECT_EQ(connect, "account.example:443");

  // Nothing of the Mac's state holds the code or the token.
  EXPECT_TRUE(mac_.filesHolding(code_).empty());
  EXPECT_TRUE(mac_.filesHolding(token_).empty());
}

TEST_F(RemoteMacLoginTest, ASecondSignInOnTheSameObjectIsBusyAndTheFirstGoesOn) {
  scriptCatalog();
  scriptExchange(token_, now() + 600);
  const auto first = authorize();
  const auto second = authorize();
  EXPECT_EQ(finished(second).error(), RemoteError(RemoteFailure::busy));
  const auto page = waitForPage();
  ASSERT_TRUE(page);
  ASSERT_TRUE(complete(*page, callbackOf(code_, page->state)));
  const auto session = finished(first);
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ(session->accessToken, token_);
  EXPECT_EQ(requestedPaths(), (std::vector<std::string>{"/v1/catalog", "/v1/app/exchange"}));
}

TEST_F(RemoteMacLoginTest, CancellingWhileThePageIsOpenEndsTheSignInAndClosesThePage) {
  scriptCatalog();
  const auto result = authorize();
  const auto page = waitForPage();
  ASSERT_TRUE(page);
  login_->cancel();
  EXPECT_EQ(finished(result).error(), RemoteError(RemoteError::Cancelled{}));
  EXPECT_FALSE(pagesOpen());
  const auto late = complete(*page, callbackOf(code_, page->state));
  ASSERT_FALSE(late) << "the browser can no longer come back to it";
  EXPECT_NE(late.error().find("no longer open"), std::string::npos) << late.error();
  drain();
  EXPECT_EQ(requestedPaths(), std::vector<std::string>{"/v1/catalog"});

  // The caller's own cancellation of its task does the same.
  scriptCatalog();
  platform::CancellationToken task;
  const auto cancelledTask = authorize(task);
  ASSERT_TRUE(waitForPage());
  task.cancel();
  EXPECT_EQ(finished(cancelledTask).error(), RemoteError(RemoteError::Cancelled{}));
  EXPECT_FALSE(pagesOpen());
}

TEST_F(RemoteMacLoginTest, ALateCancellationOrExchangeOfAnEarlierAttemptChangesNothingInTheNextOne) {
  // The first attempt's task is cancelled, and the object cancelled at
  // once, before that hop reaches the loop; a new attempt starts first.
  scriptCatalog();
  platform::CancellationToken firstTask;
  const auto first = authorize(firstTask);
  ASSERT_TRUE(waitForPage());
  firstTask.cancel();
  login_->cancel();
  scriptCatalog();
  scriptExchange(token_, now() + 600);
  const auto second = authorize();
  const auto page = waitForPage();
  ASSERT_TRUE(page);
  EXPECT_EQ(finished(first).error(), RemoteError(RemoteError::Cancelled{}));
  ASSERT_TRUE(complete(*page, callbackOf(code_, page->state)));
  const auto session = finished(second);
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ(session->accessToken, token_);

  // An exchange still running when its attempt is cancelled gives nothing
  // to the attempt after it.
  scriptCatalog();
  TestRelay::Reply unanswered;
  unanswered.hold = true;
  relay_->script("/v1/app/exchange", unanswered);
  const auto third = authorize();
  const auto held = waitForPage();
  ASSERT_TRUE(held);
  ASSERT_TRUE(complete(*held, callbackOf(code_, held->state)));
  ASSERT_TRUE(testing::spinUntil([&] { return requestedPaths().size() == 5; }));
  login_->cancel();
  EXPECT_EQ(finished(third).error(), RemoteError(RemoteError::Cancelled{}));
  scriptCatalog();
  const std::string fourthToken = base64urlOf(0x5A);
  scriptExchange(fourthToken, now() + 60);
  const auto fourth = authorize();
  const auto next = waitForPage();
  ASSERT_TRUE(next);
  ASSERT_TRUE(complete(*next, callbackOf(base64urlOf(0xC1), next->state)));
  const auto fourthSession = finished(fourth);
  ASSERT_TRUE(fourthSession) << fourthSession.error();
  EXPECT_EQ(fourthSession->accessToken, fourthToken);
}

TEST_F(RemoteMacLoginTest, EveryOtherCallbackAndEveryLateOneIsForbidden) {
  struct Row {
    std::string name;
    std::function<void(platform::ManualClock&)> before;  // what happens while the page is open
    std::function<std::optional<std::string>(const std::string& state)> callback;  // none: the page is closed
    bool accepted = false;
  };
  const std::string code = code_;
  const auto valid = [code](const std::string& state) { return callbackOf(code, state); };
  const auto nothing = [](platform::ManualClock&) {};
  const std::vector<Row> rows = {
      {"the right code with another state", nothing, [code](const std::string&) { return callbackOf(code, base64urlOf(0x01)); }},
      {"a third query item", nothing, [valid](const std::string& s) { return valid(s) + "&next=1"; }},
      {"a port", nothing,
       [code](const std::string& s) { return "tarnwick://commerce:443/complete?code=" + code + "&state=" + s; }},
      {"a fragment", nothing, [valid](const std::string& s) { return valid(s) + "#done"; }},
      {"state before code", nothing,
       [code](const std::string& s) { return "tarnwick://commerce/complete?state=" + s + "&code=" + code; }},
      {"another host", nothing,
       [code](const std::string& s) { return "tarnwick://account/complete?code=" + code + "&state=" + s; }},
      {"the path /complete/", nothing,
       [code](const std::string& s) { return "tarnwick://commerce/complete/?code=" + code + "&state=" + s; }},
      {"the person closing the page", nothing, [](const std::string&) { return std::nullopt; }},
      {"599 s of clock time later", [](platform::ManualClock& clock) { clock.advance(599s); }, valid, true},
      {"600 s of clock time later", [](platform::ManualClock& clock) { clock.advance(600s); }, valid},
      {"600 s later, the wall clock set back an hour in between",
       [](platform::ManualClock& clock) {
         clock.setWall(clock.wallNow() - 1h);
         clock.advance(600s);
       },
       valid},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    scriptCatalog();
    if (row.accepted) scriptExchange(token_, now() + 900);  // the clock moves 599 s before it is read
    const size_t before = relay_->requests().size();
    const auto result = authorize();
    const auto page = waitForPage();
    ASSERT_TRUE(page);
    row.before(clock_);
    const auto url = row.callback(page->state);
    ASSERT_TRUE(url ? complete(*page, *url) : close(*page));
    const auto ended = finished(result);
    if (row.accepted) {
      EXPECT_TRUE(ended) << ended.error();
      EXPECT_EQ(relay_->requests().size(), before + 2);
    } else {
      ASSERT_FALSE(ended);
      EXPECT_EQ(ended.error(), RemoteError(RemoteFailure::forbidden));
      EXPECT_EQ(relay_->requests().size(), before + 1) << "no exchange";
    }
    EXPECT_FALSE(pagesOpen());
  }
}

TEST_F(RemoteMacLoginTest, TheExchangeReplyMustHoldATokenOf32BytesThatExpiresWithinTenMinutes) {
  struct Row {
    std::string name;
    std::function<std::string(int64_t now)> body;
    std::optional<RemoteFailure> failure;  // none: accepted, or a decoding failure below
    bool decoding = false;
  };
  const std::string token = token_;
  const auto reply = [token](int64_t expiresAt) { return json::Json{{"accessToken", token}, {"expiresAt", expiresAt}}.dump(); };
  const std::vector<Row> rows = {
      {"expiring now", [reply](int64_t now) { return reply(now); }, RemoteFailure::expired},
      {"expiring in 601 s", [reply](int64_t now) { return reply(now + 601); }, RemoteFailure::expired},
      {"expiring in 600 s", [reply](int64_t now) { return reply(now + 600); }, std::nullopt},
      {"a third key",
       [token](int64_t now) {
         return json::Json{{"accessToken", token}, {"expiresAt", now + 60}, {"refreshToken", token}}.dump();
       },
       RemoteFailure::protocolError},
      {"expiresAt as a string",
       [token](int64_t now) { return json::Json{{"accessToken", token}, {"expiresAt", std::to_string(now + 60)}}.dump(); },
       std::nullopt, true},
      {"a token of 31 bytes",
       [](int64_t now) { return json::Json{{"accessToken", base64urlOf(0x7E, 31)}, {"expiresAt", now + 60}}.dump(); },
       RemoteFailure::protocolError},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    scriptCatalog();
    relay_->script("/v1/app/exchange", TestRelay::json(200, row.body(now())));
    const auto result = authorize();
    const auto page = waitForPage();
    ASSERT_TRUE(page);
    ASSERT_TRUE(complete(*page, callbackOf(code_, page->state)));
    const auto ended = finished(result);
    if (row.decoding) {
      ASSERT_FALSE(ended);
      EXPECT_FALSE(ended.error().failure()) << ended.error();
      EXPECT_NE(ended.error().description().find("expiresAt"), std::string::npos) << ended.error();
    } else if (row.failure) {
      ASSERT_FALSE(ended);
      EXPECT_EQ(ended.error(), RemoteError(*row.failure));
    } else {
      ASSERT_TRUE(ended) << ended.error();
      EXPECT_EQ(ended->expiresAt, now() + 600);
    }
  }
}

TEST_F(RemoteMacLoginTest, ACatalogReplyThatIsNoPlainJsonAnswerEndsTheSignInBeforeAnyPage) {
  const auto padded = [](size_t size) {
    std::string body = R"({"emailLoginAvailable":true,"pad":")";
    body += std::string(size - body.size() - 2, 'x');
    return body + "\"}";
  };
  struct Row {
    std::string name;
    TestRelay::Reply reply;
    std::optional<RemoteFailure> failure;  // none: the page opens
  };
  TestRelay::Reply streamedLimit = TestRelay::json(200, padded(16'384));
  streamedLimit.streamed = true;
  TestRelay::Reply streamedPast = TestRelay::json(200, padded(16'385));
  streamedPast.streamed = true;
  TestRelay::Reply announcedPast = TestRelay::json(200, R"({"emailLoginAvailable":true})");
  announcedPast.announcedLength = 16'385;
  const std::vector<Row> rows = {
      {"a body of 16,384 bytes", streamedLimit, std::nullopt},
      {"a body of 16,385 bytes", streamedPast, RemoteFailure::limited},
      {"a declared length of 16,385", announcedPast, RemoteFailure::offline},
      {"a redirect",
       TestRelay::Reply{302, {{"Location", "https://account.example/v1/elsewhere"}, {"Content-Type", "application/json"}},
                        R"({"emailLoginAvailable":true})"},
       RemoteFailure::offline},
      {"status 500", TestRelay::json(500, R"({"emailLoginAvailable":true})"), RemoteFailure::offline},
      {"text/html", TestRelay::Reply{200, {{"Content-Type", "text/html"}}, R"({"emailLoginAvailable":true})"},
       RemoteFailure::offline},
      {"Application/JSON", TestRelay::Reply{200, {{"Content-Type", "Application/JSON; charset=utf-8"}},
                                            R"({"emailLoginAvailable":true})"},
       std::nullopt},
      {"emailLoginAvailable false", TestRelay::json(200, R"({"emailLoginAvailable":false})"), RemoteFailure::offline},
      {"emailLoginAvailable missing", TestRelay::json(200, R"({"plans":[]})"), RemoteFailure::offline},
      {"emailLoginAvailable as 1", TestRelay::json(200, R"({"emailLoginAvailable":1})"), RemoteFailure::offline},
      {"no JSON object", TestRelay::json(200, R"([true])"), RemoteFailure::protocolError},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    scriptCatalog(row.reply);
    const auto result = authorize();
    if (!row.failure) {
      ASSERT_TRUE(waitForPage());
      login_->cancel();
      EXPECT_EQ(finished(result).error(), RemoteError(RemoteError::Cancelled{}));
      continue;
    }
    const auto ended = finished(result);
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error(), RemoteError(*row.failure));
    EXPECT_FALSE(pagesOpen());
  }
  for (const auto& path : requestedPaths()) EXPECT_EQ(path, "/v1/catalog") << "no redirect is followed";

  // A build without a deployment asks nothing at all.
  const size_t asked = relay_->requests().size();
  const ScopedRemoteDeployment none(std::nullopt);
  const auto origins = RemoteDeployment::origins();
  ASSERT_FALSE(origins);
  EXPECT_EQ(finished(authorize()).error(), origins.error());
  EXPECT_EQ(relay_->requests().size(), asked);
}

}  // namespace
}  // namespace tw
