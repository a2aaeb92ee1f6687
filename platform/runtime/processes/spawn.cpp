#include "platform/runtime/processes/spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace tw::platform {
namespace {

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

void placeStream(posix_spawn_file_actions_t& actions, int fd, int target, int nullMode) {
  if (fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, fd, target);
  } else {
    posix_spawn_file_actions_addopen(&actions, target, "/dev/null", nullMode, 0);
  }
}

// A null-terminated array of pointers into `strings`, which must outlive it.
std::vector<char*> pointersTo(const std::vector<std::string>& strings, const std::string* first = nullptr) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 2);
  if (first) pointers.push_back(const_cast<char*>(first->c_str()));
  for (const auto& text : strings) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

Expected<pid_t, std::error_code> spawnProgram(const std::string& program, const std::vector<std::string>& arguments,
                                              const std::optional<std::vector<std::string>>& environment,
                                              const ChildStreams& streams) {
  SpawnSetup setup;
  placeStream(setup.actions, streams.input, STDIN_FILENO, O_RDONLY);
  placeStream(setup.actions, streams.output, STDOUT_FILENO, O_WRONLY);
  placeStream(setup.actions, streams.error, STDERR_FILENO, O_WRONLY);
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);

  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setsigdefault(&setup.attributes, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (streams.newSession) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&setup.attributes, flags);

  const std::vector<char*> argv = pointersTo(arguments, &program);
  std::vector<char*> envp;
  if (environment) envp = pointersTo(*environment);

  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(),
                                  environment ? envp.data() : environ);
  if (error != 0) return Unexpected{std::error_code(error, std::generic_category())};
  return pid;
}

}  // namespace tw::platform
