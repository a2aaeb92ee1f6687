#include "links/ssh_connections.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <latch>
#include <thread>

namespace tw {
namespace {

const char* const kAddressMessage = "접속 주소에는 사용자@호스트 형식을 사용해 주세요.";
const char* const kClosedMessage = "앱을 종료하여 SSH 연결을 닫았습니다.";

std::string folderOf(const std::vector<std::string>& arguments) {
  const std::string prefix = "ControlPath=";
  const std::string& text = arguments.at(11);
  return text.substr(prefix.size(), text.size() - prefix.size() - 3);
}

TEST(SSHConnections, ArgumentListIsExact) {
  auto arguments = SSHConnections::arguments("me@host", "/tmp/d", "c");
  ASSERT_TRUE(arguments);
  EXPECT_EQ(*arguments, (std::vector<std::string>{"-o", "BatchMode=yes", "-o", "ConnectTimeout=6", "-o",
                                                  "StrictHostKeyChecking=yes", "-o", "ControlMaster=auto", "-o",
                                                  "ControlPersist=30", "-o", "ControlPath=/tmp/d/%C", "-o",
                                                  "ServerAliveInterval=2", "-o", "ServerAliveCountMax=3", "me@host",
                                                  "c"}));
}

TEST(SSHConnections, AddressCheckRunsAtEveryUse) {
  for (const char* bad : {"", "-oProxyCommand=x", "a b", "a%b", "a/b", "a;b", "a\nb", "ä@host"}) {
    auto valid = SSHConnections::validate(bad);
    ASSERT_FALSE(valid) << bad;
    EXPECT_EQ(valid.error().message, kAddressMessage);
    auto staticList = SSHConnections::arguments(bad, "/tmp/d", "c");
    ASSERT_FALSE(staticList) << bad;
    EXPECT_EQ(staticList.error().message, kAddressMessage);
  }
  for (const char* good : {"me@host", "host", "me@[::1]", "twsim-b@mac-b.sim", "host_1:22"}) {
    EXPECT_TRUE(SSHConnections::validate(good)) << good;
  }

  SSHConnections connections;
  auto refused = connections.arguments("-oProxyCommand=x", "c");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kAddressMessage);
  connections.close();
}

TEST(SSHConnections, ConcurrentFirstCallsShareOnePrivateFolder) {
  SSHConnections connections;
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::vector<std::string> folders(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      auto arguments = connections.arguments("host" + std::to_string(i), "c");
      if (arguments) folders[i] = folderOf(*arguments);
    });
  }
  for (auto& thread : threads) thread.join();

  const std::string folder = folders[0];
  for (const auto& f : folders) EXPECT_EQ(f, folder);
  EXPECT_EQ(folder.rfind("/tmp/quorvane-ssh-" + std::to_string(::getuid()) + "-", 0), 0u) << folder;
  struct stat st {};
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  connections.close();  // no master runs: the exit requests fail and are ignored
  EXPECT_FALSE(std::filesystem::exists(folder));
  auto after = connections.arguments("host", "c");
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().message, kClosedMessage);
}

TEST(SSHConnections, ClosingBeforeAnyUseStillRefusesLaterCalls) {
  SSHConnections connections;
  connections.close();
  connections.close();
  auto after = connections.arguments("host", "c");
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().message, kClosedMessage);
  // The address is still checked first.
  EXPECT_EQ(connections.arguments("a b", "c").error().message, kAddressMessage);
}

}  // namespace
}  // namespace tw
