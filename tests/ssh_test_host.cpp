#include "tests/ssh_test_host.hpp"

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>

#include "links/process_runner.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/processes/pipe.hpp"
#include "platform/runtime/processes/spawn.hpp"
#include "platform/runtime/processes/testing_wait_for_exit.hpp"
#include "platform/sim/cli/testing_sim_mac.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSshd = "/usr/sbin/sshd";
constexpr const char* kKeygen = "/usr/bin/ssh-keygen";
constexpr const char* kUseradd = "/usr/sbin/useradd";
constexpr const char* kUserdel = "/usr/sbin/userdel";
constexpr const char* kGroupadd = "/usr/sbin/groupadd";
constexpr const char* kGroupdel = "/usr/sbin/groupdel";

// Ports taken by someone else between finding them free and sshd binding
// them are tried again, a few times.
constexpr int kServerAttempts = 5;

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A loopback port that was free a moment ago; 0 when none was found.
int freeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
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

// Unique among the tests running now: the process id tells the test
// processes apart, the test's name the tests of one process.
std::string accountName() {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : std::string();
  char tag[8];
  std::snprintf(tag, sizeof tag, "%06zx", std::hash<std::string>{}(name) & 0xffffff);
  return "twssh" + std::to_string(::getpid()) + "-" + tag;
}

// Appends what `fd` holds now; false once the other end is closed.
bool readAvailable(int fd, std::string& into) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

}  // namespace

void writeFile(const std::filesystem::path& path, const std::string& text, std::filesystem::perms mode) {
  std::ofstream(path) << text;
  std::filesystem::permissions(path, mode);
}


SshTestHost::SshTestHost(std::string alias) : SshTestHost(std::vector<std::string>{std::move(alias)}) {}

SshTestHost::SshTestHost(std::vector<std::string> aliases) {
  for (auto& alias : aliases) accounts_.push_back({std::move(alias), {}, {}, 0, 0, false});
}

SshTestHost::~SshTestHost() { stop(); }

void SshTestHost::start() {
  if (::geteuid() != 0) GTEST_SKIP() << "adding the other Mac's account needs root";
  for (const char* program : {kSshd, kKeygen, kUseradd, kUserdel, kGroupadd, kGroupdel}) {
    if (::access(program, X_OK) != 0) GTEST_SKIP() << program << " is not installed";
  }
  char pattern[] = "/tmp/tw-ssh-host-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  folder_ = pattern;
  // sshd reads the authorized keys as the other account.
  fs::permissions(folder_, fs::perms(0755));

  if (accounts_.size() > 1) {
    addGroup();
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
  }
  for (size_t i = 0; i < accounts_.size(); ++i) {
    addAccount(accounts_[i], i);
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
  }
  ASSERT_NO_FATAL_FAILURE(makeKeys());
  ASSERT_NO_FATAL_FAILURE(startServer());
  writeClientConfiguration();
  moveHome();
}

void SshTestHost::stop() {
  if (homeMoved_) {
    if (savedHome_) {
      ::setenv("HOME", savedHome_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    homeMoved_ = false;
  }
  endServer();
  for (auto& account : accounts_) {
    if (!account.added) continue;
    endProcessesOf(account.uid);
    removeRunFolder(account.home.string(), account.uid);
    (void)checkedProcess(kUserdel, {"-r", "-f", account.user});
    account.added = false;
  }
  if (!clientHome_.empty()) removeRunFolder(clientHome_.string());
  if (sharedGroup_) {
    (void)checkedProcess(kGroupdel, {groupName_});
    sharedGroup_.reset();
  }
  // The privilege separation folder /run/sshd stays: another test's server
  // may be using it, and it is harmless.
  if (!folder_.empty()) {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
    folder_.clear();
  }
}

int SshTestHost::connectionsAccepted() {
  std::lock_guard guard(logLock_);
  if (serverLog_) {
    pollfd p{serverLog_.get(), POLLIN, 0};
    if (::poll(&p, 1, 100) == 1) (void)readAvailable(serverLog_.get(), logText_);
  }
  int count = 0;
  for (const auto& account : accounts_) {
    const std::string accepted = "Accepted publickey for " + account.user + " ";
    for (size_t at = logText_.find(accepted); at != std::string::npos; at = logText_.find(accepted, at + 1)) ++count;
  }
  return count;
}

void SshTestHost::addGroup() {
  groupName_ = accountName() + "g";
  ASSERT_EQ(::getgrnam(groupName_.c_str()), nullptr) << groupName_ << " exists already";
  auto added = checkedProcess(kGroupadd, {groupName_});
  if (!added) GTEST_SKIP() << "cannot add a group: " << added.error().message;
  const group* entry = ::getgrnam(groupName_.c_str());
  ASSERT_NE(entry, nullptr) << groupName_ << " was added but cannot be found";
  sharedGroup_ = entry->gr_gid;
}

void SshTestHost::addAccount(Account& account, size_t index) {
  // The first account keeps the name a single account has always had.
  account.user = accountName() + (index == 0 ? "" : std::string(1, static_cast<char>('a' + index)));
  ASSERT_EQ(::getpwnam(account.user.c_str()), nullptr) << account.user << " exists already";
  account.home = folder_ / (index == 0 ? std::string("home") : "home-" + std::to_string(index));
  std::vector<std::string> arguments = {"-m", "-d", account.home.string(), "-s", "/bin/sh", "-p", "*"};
  if (sharedGroup_) arguments.insert(arguments.end(), {"-G", groupName_});
  arguments.push_back(account.user);
  auto added = checkedProcess(kUseradd, arguments);
  if (!added) GTEST_SKIP() << "cannot add an account: " << added.error().message;
  account.added = true;
  const passwd* entry = ::getpwnam(account.user.c_str());
  ASSERT_NE(entry, nullptr) << account.user << " was added but cannot be found";
  account.uid = entry->pw_uid;
  account.gid = entry->pw_gid;
}

void SshTestHost::makeKeys() {
  for (const char* key : {"host_key", "client_key"}) {
    auto made = checkedProcess(kKeygen, {"-q", "-t", "ed25519", "-N", "", "-f", (folder_ / key).string()});
    ASSERT_TRUE(made) << made.error().message;
  }
  writeFile(folder_ / "authorized_keys", readFile(folder_ / "client_key.pub"), fs::perms(0644));
  std::string knownHosts;
  for (const auto& account : accounts_) knownHosts += account.alias + " " + readFile(folder_ / "host_key.pub");
  writeFile(folder_ / "known_hosts", knownHosts, fs::perms(0600));
}

void SshTestHost::startServer() {
  // sshd refuses to start without its privilege separation folder.
  std::error_code ignored;
  fs::create_directories("/run/sshd", ignored);
  std::string users;
  for (const auto& account : accounts_) users += " " + account.user;
  std::string log;
  for (int attempt = 0; attempt < kServerAttempts; ++attempt) {
    port_ = freeLoopbackPort();
    ASSERT_GT(port_, 0);
    writeFile(folder_ / "sshd_config",
              "ListenAddress 127.0.0.1\n"
              "Port " + std::to_string(port_) + "\n"
              "HostKey " + (folder_ / "host_key").string() + "\n"
              "AuthorizedKeysFile " + (folder_ / "authorized_keys").string() + "\n"
              "PidFile none\n"
              "AllowUsers" + users + "\n"
              "PasswordAuthentication no\n"
              "KbdInteractiveAuthentication no\n"
              "PubkeyAuthentication yes\n"
              "UsePAM no\n"
              "StrictModes no\n"
              "LogLevel VERBOSE\n",
              fs::perms(0600));
    if (launchServer(log)) return;
    if (log.find("Address already in use") == std::string::npos) break;
  }
  FAIL() << "sshd did not start: " << log;
}

bool SshTestHost::launchServer(std::string& log) {
  log.clear();
  auto pipe = platform::makePipe();
  if (!pipe) {
    log = "no pipe for its log: " + pipe.error().message();
    return false;
  }
  const std::string config = (folder_ / "sshd_config").string();
  auto pid = platform::spawnProgram(kSshd, {"-D", "-e", "-f", config}, std::nullopt,
                                    platform::ChildStreams{-1, -1, pipe->write.get()});
  if (!pid) {
    log = pid.error().message();
    return false;
  }
  server_ = *pid;
  pipe->write.reset();
  serverLog_ = std::move(pipe->read);

  // Ready once it says so; the log is read until then, never slept on.
  const std::string ready = "Server listening on 127.0.0.1 port " + std::to_string(port_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (log.find(ready) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{serverLog_.get(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) < 0) {
      endServer();
      return false;
    }
    char buffer[4096];
    const ssize_t n = ::read(serverLog_.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      endServer();
      return false;
    }
    log.append(buffer, static_cast<size_t>(n));
  }
  logText_ = log;
  platform::setNonBlocking(serverLog_.get());
  auto stop = platform::makePipe();
  if (!stop) {
    log = "no pipe to stop its log's reader: " + stop.error().message();
    endServer();
    return false;
  }
  logReaderStop_ = std::move(stop->write);
  logReader_ = std::thread([this, stopRead = std::move(stop->read)] { readLog(stopRead.get()); });
  return true;
}

// Until the log ends or `stop` is closed.
void SshTestHost::readLog(int stop) {
  for (;;) {
    pollfd fds[2] = {{serverLog_.get(), POLLIN, 0}, {stop, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    std::lock_guard guard(logLock_);
    if (!readAvailable(serverLog_.get(), logText_)) return;
  }
}

// What the desk set-up writes into the connecting Mac's simulated home; the
// ssh stand-in puts it first.
void SshTestHost::writeClientConfiguration() {
  clientHome_ = folder_ / "client";
  fs::create_directories(clientHome_ / ".tarnwick-sim/ssh");
  fs::permissions(clientHome_ / ".tarnwick-sim", fs::perms::owner_all);
  writeFile(clientHome_ / ".tarnwick-sim/ssh/config",
            clientConfiguration(folder_ / "client_key", folder_ / "known_hosts", std::nullopt), fs::perms(0600));
  // Each account reaches the others as the connecting Mac does, with copies
  // of the key and the known hosts that it owns: ssh reads them as that account.
  for (const auto& account : accounts_) {
    const fs::path ssh = account.home / ".tarnwick-sim/ssh";
    fs::create_directories(ssh);
    fs::permissions(account.home / ".tarnwick-sim", fs::perms::owner_all);
    writeFile(ssh / "key", readFile(folder_ / "client_key"), fs::perms(0600));
    writeFile(ssh / "known_hosts", readFile(folder_ / "known_hosts"), fs::perms(0600));
    writeFile(ssh / "config", clientConfiguration(ssh / "key", ssh / "known_hosts", account.alias), fs::perms(0600));
    for (const fs::path& made : {account.home / ".tarnwick-sim", ssh, ssh / "key", ssh / "known_hosts", ssh / "config"}) {
      if (::chown(made.c_str(), account.uid, account.gid) != 0) ADD_FAILURE() << "cannot give " << made << " to " << account.user;
    }
  }
}

std::string SshTestHost::clientConfiguration(const fs::path& key, const fs::path& knownHosts,
                                             const std::optional<std::string>& except) const {
  std::string configuration;
  for (const auto& account : accounts_) {
    if (account.alias == except) continue;
    configuration += "Host " + account.alias + "\n"
                     "  HostName 127.0.0.1\n"
                     "  Port " + std::to_string(port_) + "\n"
                     "  User " + account.user + "\n"
                     "  IdentityFile " + key.string() + "\n"
                     "  IdentitiesOnly yes\n"
                     "  HostKeyAlias " + account.alias + "\n"
                     "  UserKnownHostsFile " + knownHosts.string() + "\n"
                     "  GlobalKnownHostsFile /dev/null\n";
  }
  return configuration;
}

void SshTestHost::moveHome() {
  // The process clock finds its simulated Mac through HOME on first use:
  // let it settle on the real one before HOME moves.
  (void)platform::Clock::system();
  if (const char* home = std::getenv("HOME")) savedHome_ = home;
  ::setenv("HOME", clientHome_.c_str(), 1);
  homeMoved_ = true;
}

void SshTestHost::endServer() {
  if (server_ > 0) {
    ::kill(server_, SIGTERM);
    if (!waitForExit(server_)) ::kill(server_, SIGKILL);
    int status = 0;
    while (::waitpid(server_, &status, 0) < 0 && errno == EINTR) {
    }
    server_ = -1;
  }
  if (logReader_.joinable()) {
    logReaderStop_.reset();
    logReader_.join();
  }
  serverLog_.reset();
}

// Every process still running as the account, such as the server side of a
// shared connection, which would otherwise keep the account from going.
void SshTestHost::endProcessesOf(uid_t uid) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) == 0 && st.st_uid == uid) {
      const pid_t pid = static_cast<pid_t>(std::stol(name));
      ::kill(pid, SIGKILL);
      waitForExit(pid);
    }
  }
}

}  // namespace tw::testing
