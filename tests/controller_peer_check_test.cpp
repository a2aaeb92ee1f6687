#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "links/controller_socket.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"
#include "platform/runtime/processes/local_socket.hpp"
#include "platform/runtime/processes/spawn.hpp"
#include "tests/fixture_bundle.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;
using Role = ControllerSocket::PeerRole;

// An installation of two bundles holding copies of the peer program, a copy
// outside any bundle, and a listening socket the peers connect to. Folders
// are open to everyone so that a peer of another user can reach the socket.
class ControllerPeerCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tw-peer-check-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    ::chmod(root_.c_str(), 0755);
    const auto program = buildDirectory() / "tw_socket_peer";
    makeFixtureBundle(root_ / "Settings.app", std::string(ControllerSocket::identifier(Role::settings)), program);
    makeFixtureBundle(root_ / "Background.app", std::string(ControllerSocket::identifier(Role::background)), program);
    fs::create_directories(root_ / "loose");
    fs::copy_file(program, root_ / "loose" / "tw_socket_peer");
    fs::create_directory_symlink(root_ / "Settings.app", root_ / "Linked.app");

    socketPath_ = (root_ / "peer.sock").string();
    listener_ = platform::localStreamSocket();
    const auto address = platform::localSocketAddress(socketPath_);
    ASSERT_TRUE(address);
    ASSERT_EQ(::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address->storage), address->length), 0);
    ::chmod(socketPath_.c_str(), 0777);
    ASSERT_EQ(::listen(listener_.get(), 4), 0);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Starts `program` as a peer (as user `uid` when given), and answers
  // whether its connection passes the check for `application` and `role`.
  bool peerMatches(const fs::path& program, const fs::path& application, std::optional<Role> role,
                   std::optional<uid_t> uid = std::nullopt) {
    std::vector<std::string> arguments{socketPath_};
    if (uid) arguments.push_back(std::to_string(*uid));
    const auto pid = platform::spawnProgram(program.string(), arguments, std::nullopt, {});
    EXPECT_TRUE(pid);
    if (!pid) return false;
    bool matches = false;
    if (platform::waitForSocket(listener_.get(), false, 10'000) == platform::SocketWait::ready) {
      const platform::UniqueFd connection(platform::acceptLocal(listener_.get()));
      matches = ControllerSocket::peerMatches(connection.get(), application.string(), role);
    } else {
      ADD_FAILURE() << program << " never connected";
    }
    int status = 0;
    ::waitpid(*pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << program << " status " << status;
    return matches;
  }

  fs::path inBundle(const std::string& bundle) const { return root_ / bundle / "Contents/MacOS/tw_socket_peer"; }

  fs::path root_;
  std::string socketPath_;
  platform::UniqueFd listener_;
};

TEST_F(ControllerPeerCheck, PassesOnlyTheExpectedBundlesOwnProgramForItsRole) {
  const fs::path settings = root_ / "Settings.app";
  struct Case {
    const char* what;
    fs::path program;
    fs::path application;
    std::optional<Role> role;
    bool matches;
  } cases[] = {
      {"the settings program", inBundle("Settings.app"), settings, Role::settings, true},
      {"no role", inBundle("Settings.app"), settings, std::nullopt, false},
      {"the same file outside the bundle", root_ / "loose/tw_socket_peer", settings, Role::settings, false},
      {"another bundle's program", inBundle("Background.app"), settings, Role::settings, false},
      {"a bundle of the other role", inBundle("Background.app"), root_ / "Background.app", Role::settings, false},
      {"the background program for its role", inBundle("Background.app"), root_ / "Background.app", Role::background,
       true},
      {"the expected bundle through a symbolic link", inBundle("Settings.app"), root_ / "Linked.app", Role::settings,
       true},
  };
  for (const auto& c : cases) EXPECT_EQ(peerMatches(c.program, c.application, c.role), c.matches) << c.what;
}

TEST_F(ControllerPeerCheck, RefusesThePeerOfAnotherUser) {
  if (::getuid() != 0) GTEST_SKIP() << "only root can start a peer as another user";
  EXPECT_FALSE(peerMatches(inBundle("Settings.app"), root_ / "Settings.app", Role::settings, 65534));
}

}  // namespace
}  // namespace tw::testing
