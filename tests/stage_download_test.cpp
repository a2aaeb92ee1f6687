#include "tools/stager/stage_download.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/hexadecimal.hpp"
#include "platform/runtime/files/atomic_write.hpp"
#include "platform/runtime/crypto/base64.hpp"
#include "platform/runtime/crypto/digest_stream.hpp"
#include "platform/runtime/crypto/sha256.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "tests/simulated_mac.hpp"
#include "tests/test_relay.hpp"
#include "platform/runtime/tasks/testing_time_limit.hpp"

namespace tw {
namespace {

using testing::TestRelay;

const std::vector<std::string> kHosts = {"files.test", "h.test", "api.test", "dl1.test"};

std::span<const uint8_t> bytesOfText(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TestRelay::Reply binary(int status, std::string body) {
  return TestRelay::Reply{status, {{"Content-Type", "application/zip"}}, std::move(body)};
}
TestRelay::Reply redirectTo(const std::string& location) {
  return TestRelay::Reply{302, {{"Location", location}}, ""};
}

// The download as the stager runs it, on a simulated Mac whose proxy and
// added authority lead to the test service, with test hosts in the policy.
class StageDownloadTest : public testing::EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    ASSERT_TRUE(mac_.initialized());
    home_.emplace(mac_.home());
    service_ = std::make_unique<TestRelay>(TestRelay::Certificate::trusted, kHosts);
    ASSERT_TRUE(service_->routeMac(mac_.home()));
    body_ = std::string(3000, 'z');
    for (size_t i = 0; i < body_.size(); ++i) body_[i] = static_cast<char>('a' + i % 26);
  }

  void sim(std::vector<std::string> words) const {
    words.insert(words.end(), {"--home", mac_.home(), "--quiet"});
    const auto result = platform::sim::runCommand(words);
    ASSERT_EQ(result.exit, 0) << result.err;
  }

  static StagePolicy policy(bool isPublic) {
    StagePolicy chosen = isPublic ? StagePolicy::publicPolicy() : StagePolicy::generalPolicy();
    chosen.githubAPIOrigin = "https://api.test";
    chosen.githubDownloadHosts = {"dl1.test", "dl2.test", "dl3.test", "dl4.test"};
    chosen.headerTimeout = std::chrono::seconds(1);
    return chosen;
  }

  // The request for `body_` at `url`.
  StageDownloadRequest requestFor(const std::string& url) const {
    auto sha512 = platform::crypto::DigestStream::sha512().value();
    EXPECT_TRUE(sha512.update(bytesOfText(body_)));
    return {url, static_cast<int64_t>(body_.size()), platform::crypto::base64Encode(sha512.finish().value()),
            Hexadecimal::encode(platform::crypto::sha256(std::string_view(body_))), "", ""};
  }

  Expected<void> download(const StagePolicy& chosen, const StageDownloadRequest& request) {
    lines_.clear();
    file_ = files_.filePath("download.zip").toStdString();
    platform::UniqueFd fd(::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    EXPECT_TRUE(fd);
    const auto deadline = StageDeadline::after(platform::Clock::system(), std::chrono::seconds(300));
    auto result = start(StageDownload::run(chosen, deadline, fd.get(),
                                           [this](const std::string& line) {
                                             lines_.push_back(line);
                                             return true;
                                           },
                                           request));
    EXPECT_TRUE(testing::spinUntil([&] { return result->has_value(); }, 60'000));
    return std::move(**result);
  }
  std::string errorOf(const StagePolicy& chosen, const StageDownloadRequest& request) {
    const auto result = download(chosen, request);
    return result ? std::string() : result.error();
  }
  std::string written() const {
    std::ifstream in(file_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  size_t hundreds() const {
    size_t count = 0;
    for (const auto& line : lines_) count += nlohmann::json::parse(line)["percent"] == 100 ? 1 : 0;
    return count;
  }

  testing::SimulatedMac mac_;
  std::optional<testing::ScopedHome> home_;
  QTemporaryDir files_;
  std::unique_ptr<TestRelay> service_;
  std::string body_;
  std::string file_;
  std::vector<std::string> lines_;
};

TEST_F(StageDownloadTest, AMatchingBodyIsStreamedToTheFileWithProgressFromZeroToOneHundred) {
  service_->script("files.test", "/a.zip", binary(200, body_));
  ASSERT_TRUE(download(policy(true), requestFor("https://files.test/a.zip")));
  EXPECT_EQ(written(), body_);
  ASSERT_GE(lines_.size(), 2u);
  EXPECT_EQ(lines_.front(), "{\"percent\":0,\"state\":\"downloading\"}\n");
  EXPECT_EQ(lines_.back(), "{\"percent\":100,\"state\":\"downloading\"}\n");
  EXPECT_EQ(hundreds(), 1u);
  const auto requests = service_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].headers.at("accept"), "application/octet-stream");
  EXPECT_EQ(requests[0].headers.at("accept-encoding"), "identity");
  EXPECT_EQ(requests[0].headers.count("authorization"), 0u);
}

TEST_F(StageDownloadTest, StatusesLengthsAndDigestsFailWithTheirOwnTexts) {
  auto redirect = redirectTo("https://files.test/b.zip");
  redirect.status = 301;
  auto announced = binary(200, body_);
  announced.announcedLength = body_.size() + 1;
  auto longer = binary(200, body_ + "!");
  longer.streamed = true;
  auto noLocation = binary(302, body_);
  auto wrongSha512 = requestFor("https://files.test/a.zip");
  wrongSha512.sha512 = platform::crypto::base64Encode(std::vector<uint8_t>(64, 0));
  const auto plain = requestFor("https://files.test/a.zip");
  struct Case {
    TestRelay::Reply reply;
    bool isPublic;
    StageDownloadRequest request;
    std::string expected;
  };
  const Case cases[] = {
      {binary(206, body_), true, plain, "stage download returned HTTP 206"},
      {binary(404, body_), true, plain, "stage download returned HTTP 404"},
      {noLocation, false, plain, "stage download returned HTTP 302"},
      {redirect, true, plain, "stage download failed (network, TLS, redirect, or timeout)"},
      {announced, true, plain, "stage download size mismatch"},
      {longer, true, plain, "public SHA-256 mismatch"},
      {longer, false, plain, "stage download size mismatch"},
      {binary(200, body_), true, wrongSha512, "stage download SHA-512 mismatch"},
  };
  size_t sent = 0;
  for (const Case& c : cases) {
    service_->script("files.test", "/a.zip", c.reply);
    EXPECT_EQ(errorOf(policy(c.isPublic), c.request), c.expected) << c.reply.status << " " << c.expected;
    EXPECT_EQ(service_->requests().size(), ++sent) << c.expected;
    EXPECT_EQ(hundreds(), 0u) << "no 100 line after a failed check";
    if (c.reply.announcedLength) EXPECT_EQ(written(), "") << "nothing written before the length matched";
  }
  EXPECT_EQ(service_->connects().size(), sent) << "a new connection for each request";
}

TEST_F(StageDownloadTest, ReadingStopsOneBytePastTheSize) {
  auto endless = binary(200, std::string(4'000'000, 'e'));
  endless.streamed = true;
  service_->script("files.test", "/a.zip", endless);
  EXPECT_EQ(errorOf(policy(false), requestFor("https://files.test/a.zip")), "stage download size mismatch");
  EXPECT_EQ(written().size(), body_.size() + 1);
}

TEST_F(StageDownloadTest, NoRouteOrAnswerIsTheNetworkText) {
  const std::string network = StageDownload::networkFailed;
  auto held = binary(200, "");
  held.hold = true;
  service_->script("files.test", "/a.zip", held);
  EXPECT_EQ(errorOf(policy(true), requestFor("https://files.test/a.zip")), network) << "the header bound passed";

  ASSERT_NO_FATAL_FAILURE(sim({"network", "authority", "clear"}));
  service_->script("files.test", "/a.zip", binary(200, body_));
  EXPECT_EQ(errorOf(policy(true), requestFor("https://files.test/a.zip")), network);
  EXPECT_EQ(service_->requests().size(), 1u) << "only the held one";
}

TEST_F(StageDownloadTest, AConnectionThatNeverGetsToTLSEndsAtTheSharedConnectBound) {
  auto chosen = policy(true);
  chosen.connectTimeout = std::chrono::seconds(1);
  chosen.tlsTimeout = std::chrono::seconds(0);
  chosen.headerTimeout = std::chrono::seconds(60);
  service_->script("files.test", "/a.zip", binary(200, body_));
  service_->pause();  // the proxy answers no CONNECT meanwhile
  const auto began = std::chrono::steady_clock::now();
  const std::string error = errorOf(chosen, requestFor("https://files.test/a.zip"));
  service_->resume();
  EXPECT_EQ(error, StageDownload::networkFailed);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(testing::realTimeLimit(30'000)));
  EXPECT_TRUE(service_->requests().empty());
}

TEST_F(StageDownloadTest, TheGeneralPolicyFollowsNineRedirectsAndRefusesTheTenth) {
  for (int i = 0; i < 9; ++i) {
    service_->script("files.test", "/r" + std::to_string(i), redirectTo("https://files.test/r" + std::to_string(i + 1)));
  }
  service_->script("files.test", "/r9", binary(200, body_));
  ASSERT_TRUE(download(policy(false), requestFor("https://files.test/r0")));
  EXPECT_EQ(service_->requests().size(), 10u);

  for (int i = 0; i < 10; ++i) {
    service_->script("files.test", "/r" + std::to_string(i), redirectTo("https://files.test/r" + std::to_string(i + 1)));
  }
  EXPECT_EQ(errorOf(policy(false), requestFor("https://files.test/r0")), StageDownload::networkFailed);
  EXPECT_EQ(service_->requests().size(), 20u) << "the tenth redirect is not followed";

  service_->script("files.test", "/plain", redirectTo("http://h.test/"));
  EXPECT_EQ(errorOf(policy(false), requestFor("https://files.test/plain")), StageDownload::networkFailed);
  EXPECT_EQ(service_->requests().size(), 21u);
  for (const auto& request : service_->requests()) {
    EXPECT_EQ(request.headers.at("accept"), "application/octet-stream");
    EXPECT_EQ(request.headers.at("accept-encoding"), "identity");
  }
  EXPECT_EQ(service_->connects().size(), 21u);
}

TEST_F(StageDownloadTest, APinnedAssetCarriesTheTokenOnItsFirstRequestOnly) {
  auto request = requestFor("https://api.test/repos/o/r/releases/assets/7");
  request.githubRepository = "o/r";
  request.githubToken = "ghp_secret";
  service_->script("api.test", "/repos/o/r/releases/assets/7", redirectTo("https://dl1.test/asset?sig=1"));
  service_->script("dl1.test", "/asset?sig=1", binary(200, body_));
  ASSERT_TRUE(download(policy(false), request));
  service_->script("api.test", "/repos/o/r/releases/assets/7", redirectTo("https://h.test/asset"));
  EXPECT_EQ(errorOf(policy(false), request), StageDownload::networkFailed);

  const auto requests = service_->requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer ghp_secret");
  EXPECT_EQ(requests[1].host, "dl1.test");
  for (const char* name : {"authorization", "proxy-authorization", "cookie", "referer"}) {
    EXPECT_EQ(requests[1].headers.count(name), 0u) << name;
  }
  EXPECT_EQ(requests[2].host, "api.test") << "the refused redirect is never requested";
}

}  // namespace
}  // namespace tw
