#include "links/helper_sessions.hpp"

#include <sys/stat.h>

#include <cstdlib>

#include "links/ssh_connections.hpp"
#include "links/testing_helper_session.hpp"

namespace tw::testing {
namespace {

using Strings = std::vector<std::string>;

const std::string kHelper = "/opt/Tarnwick.app/Contents/Helpers/Tarnwick Helper";

// The real argument builder with a fixed control folder, and a remote line
// short enough to read in a failure.
HelperSessions::Remote remote() {
  return {[](const std::string& address, const std::string& command) {
            return SSHConnections::arguments(address, "/tmp/tw-control", command);
          },
          std::string("exec helper")};
}

class HelperSessionsTest : public HelperSessionTest {};

TEST_F(HelperSessionsTest, OneSessionPerMacAndKindOfRequest) {
  HelperSessions cache({}, remote());
  auto desk = cache.session("", kHelper, "desk");
  auto stamp = cache.session("", kHelper, "observationStamp");
  auto hint = cache.session("", kHelper, "syncHint");
  auto power = cache.session("", kHelper, "setMacPowerSetting");
  auto other = cache.session("alice@mac-b.local", kHelper, "desk");
  ASSERT_TRUE(desk && stamp && hint && power && other);

  EXPECT_NE(*desk, *stamp);
  EXPECT_EQ(*stamp, *hint);
  EXPECT_NE(*desk, *power);
  EXPECT_NE(*desk, *other);
  EXPECT_EQ(*cache.session("", "/elsewhere/helper", "applyLocal"), *desk) << "the first session of a key stays";

  EXPECT_EQ((*desk)->executable(), kHelper);
  EXPECT_EQ((*desk)->arguments(), Strings{});
  EXPECT_EQ((*desk)->serveArguments(), Strings{"--serve-reads"});
  EXPECT_FALSE((*desk)->powerSession());
  EXPECT_EQ((*power)->serveArguments(), Strings{"--serve-mac-power"});
  EXPECT_TRUE((*power)->powerSession());
}

TEST_F(HelperSessionsTest, AnotherMacIsReachedThroughSshWithTheRemoteLine) {
  HelperSessions cache({}, remote());
  auto reads = cache.session("alice@mac-b.local", kHelper, "desk");
  auto power = cache.session("alice@mac-b.local", kHelper, "setMacPowerSetting");
  ASSERT_TRUE(reads && power);

  EXPECT_EQ((*reads)->executable(), "/usr/bin/ssh");
  const Strings& oneShot = (*reads)->arguments();
  ASSERT_GE(oneShot.size(), 2u);
  EXPECT_EQ(Strings(oneShot.end() - 2, oneShot.end()), (Strings{"alice@mac-b.local", "exec helper"}));
  const Strings& serve = (*reads)->serveArguments();
  EXPECT_EQ(Strings(serve.begin(), serve.end() - 1), Strings(oneShot.begin(), oneShot.end() - 1));
  EXPECT_EQ(serve.back(), "exec helper --serve-reads");
  EXPECT_EQ((*power)->serveArguments().back(), "exec helper --serve-mac-power");
}

TEST_F(HelperSessionsTest, FailuresToMakeASessionStoreNothing) {
  HelperSessions cache({}, remote());
  auto refused = cache.session("-oProxyCommand=x", kHelper, "desk");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "접속 주소에는 사용자@호스트 형식을 사용해 주세요.");
  EXPECT_TRUE(cache.session("alice@mac-b.local", kHelper, "desk"));

  int made = 0;
  HelperSessions factoryCache(
      [&](const std::string& address, const std::string& helper) -> Expected<HelperSessions::Session, QuorvaneError> {
        if (++made == 1) return Unexpected{QuorvaneError("만들지 못했습니다.")};
        return std::make_shared<HelperSession>(helper, Strings{address}, Strings{});
      },
      remote());
  auto failed = factoryCache.session("", kHelper, "desk");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "만들지 못했습니다.");
  auto second = factoryCache.session("", kHelper, "desk");
  ASSERT_TRUE(second);
  EXPECT_EQ(*factoryCache.session("", kHelper, "desk"), *second);
  EXPECT_EQ(made, 2);
}

TEST_F(HelperSessionsTest, CloseEndsEverySessionAndItsResidentChild) {
  HelperSessions cache({}, remote());
  auto reads = cache.session("", fakeHelperPath(), "desk");
  auto stamps = cache.session("", fakeHelperPath(), "observationStamp");
  ASSERT_TRUE(reads && stamps);
  auto first = await((*reads)->request(requestOf("desk")));
  ASSERT_TRUE(first && *first);
  auto second = await((*stamps)->request(requestOf("observationStamp")));
  ASSERT_TRUE(second && *second);
  const pid_t readsChild = detailsOf(*first)["pid"].get<pid_t>();
  const pid_t stampsChild = detailsOf(*second)["pid"].get<pid_t>();
  EXPECT_NE(readsChild, stampsChild);

  cache.close();
  auto refused = cache.session("", fakeHelperPath(), "desk");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "앱을 종료하여 도우미 연결을 닫았습니다.");
  auto late = await((*reads)->request(requestOf("desk")));
  ASSERT_TRUE(late && !*late);
  EXPECT_EQ(late->error().message, "도우미 연결을 종료했습니다.");
  EXPECT_TRUE(waitForExit(readsChild));
  EXPECT_TRUE(waitForExit(stampsChild));
}

TEST_F(HelperSessionsTest, WithoutTheApplicationsFolderNoSessionToAnotherMacIsMade) {
  // A simulated Mac whose description cannot be trusted (group-readable)
  // has no applications folder to name.
  const std::string state = folder_ + "/.tarnwick-sim";
  ASSERT_EQ(::mkdir(state.c_str(), 0700), 0);
  std::ofstream(state + "/mac.json") << R"({"schema":1,"applications":"/opt/apps"})";
  ASSERT_EQ(::chmod((state + "/mac.json").c_str(), 0644), 0);
  const char* savedHome = ::getenv("HOME");
  const std::string previousHome = savedHome ? savedHome : "";
  ::setenv("HOME", folder_.c_str(), 1);
  const auto standard = HelperSessions::Remote::standard();
  ::setenv("HOME", previousHome.c_str(), 1);
  ASSERT_FALSE(standard.helperCommand);
  EXPECT_NE(standard.helperCommand.error().message.find("mode is not 0600"), std::string::npos);

  int sshArguments = 0;
  HelperSessions cache({},
                       {[&](const std::string&, const std::string&) -> Expected<Strings, QuorvaneError> {
                          ++sshArguments;
                          return Strings{"alice@mac-b.local", "exec helper"};
                        },
                        Unexpected{QuorvaneError("no applications folder")}});
  auto remote = cache.session("alice@mac-b.local", kHelper, "desk");
  ASSERT_FALSE(remote);
  EXPECT_EQ(remote.error().message, "no applications folder");
  EXPECT_EQ(sshArguments, 0) << "no ssh command line is even formed";
  EXPECT_TRUE(cache.session("", kHelper, "desk")) << "this Mac's helper needs no remote line";
}

}  // namespace
}  // namespace tw::testing
