#include "platform/mac/security/code_identity.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace tw::platform {
namespace {

TEST(CodeIdentityTest, TheRunningExecutableOfALiveChildAndOfOneThatEnded) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  const auto running = CodeIdentity::runningExecutable(child);
  EXPECT_EQ(running, std::filesystem::read_symlink("/proc/self/exe").string());

  ASSERT_EQ(::kill(child, SIGKILL), 0);
  siginfo_t ended{};
  // Wait for the end but leave the child unreaped: its id still names it.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(CodeIdentity::runningExecutable(child), std::nullopt);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(CodeIdentity::runningExecutable(child), std::nullopt);
  EXPECT_EQ(CodeIdentity::runningExecutable(0), std::nullopt);
}

}  // namespace
}  // namespace tw::platform
