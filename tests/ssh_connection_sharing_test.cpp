// Two commands to another Mac over one shared SSH master connection, through
// a real sshd on the loopback address. The other Mac is a second account on
// this machine, as every simulated Mac is.

#include <gtest/gtest.h>

#include <filesystem>

#include "links/process_runner.hpp"
#include "links/ssh_connections.hpp"
#include "platform/mac/services/tool.hpp"
#include "platform/runtime/processes/testing_wait_for_exit.hpp"
#include "tests/ssh_test_host.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;

class SshConnectionSharing : public ::testing::Test {
 protected:
  void SetUp() override { host_.start(); }

  void TearDown() override {
    connections_.close();
    host_.stop();
  }

  SshTestHost host_{"mac-b.sim"};
  SSHConnections connections_;
};

TEST_F(SshConnectionSharing, TwoCommandsShareOneMasterConnection) {
  const auto tool = platform::tool("/usr/bin/ssh");
  ASSERT_TRUE(tool) << tool.error();
  const std::string ssh = *tool;
  const std::string address = host_.address();
  const std::string command = "echo \"$SSH_CONNECTION|$HOME\"";

  std::vector<std::string> outputs;
  std::string folder;
  for (int run = 0; run < 2; ++run) {
    auto arguments = connections_.arguments(address, command);
    ASSERT_TRUE(arguments) << arguments.error().message;
    folder = (*arguments)[11].substr(std::string("ControlPath=").size());
    folder.resize(folder.size() - 3);  // "/%C"
    auto result = runProcess(ssh, *arguments, std::nullopt, 20);
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_EQ(result->status, 0) << result->error;
    outputs.push_back(result->output);
  }
  // The other Mac's own account ran both, over one TCP connection: the same
  // client port shows the second run went through the first one's master.
  EXPECT_NE(outputs[0].find("|" + host_.remoteHome().string() + "\n"), std::string::npos) << outputs[0];
  EXPECT_EQ(outputs[0], outputs[1]);

  const std::vector<std::string> check = {"-o", "ControlPath=" + folder + "/%C", "-O", "check", address};
  auto running = runProcess(ssh, check, std::nullopt, 10);
  ASSERT_TRUE(running);
  ASSERT_EQ(running->status, 0) << running->error;
  const auto at = running->error.find("Master running (pid=");
  ASSERT_NE(at, std::string::npos) << running->error;
  const pid_t master = std::stoi(running->error.substr(at + std::string("Master running (pid=").size()));

  connections_.close();
  EXPECT_TRUE(waitForExit(master, 5'000)) << "the master connection outlived close()";
  EXPECT_FALSE(fs::exists(folder));
  auto closed = connections_.arguments(address, command);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message, "앱을 종료하여 SSH 연결을 닫았습니다.");
}

}  // namespace
}  // namespace tw::testing
