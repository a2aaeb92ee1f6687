// Helper sessions with another Mac: a second account on this machine holds
// the fake helper where the remote command looks for it, and a loopback sshd
// lets the sessions reach it through the real ssh client.

#include <filesystem>
#include <fstream>

#include "bundle/app_build_scope.hpp"
#include "links/helper_sessions.hpp"
#include "links/ssh_connections.hpp"
#include "links/testing_helper_session.hpp"
#include "tests/ssh_test_host.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

class HelperSessionOverSsh : public HelperSessionTest {
 protected:
  void SetUp() override {
    HelperSessionTest::SetUp();
    // The helper runs as the other Mac's account and writes this test's log.
    fs::permissions(folder_, fs::perms(0755));
    host_.start();
    if (IsSkipped() || HasFatalFailure()) return;
    installRemoteHelper();
  }

  void TearDown() override {
    // The master connection is found through the client configuration, so
    // it is asked to exit before HOME moves back.
    connections_.close();
    host_.stop();
    HelperSessionTest::TearDown();
  }

  // The fake helper, at the place the remote command looks for it, behind a
  // small script that gives it this test's capabilities and log.
  void installRemoteHelper() {
    const fs::path helpers = folder_ + "/Applications/Tarnwick.app/Contents/Helpers";
    fs::create_directories(helpers);
    fs::copy_file(fakeHelperPath(), helpers / "fake-helper");
    writeFile(folder_ + "/capabilities", "persistent-reads-v1,mac-power-session-v1", fs::perms(0644));
    writeFile(log_, "", fs::perms(0666));
    writeFile(helpers / "Tarnwick Helper",
              "#!/bin/sh\nexec '" + (helpers / "fake-helper").string() + "' --capabilities \"$(cat '" + folder_ +
                  "/capabilities')\" --log '" + log_ + "' \"$@\"\n",
              fs::perms(0755));
    for (fs::path p = helpers; p != folder_; p = p.parent_path()) fs::permissions(p, fs::perms(0755));
  }

  // The shared connections of this test, and the remote line of the helper
  // installed for the second account.
  HelperSessions::Remote remote() {
    return {[this](const std::string& address, const std::string& command) {
              return connections_.arguments(address, command);
            },
            AppBuildScope::remoteHelperCommand(folder_ + "/Applications")};
  }

  SshTestHost host_{"tw-sessions.test"};
  SSHConnections connections_;
};

TEST_F(HelperSessionOverSsh, HelloAndLaterRequestsShareOneConnection) {
  HelperSessions cache({}, remote());
  auto session = cache.session(host_.address(), "/unused", "hello");
  ASSERT_TRUE(session) << session.error().message;

  auto hello = await((*session)->request(requestOf("hello")));
  ASSERT_TRUE(hello && *hello) << (hello ? hello->error().message : "no result");
  EXPECT_EQ((*hello)->capabilities, (Lines{"persistent-reads-v1", "mac-power-session-v1"}));
  auto desk = await((*session)->request(requestOf("desk")));
  ASSERT_TRUE(desk && *desk) << (desk ? desk->error().message : "no result");
  EXPECT_EQ(detailsOf(*desk)["mode"], "serve-reads");
  EXPECT_EQ(takeLog(), (Lines{"start one-shot", "one-shot hello", "start serve-reads", "serve-reads hello",
                              "serve-reads desk"}));
  EXPECT_EQ(host_.connectionsAccepted(), 1);

  // The power authorisation rides on the remote command line, and the
  // password on standard input.
  writeFile(folder_ + "/capabilities", "persistent-reads-v1", fs::perms(0644));
  auto power = cache.session(host_.address(), "/unused", "setMacPowerSetting");
  ASSERT_TRUE(power);
  std::string password = "correct horse\n";
  auto changed =
      await((*power)->request(requestOf("setMacPowerSetting"), HelperSessionPassword::taking(password)));
  ASSERT_TRUE(changed && *changed) << (changed ? changed->error().message : "no result");
  EXPECT_EQ(detailsOf(*changed)["mode"], "mac-power-auth");
  EXPECT_EQ(detailsOf(*changed)["password"], "correct horse");
  EXPECT_EQ(host_.connectionsAccepted(), 1);
  cache.close();
}

}  // namespace
}  // namespace tw::testing
