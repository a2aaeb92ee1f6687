#include "routing/transport/routing_ssh_client.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/files/testing_files.hpp"
#include "platform/runtime/processes/testing_wait_for_exit.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "routing/transport/testing_routing_listener.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using Case = RoutingTransportError::Case;

// Links whose "ssh" is a script of the test: it notes its pid in a file of
// the test's folder, then does what the test asks.
class RoutingSSHClientTest : public testing::EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    folder_ = testing::shortTestFolder();
  }
  void TearDown() override {
    drain();
    fs::remove_all(folder_);
  }

  std::string fakeSSH(const std::string& then) {
    const fs::path script = folder_ / "ssh";
    std::ofstream(script) << "#!/bin/sh\necho $$ > '" << started().string() << "'\n" << then << "\n";
    fs::permissions(script, fs::perms(0755));
    return script.string();
  }
  fs::path started() const { return folder_ / "started"; }

  // The pid the script noted, once it has.
  pid_t startedPid() {
    EXPECT_TRUE(testing::spinUntil([&] { return testing::fileContents(started()).find('\n') != std::string::npos; }));
    return pid_t(std::atoi(testing::fileContents(started()).c_str()));
  }

  Expected<std::shared_ptr<RoutingConnection>, RoutingSSHFailure> connect(const std::string& address,
                                                                         const std::string& executable,
                                                                         const std::string& then = "exec sleep 600") {
    auto connection = RoutingSSHClient::connect(address, executable, "studio", fakeSSH(then), clock_);
    if (connection) {
      (*connection)->onClose = [this](std::optional<RoutingTransportError> error) { closes_.push_back(error); };
    }
    return connection;
  }

  fs::path folder_;
  std::vector<std::optional<RoutingTransportError>> closes_;
};

TEST_F(RoutingSSHClientTest, UnusableAddressesAndExecutablesStartNothing) {
  struct Refused {
    std::string address;
    std::string executable;
  };
  const std::string app = RoutingSSHClient::defaultAppExecutable;
  const std::vector<Refused> cases = {
      {"a b", app},    {"a\tb", app}, {"a\nb", app}, {"\r", app},         {"\u0001x", app},
      {"", app},       {"a\u00a0b", app},            {"a\u2028b", app},   {std::string(513, 'a'), app},
      {"mac", "rel/x"}, {"mac", "/a\nb"},            {"mac", std::string("/a\0b", 4)},
  };
  for (const auto& refused : cases) {
    const auto connection = connect(refused.address, refused.executable);
    ASSERT_FALSE(connection) << refused.address << " " << refused.executable;
    EXPECT_EQ(std::get<RoutingTransportError>(connection.error()), RoutingTransportError(Case::invalidMessage));
  }
  EXPECT_FALSE(fs::exists(started()));

  for (const std::string& address : {std::string("\u007f"), std::string("é"), std::string(512, 'a')}) {
    EXPECT_TRUE(RoutingSSHClient::checkAddress(address)) << address;
  }
  // The script does count its starts.
  auto connection = connect("é", app);
  ASSERT_TRUE(connection);
  EXPECT_GT(startedPid(), 0);
  (*connection)->close();
}

TEST_F(RoutingSSHClientTest, TheArgumentsAreFixedAndTheAddressFollowsTheSeparator) {
  EXPECT_EQ(RoutingSSHClient::arguments("-host", "/App/it's/x"),
            (std::vector<std::string>{"-T", "-oBatchMode=yes", "-oStrictHostKeyChecking=yes", "-oConnectTimeout=5",
                                      "-oServerAliveInterval=2", "-oServerAliveCountMax=3", "--", "-host",
                                      "'/App/it'\\''s/x' --routing-bridge"}));
}

TEST_F(RoutingSSHClientTest, EndingTheLinkEndsTheChild) {
  auto connection = connect("mac", "/App/x");
  ASSERT_TRUE(connection);
  const pid_t pid = startedPid();
  (*connection)->close();
  EXPECT_TRUE(testing::waitForExit(pid));
  // Reaped, so the pid names no zombie.
  EXPECT_TRUE(testing::spinUntil([&] { return !fs::exists("/proc/" + std::to_string(pid)); }));
  drain();
  EXPECT_EQ(closes_, (std::vector<std::optional<RoutingTransportError>>{std::nullopt}));
}

TEST_F(RoutingSSHClientTest, TheChildEndingClosesTheLinkOnce) {
  auto connection = connect("mac", "/App/x", "exit 0");
  ASSERT_TRUE(connection);
  ASSERT_TRUE(testing::spinUntil([&] { return !closes_.empty(); }));
  drain();
  ASSERT_EQ(closes_.size(), 1u);
  EXPECT_TRUE(!closes_[0] || *closes_[0] == RoutingTransportError(Case::closed));
  EXPECT_TRUE((*connection)->isClosed());
}

TEST_F(RoutingSSHClientTest, AMissingProgramIsTheLaunchError) {
  const auto connection = RoutingSSHClient::connect("mac", "/App/x", "studio", (folder_ / "none").string(), clock_);
  ASSERT_FALSE(connection);
  EXPECT_TRUE(std::holds_alternative<QuorvaneError>(connection.error()));
}

}  // namespace
}  // namespace tw
