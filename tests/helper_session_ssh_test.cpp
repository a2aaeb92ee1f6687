// Helper sessions with another Mac: a second account on this machine holds
// the fake helper where the remote command looks for it, and a loopback sshd
// lets the sessions reach it through the real ssh client.

#include <arpa/inet.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "links/helper_sessions.hpp"
#include "model/app_build_scope.hpp"
#include "model/process_runner.hpp"
#include "model/ssh_connections.hpp"
#include "tests/helper_session_fixture.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

constexpr const char* kSshd = "/usr/sbin/sshd";
constexpr const char* kKeygen = "/usr/bin/ssh-keygen";
constexpr const char* kUseradd = "/usr/sbin/useradd";
constexpr const char* kUserdel = "/usr/sbin/userdel";
constexpr const char* kHostAlias = "tw-sessions.test";

bool executable(const char* path) { return ::access(path, X_OK) == 0; }

std::optional<uint16_t> freeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  std::optional<uint16_t> port;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

void writeFile(const fs::path& path, const std::string& text, fs::perms mode) {
  std::ofstream(path) << text;
  fs::permissions(path, mode);
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool succeeds(const std::string& program, const std::vector<std::string>& arguments) {
  auto result = runProcess(program, arguments, std::nullopt, 30);
  return result && result->status == 0;
}

class HelperSessionOverSsh : public HelperSessionTest {
 protected:
  void SetUp() override {
    HelperSessionTest::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to create a second account";
    for (const char* tool : {kSshd, kKeygen, kUseradd, kUserdel}) {
      if (!executable(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);

    std::random_device random;
    user_ = "twsess" + std::to_string(random() % 1'000'000);
    if (!succeeds(kUseradd, {"-m", "-d", folder_ + "/home", "-s", "/bin/sh", "-p", "*", user_})) {
      user_.clear();
      GTEST_SKIP() << "could not create a second account";
    }
    installRemoteHelper();
    ASSERT_TRUE(startSshd());
    writeClientConfiguration();
  }

  void TearDown() override {
    // The master connection is found through the client configuration, so
    // it is asked to exit before HOME moves back.
    connections_.close();
    if (savedHome_) ::setenv("HOME", savedHome_->c_str(), 1);
    if (sshd_) {
      sshd_->terminate();
      sshd_->waitForFinished(10'000);
      sshd_.reset();
    }
    if (!user_.empty()) {
      endProcessesOfUser();
      (void)succeeds(kUserdel, {"-r", "-f", user_});
    }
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

  bool startSshd() {
    if (!succeeds(kKeygen, {"-q", "-t", "ed25519", "-N", "", "-f", folder_ + "/host_key"})) return false;
    if (!succeeds(kKeygen, {"-q", "-t", "ed25519", "-N", "", "-f", folder_ + "/client_key"})) return false;
    fs::copy_file(folder_ + "/client_key.pub", folder_ + "/authorized_keys");
    const auto port = freeLoopbackPort();
    if (!port) return false;
    port_ = *port;
    writeFile(folder_ + "/sshd_config",
              "Port " + std::to_string(port_) +
                  "\nListenAddress 127.0.0.1\nHostKey " + folder_ + "/host_key\nPidFile none\nAuthorizedKeysFile " +
                  folder_ + "/authorized_keys\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                  "UsePAM no\nStrictModes no\nAllowUsers " + user_ + "\nLogLevel VERBOSE\n",
              fs::perms(0600));
    // sshd refuses to start without its privilege separation folder.
    std::error_code ignored;
    fs::create_directories("/run/sshd", ignored);

    sshd_ = std::make_unique<QProcess>();
    sshd_->setReadChannel(QProcess::StandardError);
    sshd_->start(kSshd, {"-D", "-e", "-f", QString::fromStdString(folder_ + "/sshd_config")});
    if (!sshd_->waitForStarted(10'000)) return false;
    while (!sshdLog_.contains("Server listening on")) {
      if (!sshd_->waitForReadyRead(10'000)) return false;
      sshdLog_ += QString::fromUtf8(sshd_->readAllStandardError());
    }
    return true;
  }

  // ssh finds the loopback server through the simulated Mac's configuration,
  // which the ssh stand-in puts first.
  void writeClientConfiguration() {
    const fs::path home = folder_ + "/client";
    fs::create_directories(home / ".tarnwick-sim/ssh");
    fs::permissions(home / ".tarnwick-sim", fs::perms::owner_all);
    writeFile(home / ".tarnwick-sim/ssh/config",
              std::string("Host ") + kHostAlias + "\n  HostName 127.0.0.1\n  Port " + std::to_string(port_) +
                  "\n  IdentityFile " + folder_ + "/client_key\n  IdentitiesOnly yes\n  HostKeyAlias " + kHostAlias +
                  "\n  UserKnownHostsFile " + folder_ + "/known_hosts\n",
              fs::perms(0600));
    writeFile(folder_ + "/known_hosts", std::string(kHostAlias) + " " + readFile(folder_ + "/host_key.pub"),
              fs::perms(0600));
    // The process clock finds its simulated Mac through HOME on first use:
    // let it settle on the real one before HOME moves.
    (void)platform::Clock::system();
    if (const char* home = std::getenv("HOME")) savedHome_ = home;
    ::setenv("HOME", (folder_ + "/client").c_str(), 1);
  }

  // Every process still running as the second account: the server side of
  // the shared connection. Ending them ends the client's master connection.
  void endProcessesOfUser() {
    const auto uid = [&]() -> std::optional<uid_t> {
      auto result = runProcess("/usr/bin/id", {"-u", user_}, std::nullopt, 10);
      if (!result || result->status != 0) return std::nullopt;
      return static_cast<uid_t>(std::stoul(result->output));
    }();
    if (!uid) return;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      struct stat st {};
      if (::stat(entry.path().c_str(), &st) == 0 && st.st_uid == *uid) {
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        ::kill(pid, SIGKILL);
        waitForExit(pid);
      }
    }
  }

  int connectionsAccepted() {
    sshd_->waitForReadyRead(100);
    sshdLog_ += QString::fromUtf8(sshd_->readAllStandardError());
    return static_cast<int>(sshdLog_.count("Accepted publickey for " + QString::fromStdString(user_)));
  }

  std::string address() const { return user_ + "@" + kHostAlias; }

  // The shared connections of this test, and the remote line of the helper
  // installed for the second account.
  HelperSessions::Remote remote() {
    return {[this](const std::string& address, const std::string& command) {
              return connections_.arguments(address, command);
            },
            AppBuildScope::remoteHelperCommand(folder_ + "/Applications")};
  }

  std::string user_;
  uint16_t port_ = 0;
  std::unique_ptr<QProcess> sshd_;
  QString sshdLog_;
  std::optional<std::string> savedHome_;
  SSHConnections connections_;
};

TEST_F(HelperSessionOverSsh, HelloAndLaterRequestsShareOneConnection) {
  HelperSessions cache({}, remote());
  auto session = cache.session(address(), "/unused", "hello");
  ASSERT_TRUE(session) << session.error().message;

  auto hello = await((*session)->request(requestOf("hello")));
  ASSERT_TRUE(hello && *hello) << (hello ? hello->error().message : "no result");
  EXPECT_EQ((*hello)->capabilities, (Lines{"persistent-reads-v1", "mac-power-session-v1"}));
  auto desk = await((*session)->request(requestOf("desk")));
  ASSERT_TRUE(desk && *desk) << (desk ? desk->error().message : "no result");
  EXPECT_EQ(detailsOf(*desk)["mode"], "serve-reads");
  EXPECT_EQ(takeLog(), (Lines{"start one-shot", "one-shot hello", "start serve-reads", "serve-reads hello",
                              "serve-reads desk"}));
  EXPECT_EQ(connectionsAccepted(), 1);

  // The power authorisation rides on the remote command line, and the
  // password on standard input.
  writeFile(folder_ + "/capabilities", "persistent-reads-v1", fs::perms(0644));
  auto power = cache.session(address(), "/unused", "setMacPowerSetting");
  ASSERT_TRUE(power);
  std::string password = "correct horse\n";
  auto changed =
      await((*power)->request(requestOf("setMacPowerSetting"), HelperSessionPassword::taking(password)));
  ASSERT_TRUE(changed && *changed) << (changed ? changed->error().message : "no result");
  EXPECT_EQ(detailsOf(*changed)["mode"], "mac-power-auth");
  EXPECT_EQ(detailsOf(*changed)["password"], "correct horse");
  EXPECT_EQ(connectionsAccepted(), 1);
  cache.close();
}

}  // namespace
}  // namespace tw::testing
