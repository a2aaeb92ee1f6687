#include "platform/runtime/processes/spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/runtime/processes/pipe.hpp"

namespace tw::platform {
namespace {

struct Finished {
  int status = -1;
  std::string output;
};

// Starts `program` with its standard output on a pipe, reads that to its end
// and collects the exit.
Finished runToEnd(const std::string& program, const std::vector<std::string>& arguments,
                  const std::optional<std::vector<std::string>>& environment) {
  auto pipe = makePipe();
  EXPECT_TRUE(pipe);
  if (!pipe) return {};
  auto pid = spawnProgram(program, arguments, environment, ChildStreams{-1, pipe->write.get(), -1});
  EXPECT_TRUE(pid) << (pid ? "" : pid.error().message());
  if (!pid) return {};
  pipe->write.reset();
  Finished finished;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe->read.get(), buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    finished.output.append(buffer, static_cast<size_t>(n));
  }
  int status = 0;
  while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
  }
  finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return finished;
}

TEST(SpawnProgram, GivenEnvironmentIsTheChildsWholeEnvironment) {
  auto run = runToEnd("/usr/bin/env", {}, std::vector<std::string>{"A=1", "B=two words"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, "A=1\nB=two words\n");

  auto missing = spawnProgram("/nonexistent/program", {}, std::nullopt, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

TEST(SpawnProgram, ChildGetsNoStrayDescriptorNorTheCallersSignalState) {
  // A descriptor opened without close-on-exec, a blocked and an ignored
  // signal: none of them may reach the child.
  UniqueFd stray(::open("/dev/null", O_RDONLY));
  ASSERT_TRUE(stray);
  sigset_t pipeOnly;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  sigset_t previousMask;
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &previousMask);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previousTerm {};
  sigaction(SIGTERM, &ignore, &previousTerm);

  const std::string fd = std::to_string(stray.get());
  auto run = runToEnd("/bin/sh",
                      {"-c", "[ -e /proc/$$/fd/" + fd + " ] && echo leaked; read x && echo input; "
                             "exec grep -E '^Sig(Blk|Ign)' /proc/self/status"},
                      std::nullopt);

  sigaction(SIGTERM, &previousTerm, nullptr);
  pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  EXPECT_EQ(run.status, 0);
  // Two lines "SigBlk:\t<hex mask>" and "SigIgn:\t<hex mask>"; bit n-1 is signal n.
  ASSERT_EQ(run.output.size(), 2 * std::string("SigBlk:\t0000000000000000\n").size()) << run.output;
  const auto mask = [&](size_t line) { return std::stoull(run.output.substr(line * 24 + 8, 16), nullptr, 16); };
  const auto bit = [](int signal) { return 1ULL << (signal - 1); };
  EXPECT_EQ(mask(0), 0u) << run.output;
  EXPECT_EQ(mask(1) & (bit(SIGTERM) | bit(SIGPIPE)), 0u) << run.output;
}

}  // namespace
}  // namespace tw::platform
