// Routing links to another Mac through the real ssh client: another account
// behind a loopback sshd, and one applications folder both accounts read
// with the program the remote command runs.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "links/process_runner.hpp"
#include "platform/mac/services/tool.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"
#include "platform/runtime/processes/pipe.hpp"
#include "platform/runtime/processes/spawn.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "routing/transport/routing_ssh_client.hpp"
#include "routing/transport/testing_routing_listener.hpp"
#include "tests/first_line.hpp"
#include "tests/fixture_bundle.hpp"
#include "tests/routing_harness_program.hpp"
#include "tests/ssh_test_host.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;
using Case = RoutingTransportError::Case;

// The ssh clients this process started that are still there, zombies included.
int sshChildren() {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string pid, name, state;
    pid_t parent = 0;
    if (stat >> pid >> name >> state >> parent && parent == ::getpid() && name == "(ssh)") ++count;
  }
  return count;
}

class RoutingSSHLink : public EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    folder_ = shortTestFolder();
    host_.start();
  }
  void TearDown() override {
    if (listener_ > 0) {
      ::kill(listener_, SIGTERM);
    }
    host_.stop();
    if (listener_ > 0) ::waitpid(listener_, nullptr, 0);
    fs::remove_all(folder_);
  }

  // `program` as the installed application's executable, where the other
  // account can run it.
  std::string stage(const fs::path& program) {
    const fs::path bundle = folder_ / "Applications/Tarnwick.app";
    makeFixtureBundle(bundle, "com.vesk.Quorvane", program, "Tarnwick",
                      "<key>CFBundleExecutable</key><string>Tarnwick</string>");
    openToEveryAccount(folder_);
    return (bundle / "Contents/MacOS/Tarnwick").string();
  }

  // The staged harness serving the other Mac's routing socket as `device`.
  void listenAsOtherMac(const std::string& executable, const std::string& device) {
    auto out = platform::makePipe();
    ASSERT_TRUE(out);
    const auto pid = platform::spawnProgram(
        "/usr/sbin/runuser",
        {"-u", host_.user(), "--", "env", "HOME=" + host_.remoteHome().string(), executable, "listen", device, "ready"},
        std::nullopt, {-1, out->write.get(), -1});
    ASSERT_TRUE(pid);
    listener_ = *pid;
    out->write.reset();
    ASSERT_EQ(firstLineFrom(out->read.get()), "listening");
  }

  fs::path folder_;
  SshTestHost host_{"tw-routing.test"};
  pid_t listener_ = -1;
};

TEST_F(RoutingSSHLink, TheInstalledApplicationRefusesTheBridgeAndTheLinkClosesOnce) {
  const std::string executable = stage(buildDirectory() / "Tarnwick.app/Contents/MacOS/Tarnwick");
  auto connection = RoutingSSHClient::connect(host_.address(), executable, "studio");
  ASSERT_TRUE(connection) << describe(connection.error());
  std::vector<std::optional<RoutingTransportError>> closes;
  (*connection)->onClose = [&](std::optional<RoutingTransportError> error) { closes.push_back(error); };
  ASSERT_TRUE(spinUntil([&] { return !closes.empty(); }, 30'000));
  drain();
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_TRUE(!closes[0] || *closes[0] == RoutingTransportError(Case::closed)) << closes[0]->errorDescription();
  EXPECT_TRUE(spinUntil([] { return sshChildren() == 0; }));

  // What ended it: the remote command, run the same way, is refused.
  const auto ssh = platform::tool(RoutingSSHClient::sshExecutable);
  ASSERT_TRUE(ssh);
  const auto refused = runProcess(*ssh, RoutingSSHClient::arguments(host_.address(), executable), "", 30);
  ASSERT_TRUE(refused) << refused.error().message;
  EXPECT_EQ(refused->status, 1);
  EXPECT_EQ(refused->error, "Routing experiments are unavailable in this distribution.\n");
}

TEST_F(RoutingSSHLink, TheHarnessAnswersThroughTheBridgeOnlyAsTheExpectedMac) {
  const std::string executable = stage(routingHarness());
  listenAsOtherMac(executable, "studio");
  if (HasFatalFailure()) return;

  const auto answered = runProcess(routingHarness(), {"link", host_.address(), "studio", executable}, std::nullopt, 60);
  ASSERT_TRUE(answered) << answered.error().message;
  EXPECT_EQ(answered->status, 0) << answered->error;
  EXPECT_EQ(answered->output, "ready\n");

  const auto refused = runProcess(routingHarness(), {"link", host_.address(), "desk", executable}, std::nullopt, 60);
  ASSERT_TRUE(refused) << refused.error().message;
  EXPECT_EQ(refused->status, 1);
  EXPECT_EQ(refused->error, "입력 공유 연결의 사용자 계정이 일치하지 않습니다.\n");
}

TEST_F(RoutingSSHLink, EndingTheLinkEndsSsh) {
  const std::string executable = stage(routingHarness());
  listenAsOtherMac(executable, "studio");
  if (HasFatalFailure()) return;
  auto connection = RoutingSSHClient::connect(host_.address(), executable, "studio");
  ASSERT_TRUE(connection) << describe(connection.error());
  int messages = 0;
  std::vector<std::optional<RoutingTransportError>> closes;
  (*connection)->onMessage = [&](const RoutingWireMessage&) { ++messages; };
  (*connection)->onClose = [&](std::optional<RoutingTransportError> error) { closes.push_back(error); };
  ASSERT_TRUE(spinUntil([&] { return messages > 0; }, 30'000));
  EXPECT_EQ(sshChildren(), 1);
  (*connection)->close();
  EXPECT_TRUE(spinUntil([] { return sshChildren() == 0; }));
  drain();
  EXPECT_EQ(closes, (std::vector<std::optional<RoutingTransportError>>{std::nullopt}));
}

}  // namespace
}  // namespace tw::testing
