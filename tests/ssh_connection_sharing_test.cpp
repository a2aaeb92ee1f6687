// Two commands to another Mac over one shared SSH master connection, through
// a real sshd on the loopback address. The other Mac is a second account on
// this machine, as every simulated Mac is; the test creates the account, the
// keys, the server configuration and the client's simulated-Mac configuration,
// and removes them all again.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <QTemporaryDir>

#include "model/process_runner.hpp"
#include "model/ssh_connections.hpp"
#include "platform/tool.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSshd = "/usr/sbin/sshd";
constexpr const char* kKeygen = "/usr/bin/ssh-keygen";
constexpr const char* kUseradd = "/usr/sbin/useradd";
constexpr const char* kUserdel = "/usr/sbin/userdel";

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A loopback port that was free a moment ago.
int freeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// Waits for a process that is not our child to end, up to `limit`.
bool waitForExit(pid_t pid, std::chrono::milliseconds limit) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd p{fd, POLLIN, 0};
  const bool ended = ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
  ::close(fd);
  return ended;
}

class SshConnectionSharing : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "adding the other Mac's account needs root";
    for (const char* program : {kSshd, kKeygen, kUseradd, kUserdel}) {
      if (::access(program, X_OK) != 0) GTEST_SKIP() << program << " is not installed";
    }
    ASSERT_TRUE(root_.isValid());
    base_ = root_.path().toStdString();
    // sshd reads the authorized keys as the other account.
    ::chmod(base_.c_str(), 0755);

    user_ = "twsim" + std::to_string(::getpid() % 1000000);
    ASSERT_EQ(::getpwnam(user_.c_str()), nullptr) << user_ << " exists already";
    remoteHome_ = base_ / "mac-b";
    auto added = checkedProcess(kUseradd, {"-m", "-d", remoteHome_.string(), "-s", "/bin/sh", "-p", "*", user_});
    if (!added) GTEST_SKIP() << "cannot add an account: " << added.error().message;
    userAdded_ = true;

    ASSERT_TRUE(checkedProcess(kKeygen, {"-q", "-t", "ed25519", "-N", "", "-f", (base_ / "host_key").string()}));
    ASSERT_TRUE(checkedProcess(kKeygen, {"-q", "-t", "ed25519", "-N", "", "-f", (base_ / "client_key").string()}));
    std::ofstream(base_ / "authorized_keys") << readFile(base_ / "client_key.pub");
    ::chmod((base_ / "authorized_keys").c_str(), 0644);
    std::ofstream(base_ / "known_hosts") << "mac-b.sim " << readFile(base_ / "host_key.pub");

    if (!fs::exists("/run/sshd")) {
      fs::create_directories("/run/sshd");
      madePrivilegeFolder_ = true;
    }
    ASSERT_NO_FATAL_FAILURE(startServer());
    writeClientConfiguration();

    savedHome_ = qgetenv("HOME");
    qputenv("HOME", (base_ / "mac-a").string().c_str());
  }

  void TearDown() override {
    connections_.close();
    if (!savedHome_.isNull()) qputenv("HOME", savedHome_);
    if (server_ > 0) {
      ::kill(server_, SIGTERM);
      int status;
      ::waitpid(server_, &status, 0);
    }
    if (serverLog_ >= 0) ::close(serverLog_);
    if (userAdded_) (void)checkedProcess(kUserdel, {"-r", "-f", user_});
    if (madePrivilegeFolder_) fs::remove("/run/sshd");
  }

  void startServer() {
    port_ = freeLoopbackPort();
    ASSERT_GT(port_, 0);
    std::ofstream(base_ / "sshd_config") << "ListenAddress 127.0.0.1\n"
                                         << "Port " << port_ << "\n"
                                         << "HostKey " << (base_ / "host_key").string() << "\n"
                                         << "AuthorizedKeysFile " << (base_ / "authorized_keys").string() << "\n"
                                         << "PidFile none\n"
                                            "AllowUsers "
                                         << user_ << "\n"
                                         << "PasswordAuthentication no\n"
                                            "KbdInteractiveAuthentication no\n"
                                            "PubkeyAuthentication yes\n"
                                            "UsePAM no\n"
                                            "StrictModes no\n"
                                            "LogLevel INFO\n";
    int log[2];
    ASSERT_EQ(::pipe2(log, O_CLOEXEC), 0);
    const std::string config = (base_ / "sshd_config").string();
    server_ = ::fork();
    if (server_ == 0) {
      ::dup2(log[1], STDERR_FILENO);
      ::execl(kSshd, kSshd, "-D", "-e", "-f", config.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(log[1]);
    serverLog_ = log[0];

    // Ready once it says so; the log is read until then, never slept on.
    const std::string ready = "Server listening on 127.0.0.1 port " + std::to_string(port_);
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (text.find(ready) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      ASSERT_GT(left.count(), 0) << "sshd did not start: " << text;
      pollfd p{serverLog_, POLLIN, 0};
      ASSERT_GE(::poll(&p, 1, static_cast<int>(left.count())), 0);
      char buffer[4096];
      const ssize_t n = ::read(serverLog_, buffer, sizeof buffer);
      ASSERT_GT(n, 0) << "sshd ended: " << text;
      text.append(buffer, static_cast<size_t>(n));
    }
  }

  // What the desk set-up writes into each Mac's simulated home.
  void writeClientConfiguration() {
    const fs::path folder = base_ / "mac-a/.tarnwick-sim/ssh";
    fs::create_directories(folder);
    std::ofstream(folder / "config") << "Host mac-b.sim\n"
                                     << "  HostName 127.0.0.1\n"
                                     << "  Port " << port_ << "\n"
                                     << "  User " << user_ << "\n"
                                     << "  IdentityFile " << (base_ / "client_key").string() << "\n"
                                     << "  IdentitiesOnly yes\n"
                                     << "  HostKeyAlias mac-b.sim\n"
                                     << "  UserKnownHostsFile " << (base_ / "known_hosts").string() << "\n"
                                     << "  GlobalKnownHostsFile /dev/null\n";
  }

  QTemporaryDir root_;
  fs::path base_;
  fs::path remoteHome_;
  std::string user_;
  bool userAdded_ = false;
  bool madePrivilegeFolder_ = false;
  int port_ = 0;
  pid_t server_ = -1;
  int serverLog_ = -1;
  QByteArray savedHome_;
  SSHConnections connections_;
};

TEST_F(SshConnectionSharing, TwoCommandsShareOneMasterConnection) {
  const auto tool = platform::tool("/usr/bin/ssh");
  ASSERT_TRUE(tool) << tool.error();
  const std::string ssh = *tool;
  const std::string address = user_ + "@mac-b.sim";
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
  EXPECT_NE(outputs[0].find("|" + remoteHome_.string() + "\n"), std::string::npos) << outputs[0];
  EXPECT_EQ(outputs[0], outputs[1]);

  const std::vector<std::string> check = {"-o", "ControlPath=" + folder + "/%C", "-O", "check", address};
  auto running = runProcess(ssh, check, std::nullopt, 10);
  ASSERT_TRUE(running);
  ASSERT_EQ(running->status, 0) << running->error;
  const auto at = running->error.find("Master running (pid=");
  ASSERT_NE(at, std::string::npos) << running->error;
  const pid_t master = std::stoi(running->error.substr(at + std::string("Master running (pid=").size()));

  connections_.close();
  EXPECT_TRUE(waitForExit(master, std::chrono::seconds(5))) << "the master connection outlived close()";
  EXPECT_FALSE(fs::exists(folder));
  auto closed = connections_.arguments(address, command);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message, "앱을 종료하여 SSH 연결을 닫았습니다.");
}

}  // namespace
}  // namespace tw
