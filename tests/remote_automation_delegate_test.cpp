// The delegate grant request against the test relay, as the delegate modes
// make it after a fresh sign-in: the signed request's wire form and every
// reply fault with its one code, on the stream path and on a sender's.

#include "remote/automation/remote_automation_delegate.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/runtime/crypto/ecdsa.hpp"
#include "platform/runtime/crypto/sha256.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/relay/testing_remote_configuration.hpp"
#include "tests/test_relay.hpp"

namespace tw {
namespace {

using testing::TestRelay;
using DelegateReply = TestRelay::Reply;

constexpr int64_t kDelegateNow = 1'800'000'000;
constexpr int64_t kDelegateExpiry = kDelegateNow + 600;

std::string credentialOf(uint8_t fill) { return "a1." + RemoteBytes::encode(std::vector<uint8_t>(32, fill)); }

// {"credential":…,"expiresAt":…} in the given order, padded with white space
// inside the object to `size` bytes when asked.
std::string grantReply(std::string credential, std::string expiresAt, bool expiryFirst = false, size_t size = 0) {
  std::string text = expiryFirst ? "{\"expiresAt\":" + expiresAt + ",\"credential\":\"" + credential + "\"}"
                                 : "{\"credential\":\"" + credential + "\",\"expiresAt\":" + expiresAt + "}";
  if (size > text.size()) text.insert(1, size - text.size(), ' ');
  return text;
}
std::string grantReply() { return grantReply(credentialOf(0x33), std::to_string(kDelegateExpiry)); }

std::string textOf(const platform::crypto::SecretBytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

class RemoteAutomationDelegateTest : public testing::EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    clock_.setWall(std::chrono::seconds(kDelegateNow));
    configuration_ = testing::configurationOf(5, 6, TestRelay::origin);
    relay_ = std::make_unique<TestRelay>();
    auto made = RemoteManagement::create(configuration_, relay_->clientTls(), relay_->proxy(), clock_);
    ASSERT_TRUE(made) << made.error();
    management_ = std::move(*made);
  }

  RemoteAutomationGrantContract::Request grant() const {
    const nlohmann::json body{{"deviceId", std::string(43, 'D')},
                              {"caps", nlohmann::json::array({"status.read", "display.read"})},
                              {"expiresAt", kDelegateExpiry}};
    return RemoteAutomationGrantContract::Request::init(body.get<RemoteJSON::Object>(), kDelegateNow).value();
  }

  Expected<platform::crypto::SecretBytes, RemoteError> run(
      std::string token, std::optional<RemoteAutomationDelegate::Sender> sending = std::nullopt) {
    auto result = start(RemoteAutomationDelegate::automationGrant(*management_, grant(), std::move(token),
                                                                  std::move(sending)));
    EXPECT_TRUE(testing::spinUntil([&] { return result->has_value(); }));
    if (!result->has_value()) return Unexpected{RemoteError(RemoteFailure::indeterminate)};
    return std::move(**result);
  }

  std::string path() const { return "/v1/remote/" + configuration_.identity()->id() + "/delegate"; }

  std::unique_ptr<TestRelay> relay_;
  RemoteConfiguration configuration_;
  std::unique_ptr<RemoteManagement> management_;
  const std::string token_ = testing::nativeTokenOf(0x22);
};

TEST_F(RemoteAutomationDelegateTest, SignsOnePostWithTheFreshTokenAndGivesTheCheckedReply) {
  relay_->script(path(), TestRelay::json(200, grantReply()));
  const auto granted = run(token_);
  ASSERT_TRUE(granted) << granted.error();
  EXPECT_EQ(textOf(*granted), grantReply());

  const auto requests = relay_->requests();
  ASSERT_EQ(requests.size(), 1u);
  const TestRelay::Request& sent = requests[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(std::string("https://") + sent.host + sent.path, "https://relay.example" + path());
  EXPECT_EQ(sent.headers.at("content-type"), "application/json");
  EXPECT_EQ(sent.headers.at("authorization"), "Bearer " + token_);
  EXPECT_EQ(sent.headers.at("cache-control"), "no-store");

  const auto outer = nlohmann::json::parse(sent.body);
  std::vector<std::string> keys;
  for (const auto& [key, value] : outer.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"body", "nonce", "sig", "signKey", "ts"}));
  const auto body = RemoteBytes::decode(outer.at("body").get<std::string>()).value();
  EXPECT_EQ(std::string(body.begin(), body.end()),
            R"({"caps":["display.read","status.read"],"deviceId":")" + std::string(43, 'D') +
                R"(","expiresAt":)" + std::to_string(kDelegateExpiry) + "}");
  EXPECT_TRUE(RemoteBytes::decode(outer.at("nonce").get<std::string>(), 16));
  EXPECT_EQ(outer.at("ts"), kDelegateNow);

  const std::string signKey = outer.at("signKey").get<std::string>();
  const std::string transcript = "TWK-REMOTE/1\nmanage\nhttps://relay.example\n" +
                                 RemoteBytes::encode(platform::crypto::sha256(token_)) + "\n" +
                                 configuration_.identity()->id() + "\ndelegate\n" + signKey + "\n" +
                                 std::to_string(kDelegateNow) + "\n" + outer.at("nonce").get<std::string>() + "\n" +
                                 outer.at("body").get<std::string>() + "\n";
  const auto key = platform::crypto::P256PublicKey::fromX963(RemoteBytes::decode(signKey, 65).value()).value();
  const auto sig = RemoteBytes::decode(outer.at("sig").get<std::string>(), 64).value();
  platform::crypto::EcdsaSignature raw{};
  std::copy(sig.begin(), sig.end(), raw.begin());
  const auto verified = platform::crypto::ecdsaVerify(
      key, std::span(reinterpret_cast<const uint8_t*>(transcript.data()), transcript.size()), raw);
  EXPECT_TRUE(verified && *verified);
  for (const std::string& target : relay_->connects()) EXPECT_EQ(target, std::string(TestRelay::host) + ":443");
}

TEST_F(RemoteAutomationDelegateTest, RefusesATokenNotOfThirtyTwoBytesBeforeAnyConnection) {
  for (const std::string& token : {token_ + "A", token_.substr(1), std::string(""), token_.substr(0, 42) + "="}) {
    SCOPED_TRACE(token);
    const auto granted = run(token);
    ASSERT_FALSE(granted);
    EXPECT_EQ(granted.error(), RemoteFailure::protocolError);
  }
  EXPECT_TRUE(relay_->connects().empty());
  EXPECT_TRUE(relay_->requests().empty());
}

TEST_F(RemoteAutomationDelegateTest, GivesEachReplyFaultItsOneCode) {
  const auto typed = [](int status, std::optional<std::string> type, std::string body) {
    DelegateReply reply{status, {}, std::move(body)};
    if (type) reply.headers.emplace_back("Content-Type", *type);
    return reply;
  };
  const std::string expiry = std::to_string(kDelegateExpiry);
  DelegateReply full = TestRelay::json(200, grantReply(credentialOf(0x33), expiry, false, 4'096));
  DelegateReply over = TestRelay::json(200, grantReply(credentialOf(0x33), expiry, false, 4'097));
  over.streamed = true;
  DelegateReply announced = TestRelay::json(200, grantReply());
  announced.announcedLength = 4'097;
  DelegateReply redirect = TestRelay::json(302, grantReply());
  redirect.headers.emplace_back("Location", "https://relay.example/elsewhere");
  struct Row {
    const char* name;
    DelegateReply reply;
    std::optional<RemoteFailure> expected;  // none: accepted
  };
  const Row rows[] = {
      {"a reply of 4,096 bytes", full, std::nullopt},
      {"a streamed reply of 4,097 bytes", over, RemoteFailure::limited},
      {"status 201", TestRelay::json(201, grantReply()), RemoteFailure::forbidden},
      {"a redirect", redirect, RemoteFailure::forbidden},
      {"an announced length of 4,097", announced, RemoteFailure::forbidden},
      {"upper case with a charset", typed(200, "APPLICATION/JSON; charset=utf-8", grantReply()), std::nullopt},
      {"an empty first part", typed(200, "; application/json", grantReply()), std::nullopt},
      {"a longer type", typed(200, "application/jsonx", grantReply()), RemoteFailure::forbidden},
      {"separators only", typed(200, ";;", grantReply()), RemoteFailure::forbidden},
      {"no content type", typed(200, std::nullopt, grantReply()), RemoteFailure::forbidden},
      {"an expiry written 1.7e9", TestRelay::json(200, grantReply(credentialOf(0x33), "1.8000006e9")),
       RemoteFailure::protocolError},
      {"an expiry one second off", TestRelay::json(200, grantReply(credentialOf(0x33), std::to_string(kDelegateExpiry + 1))),
       RemoteFailure::protocolError},
      {"a credential without its prefix",
       TestRelay::json(200, grantReply(credentialOf(0x33).substr(3), expiry)), RemoteFailure::protocolError},
      {"a credential of 42 characters",
       TestRelay::json(200, grantReply(credentialOf(0x33).substr(0, 45), expiry)), RemoteFailure::protocolError},
      {"a third key",
       TestRelay::json(200, R"({"credential":")" + credentialOf(0x33) + R"(","expiresAt":)" + expiry + R"(,"x":1})"),
       RemoteFailure::protocolError},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    relay_->script(path(), row.reply);
    const auto granted = run(token_);
    if (row.expected) {
      ASSERT_FALSE(granted);
      EXPECT_EQ(granted.error(), *row.expected);
    } else {
      ASSERT_TRUE(granted) << granted.error();
      EXPECT_EQ(textOf(*granted), grantReply());
    }
  }
  for (const std::string& target : relay_->connects()) EXPECT_EQ(target, std::string(TestRelay::host) + ":443");
}

TEST_F(RemoteAutomationDelegateTest, WritesTheResultTheSameWhateverTheReplysMemberOrder) {
  const std::string expiry = std::to_string(kDelegateExpiry);
  relay_->script(path(), TestRelay::json(200, grantReply(credentialOf(0x44), expiry, /*expiryFirst=*/true)));
  relay_->script(path(), TestRelay::json(200, grantReply(credentialOf(0x44), expiry)));
  const auto first = run(token_);
  const auto second = run(token_);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(textOf(*first), textOf(*second));
  EXPECT_EQ(textOf(*first), grantReply(credentialOf(0x44), expiry));
}

TEST_F(RemoteAutomationDelegateTest, ChecksTheSendersAnswerWhole) {
  const auto answering = [](std::string body, int status = 200) -> RemoteAutomationDelegate::Sender {
    return [body, status](const RemoteManagement::Prepared& prepared)
               -> QCoro::Task<Expected<RemoteRelayAnswer, RemoteError>> {
      EXPECT_EQ(prepared.request.rawHeader("Authorization").left(7), "Bearer ");
      RemoteRelayAnswer answer{{status, true, std::nullopt, "application/json"},
                               platform::crypto::SecretBytes(
                                   std::span(reinterpret_cast<const uint8_t*>(body.data()), body.size()))};
      co_return std::move(answer);
    };
  };
  const std::string expiry = std::to_string(kDelegateExpiry);
  const auto full = run(token_, answering(grantReply(credentialOf(0x33), expiry, false, 4'096)));
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(textOf(*full), grantReply());
  const std::pair<const char*, RemoteAutomationDelegate::Sender> refused[] = {
      {"4,097 bytes", answering(grantReply(credentialOf(0x33), expiry, false, 4'097))},
      {"status 201", answering(grantReply(), 201)},
  };
  for (const auto& [name, sender] : refused) {
    SCOPED_TRACE(name);
    const auto granted = run(token_, sender);
    ASSERT_FALSE(granted);
    EXPECT_EQ(granted.error(), RemoteFailure::forbidden);
  }
  EXPECT_TRUE(relay_->requests().empty()) << "the sender alone sends";
}

}  // namespace
}  // namespace tw
