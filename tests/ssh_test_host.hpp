#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/unique_fd.hpp"

namespace tw::testing {

// Writes `text` to a new or emptied file and gives it `mode`.
void writeFile(const std::filesystem::path& path, const std::string& text, std::filesystem::perms mode);

// Another Mac that one test reaches over SSH. Like every simulated Mac it is
// an account of its own on this machine; a loopback sshd on a free port lets
// only that account in, with a fresh key, and the connecting Mac's simulated
// ssh configuration names the server `alias`. The account name comes from
// the test's name and this process's id, and everything else lives in a
// private folder, so tests that run at the same time share nothing.
class SshTestHost {
 public:
  explicit SshTestHost(std::string alias);
  ~SshTestHost();
  SshTestHost(const SshTestHost&) = delete;
  SshTestHost& operator=(const SshTestHost&) = delete;

  // Sets everything up and points HOME at the connecting Mac. Skips the
  // current test where this machine cannot host the other Mac (not root, a
  // program missing, no account can be added) and fails it where the keys
  // or the server do not come up. Call it from SetUp, as its last step or
  // followed by a return when the test is skipped or has failed.
  void start();

  // Puts HOME back, ends the server and every process of the account, and
  // removes the account and the folder. Close shared connections first:
  // their master is found through the configuration under HOME.
  void stop();

  const std::string& user() const { return user_; }
  std::string address() const { return user_ + "@" + alias_; }
  const std::filesystem::path& remoteHome() const { return remoteHome_; }

  // How many logins the server has accepted so far.
  int connectionsAccepted();

 private:
  void addAccount();
  void makeKeys();
  void startServer();
  bool launchServer(std::string& log);
  void writeClientConfiguration();
  void moveHome();
  void endServer();
  void endProcessesOfAccount();

  std::string alias_;
  std::filesystem::path folder_;
  std::filesystem::path remoteHome_;
  std::filesystem::path clientHome_;
  std::string user_;
  bool accountAdded_ = false;
  std::optional<uid_t> uid_;
  int port_ = 0;
  pid_t server_ = -1;
  platform::UniqueFd serverLog_;
  std::string logText_;
  bool homeMoved_ = false;
  std::optional<std::string> savedHome_;
};

}  // namespace tw::testing
