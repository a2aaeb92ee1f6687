#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/files/atomic_write.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/sim/cli/commands.hpp"
#include "remote/relay/remote_management.hpp"
#include "remote/relay/testing_remote_configuration.hpp"
#include "tests/simulated_mac.hpp"
#include "tests/test_relay.hpp"

namespace tw {
namespace {

using testing::TestRelay;

// The shipped client, made in this process on a simulated Mac of its own
// with no deployment scope and nothing injected: the build's deployment
// names "https://relay.example", and only the Mac's network settings lead a
// request to the test relay that answers for it.
class ShippedRelayRouteTest : public testing::EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    ASSERT_TRUE(mac_.initialized());
    home_.emplace(mac_.home());
    relay_ = std::make_unique<TestRelay>();
    configuration_ = testing::configurationOf(5, 6);
    configuration_.nativeToken = testing::nativeTokenOf(0x22);
  }

  void network(std::vector<std::string> words) const {
    words.insert(words.begin(), "network");
    words.insert(words.end(), {"--home", mac_.home(), "--quiet"});
    const auto result = platform::sim::runCommand(words);
    ASSERT_EQ(result.exit, 0) << result.err;
  }
  // The Mac's proxy is `relay`, and it trusts `relay`'s authority.
  void routeThrough(const TestRelay& relay) const { ASSERT_TRUE(relay.routeMac(mac_.home())); }

  std::string path(const std::string& operation) const {
    return "/v1/remote/" + configuration_.identity()->id() + "/" + operation;
  }
  void scriptStatus(TestRelay& relay) const {
    relay.script(path("host-status"), TestRelay::json(200, R"({"generation":5,"revoked":false,"expiresAt":null})"));
  }

  // One "host-status" request of a new shipped client.
  Expected<RemoteJSON::Object, RemoteError> hostStatus() {
    auto made = RemoteManagement::create(configuration_);
    if (!made) return Unexpected{made.error()};
    std::unique_ptr<RemoteManagement> client = std::move(*made);
    auto result = start(client->request("host-status", {}));
    EXPECT_TRUE(testing::spinUntil([&] { return result->has_value(); }));
    if (!*result) return Unexpected{RemoteError(RemoteError::Cancelled{})};
    return std::move(**result);
  }

  testing::SimulatedMac mac_;
  std::optional<testing::ScopedHome> home_;
  QTemporaryDir files_;
  std::unique_ptr<TestRelay> relay_;
  RemoteConfiguration configuration_;
};

TEST_F(ShippedRelayRouteTest, TheShippedClientReachesTheRelayThroughTheMacsProxyAndAuthority) {
  ASSERT_NO_FATAL_FAILURE(routeThrough(*relay_));
  scriptStatus(*relay_);
  const auto status = hostStatus();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->at("generation"), 5);

  EXPECT_EQ(relay_->connects(), std::vector<std::string>{"relay.example:443"});
  const auto requests = relay_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].host, "relay.example");
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, path("host-status"));
  EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer " + configuration_.nativeToken);
}

TEST_F(ShippedRelayRouteTest, WithoutTheProxyOrTheAuthorityNothingReachesTheRelay) {
  scriptStatus(*relay_);
  const std::string file = files_.filePath("authority.pem").toStdString();
  ASSERT_TRUE(platform::writeFileAtomically(file, relay_->authorityPem(), 0600));

  // The authority alone: the example name does not resolve, and the
  // request never leaves this Mac.
  ASSERT_NO_FATAL_FAILURE(network({"authority", "add", file}));
  const auto unrouted = hostStatus();
  ASSERT_FALSE(unrouted);
  EXPECT_FALSE(unrouted.error().failure()) << unrouted.error();
  EXPECT_NE(unrouted.error().description().find("network: "), std::string::npos) << unrouted.error();
  EXPECT_TRUE(relay_->connects().empty());
  EXPECT_TRUE(relay_->requests().empty());

  // The proxy alone: the tunnel opens, and TLS refuses the relay's
  // certificate before any request is sent.
  ASSERT_NO_FATAL_FAILURE(network({"authority", "clear"}));
  ASSERT_NO_FATAL_FAILURE(network({"proxy", "set", "127.0.0.1:" + std::to_string(relay_->proxy().port())}));
  const auto untrusted = hostStatus();
  ASSERT_FALSE(untrusted);
  EXPECT_FALSE(untrusted.error().failure()) << untrusted.error();
  EXPECT_NE(untrusted.error().description().find("network: "), std::string::npos) << untrusted.error();
  EXPECT_EQ(relay_->connects(), std::vector<std::string>{"relay.example:443"});
  EXPECT_TRUE(relay_->requests().empty());
}

TEST_F(ShippedRelayRouteTest, EachClientTakesTheSettingsAsTheyStandWhenItIsMade) {
  TestRelay other;
  ASSERT_NO_FATAL_FAILURE(routeThrough(*relay_));
  scriptStatus(*relay_);
  scriptStatus(other);
  ASSERT_TRUE(hostStatus());

  ASSERT_NO_FATAL_FAILURE(network({"authority", "clear"}));
  ASSERT_NO_FATAL_FAILURE(routeThrough(other));
  const auto second = hostStatus();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(relay_->requests().size(), 1u);
  EXPECT_EQ(other.requests().size(), 1u);
}

TEST_F(ShippedRelayRouteTest, SettingsThatCannotBeReadMakeNoClient) {
  const std::string file = platform::sim::SimHome(mac_.home()).path("network.json");
  ASSERT_TRUE(platform::writeFileAtomically(
      file, R"({"schema":1,"generation":1,"httpsProxy":{"host":"127.0.0.1","port":0}})", 0600));
  const auto made = RemoteManagement::create(configuration_);
  ASSERT_FALSE(made);
  ASSERT_FALSE(made.error().failure());
  EXPECT_NE(made.error().description().find(file), std::string::npos) << made.error();
}

}  // namespace
}  // namespace tw
