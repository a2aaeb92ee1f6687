#include "remote/automation/remote_automation_private_pipe.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/runtime/processes/pipe.hpp"
#include "platform/runtime/processes/spawn.hpp"
#include "remote/automation/remote_automation_grant_request.hpp"
#include "remote/automation/testing_remote_automation.hpp"

namespace tw::RemoteAutomationGrantContract {
namespace {

using platform::UniqueFd;


// A child that holds `input` as its standard input and `output` as its
// standard output until it is killed.
class Holder {
 public:
  Holder(int input, int output) {
    auto started = platform::spawnProgram("/bin/sleep", {"60"}, std::nullopt, {.input = input, .output = output});
    pid_ = started ? *started : -1;
  }
  ~Holder() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tw-private-pipe-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Everything that can wait in a pipe without blocking the reader.
std::string drain(int fd) {
  platform::setNonBlocking(fd);
  std::string out;
  char buffer[8192];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof(buffer))) > 0;) out.append(buffer, static_cast<size_t>(n));
  return out;
}

const std::function<Expected<void, RemoteError>()> kValid = [] { return Expected<void, RemoteError>(); };

TEST(RemoteAutomationPrivatePipe, AWriteEndWhoseReaderIsAnotherProcessIsPrivateAndExclusive) {
  auto pipe = platform::makePipe().value();
  const Holder reader(pipe.read.get(), -1);
  ASSERT_TRUE(reader.running());
  pipe.read.reset();
  EXPECT_TRUE(isPrivateOutputPipe(pipe.write.get()));
  EXPECT_TRUE(isExclusivePrivateOutputPipe(pipe.write.get()))
      << "a kernel that refuses kcmp makes every pipe shared: this host cannot prove exclusivity";
}

TEST(RemoteAutomationPrivatePipe, OtherKindsOfFileAreNotPrivate) {
  TemporaryFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const auto fifo = folder.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const UniqueFd named(::open(fifo.c_str(), O_RDWR | O_CLOEXEC));
  const UniqueFd file(::open((folder.path() / "file").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const UniqueFd socket(pair[0]), other(pair[1]);
  const UniqueFd terminal(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));

  const std::pair<const char*, int> cases[] = {
      {"a named FIFO", named.get()}, {"a regular file", file.get()}, {"a socket", socket.get()},
      {"a terminal", terminal.get()}, {"a closed descriptor", 1'000'000},
  };
  for (const auto& [name, fd] : cases) {
    SCOPED_TRACE(name);
    if (fd < 0) continue;  // no terminal on this host
    EXPECT_FALSE(isPrivateOutputPipe(fd));
    EXPECT_FALSE(isExclusivePrivateOutputPipe(fd));
  }
}

TEST(RemoteAutomationPrivatePipe, APipeOfAnotherUserIsNotPrivate) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a pipe to another user";
  auto pipe = platform::makePipe().value();
  ASSERT_EQ(::fchown(pipe.write.get(), 65534, static_cast<gid_t>(-1)), 0);
  EXPECT_FALSE(isPrivateOutputPipe(pipe.write.get()));
}

TEST(RemoteAutomationPrivatePipe, AnOpenFileSharedOrReadableIsNotExclusive) {
  auto pipe = platform::makePipe().value();
  {
    const UniqueFd duplicate(::fcntl(pipe.write.get(), F_DUPFD_CLOEXEC, 0));
    EXPECT_TRUE(isPrivateOutputPipe(pipe.write.get()));
    EXPECT_FALSE(isExclusivePrivateOutputPipe(pipe.write.get())) << "duplicated in this process";
  }
  {
    const Holder child(-1, pipe.write.get());
    ASSERT_TRUE(child.running());
    EXPECT_FALSE(isExclusivePrivateOutputPipe(pipe.write.get())) << "inherited by a child";
  }
  const UniqueFd both(::open(("/proc/self/fd/" + std::to_string(pipe.write.get())).c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(both);
  EXPECT_TRUE(isPrivateOutputPipe(both.get()));
  EXPECT_FALSE(isExclusivePrivateOutputPipe(both.get())) << "opened for reading too";
  EXPECT_FALSE(isExclusivePrivateOutputPipe(pipe.read.get())) << "the read end";
}

class RemoteAutomationPrivatePacket : public ::testing::Test {
 protected:
  platform::Pipe pipe_ = platform::makePipe().value();

  int flags() const { return ::fcntl(pipe_.write.get(), F_GETFL); }
};

TEST_F(RemoteAutomationPrivatePacket, WritesOneLineWithinTheAtomicSizeAndNothingBeyondIt) {
  const std::vector<uint8_t> fits(4'095, 'x');
  ASSERT_TRUE(writePrivatePacket(fits, pipe_.write.get(), kValid));
  EXPECT_EQ(drain(pipe_.read.get()), std::string(4'095, 'x') + "\n");
  EXPECT_EQ(flags() & O_NONBLOCK, 0) << "the caller's open file is as it was";

  const std::pair<size_t, const char*> refused[] = {{4'096, "unavailable"}, {4'097, "forbidden"}};
  for (const auto& [size, code] : refused) {
    SCOPED_TRACE(size);
    const auto written = writePrivatePacket(std::vector<uint8_t>(size, 'y'), pipe_.write.get(), kValid);
    ASSERT_FALSE(written);
    EXPECT_EQ(testing::automationCode(written.error()), code);
    EXPECT_EQ(drain(pipe_.read.get()), "");
  }
}

TEST_F(RemoteAutomationPrivatePacket, AFailingCheckWritesNothingAndLeavesTheFlagsAsTheyWere) {
  const std::vector<uint8_t> message{'o', 'k'};
  const auto refuse = [] { return Expected<void, RemoteError>(Unexpected{RemoteError(RemoteFailure::busy)}); };
  for (const bool nonBlocking : {false, true}) {
    SCOPED_TRACE(nonBlocking);
    const int before = nonBlocking ? flags() | O_NONBLOCK : flags() & ~O_NONBLOCK;
    ASSERT_EQ(::fcntl(pipe_.write.get(), F_SETFL, before), 0);
    const auto written = writePrivatePacket(message, pipe_.write.get(), refuse);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), RemoteFailure::busy);
    EXPECT_EQ(flags(), before);
    EXPECT_EQ(drain(pipe_.read.get()), "");
  }
}

TEST_F(RemoteAutomationPrivatePacket, AReaderThatLeftIsUnavailableAndRaisesNoSignal) {
  pipe_.read.reset();
  const auto written = writePrivatePacket(std::vector<uint8_t>{'x'}, pipe_.write.get(), kValid);
  ASSERT_FALSE(written);
  EXPECT_EQ(testing::automationCode(written.error()), "unavailable");
}

TEST_F(RemoteAutomationPrivatePacket, ASharedDescriptorIsRefusedBeforeTheCheckRuns) {
  const UniqueFd duplicate(::dup(pipe_.write.get()));
  bool checked = false;
  const auto written = writePrivatePacket(std::vector<uint8_t>{'x'}, pipe_.write.get(), [&] {
    checked = true;
    return Expected<void, RemoteError>();
  });
  ASSERT_FALSE(written);
  EXPECT_EQ(testing::automationCode(written.error()), "forbidden");
  EXPECT_FALSE(checked);
  EXPECT_EQ(drain(pipe_.read.get()), "");
}

}  // namespace
}  // namespace tw::RemoteAutomationGrantContract
