#pragma once

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/processes/unique_fd.hpp"

namespace tw::testing {

// Writes `text` to a new or emptied file and gives it `mode`.
void writeFile(const std::filesystem::path& path, const std::string& text, std::filesystem::perms mode);

// Other Macs that one test reaches over SSH. Like every simulated Mac each is
// an account of its own on this machine; a loopback sshd on a free port lets
// only those accounts in, with a fresh key, and the connecting Mac's
// simulated ssh configuration names each account's server by its alias.
// Several accounts also share a group of their own, for a folder that all of
// them write (a shared desk), and each account's own simulated ssh
// configuration names the other accounts' servers, with a copy of the key
// that it can read. Account and group names come from the test's name and
// this process's id, and everything else lives in a private folder, so tests
// that run at the same time share nothing.
class SshTestHost {
 public:
  // One account.
  explicit SshTestHost(std::string alias);
  // One account per alias, behind the same server.
  explicit SshTestHost(std::vector<std::string> aliases);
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

  // The account of the alias at `index`, in the order given.
  const std::string& user(size_t index = 0) const { return accounts_.at(index).user; }
  std::string address(size_t index = 0) const { return user(index) + "@" + accounts_.at(index).alias; }
  const std::filesystem::path& remoteHome(size_t index = 0) const { return accounts_.at(index).home; }
  uid_t uid(size_t index = 0) const { return accounts_.at(index).uid; }
  gid_t gid(size_t index = 0) const { return accounts_.at(index).gid; }
  // The group every account belongs to; only with several accounts.
  std::optional<gid_t> sharedGroup() const { return sharedGroup_; }

  // How many logins the server has accepted so far.
  int connectionsAccepted();

 private:
  struct Account {
    std::string alias;
    std::string user;
    std::filesystem::path home;
    uid_t uid = 0;
    gid_t gid = 0;
    bool added = false;
  };

  void addGroup();
  void addAccount(Account& account, size_t index);
  void makeKeys();
  void startServer();
  bool launchServer(std::string& log);
  void writeClientConfiguration();
  std::string clientConfiguration(const std::filesystem::path& key, const std::filesystem::path& knownHosts,
                                  const std::optional<std::string>& except) const;
  void moveHome();
  void readLog(int stop);
  void endServer();
  void endProcessesOf(uid_t uid);

  std::vector<Account> accounts_;
  std::filesystem::path folder_;
  std::filesystem::path clientHome_;
  std::string groupName_;
  std::optional<gid_t> sharedGroup_;
  int port_ = 0;
  pid_t server_ = -1;
  // The server and the process of every connection write one log; a thread
  // reads it as it comes, since they would stop mid-login once its pipe is
  // full. `logLock_` guards the pipe's reads and `logText_`.
  platform::UniqueFd serverLog_;
  platform::UniqueFd logReaderStop_;
  std::thread logReader_;
  std::mutex logLock_;
  std::string logText_;
  bool homeMoved_ = false;
  std::optional<std::string> savedHome_;
};

}  // namespace tw::testing
