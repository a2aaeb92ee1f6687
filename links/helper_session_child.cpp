#include "links/helper_session_child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

extern char** environ;

namespace tw {
namespace {

using platform::UniqueFd;

// How long a terminated child may take before it is killed outright.
constexpr std::chrono::seconds kTerminationGrace{5};

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Expected<Pipe, QuorvaneError> makePipe(const std::string& program) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Unexpected{QuorvaneError(program + ": " + std::strerror(errno))};
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

void setNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Collects the exit of a child that was asked to terminate, killing it if it
// outlives the grace period. Runs on its own detached thread so that ending a
// session never waits for its child.
void collect(pid_t pid) {
  UniqueFd pidfd(pidfdOpen(pid));
  const auto limit = std::chrono::steady_clock::now() + kTerminationGrace;
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return;
    if (std::chrono::steady_clock::now() >= limit) break;
    if (pidfd) {
      pollfd p{pidfd.get(), POLLIN, 0};
      ::poll(&p, 1, 250);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
};

}  // namespace

Expected<HelperSessionChild, QuorvaneError> HelperSessionChild::start(const std::string& program,
                                                                      const std::vector<std::string>& arguments) {
  auto input = makePipe(program);
  if (!input) return Unexpected{input.error()};
  auto output = makePipe(program);
  if (!output) return Unexpected{output.error()};

  SpawnSetup setup;
  posix_spawn_file_actions_adddup2(&setup.actions, input->read.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, output->write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
  // The calling thread blocks SIGPIPE while it writes; the child must start
  // with no blocked signals and default dispositions.
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setsigdefault(&setup.attributes, &all);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
  if (error != 0) return Unexpected{QuorvaneError(program + ": " + std::strerror(error))};

  setNonBlocking(input->write.get());
  setNonBlocking(output->read.get());
  return HelperSessionChild(pid, std::move(input->write), std::move(output->read));
}

HelperSessionChild::HelperSessionChild(pid_t pid, UniqueFd input, UniqueFd output)
    : pid_(pid), input_(std::move(input)), output_(std::move(output)) {}

HelperSessionChild::HelperSessionChild(HelperSessionChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), input_(std::move(other.input_)), output_(std::move(other.output_)) {}

HelperSessionChild& HelperSessionChild::operator=(HelperSessionChild&& other) noexcept {
  if (this != &other) {
    end();
    pid_ = std::exchange(other.pid_, -1);
    input_ = std::move(other.input_);
    output_ = std::move(other.output_);
  }
  return *this;
}

HelperSessionChild::~HelperSessionChild() { end(); }

void HelperSessionChild::end() {
  input_.reset();
  output_.reset();
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  std::thread(collect, std::exchange(pid_, -1)).detach();
}

}  // namespace tw
