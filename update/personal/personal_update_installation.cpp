#include "update/personal/personal_update_installation.hpp"

#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <QDir>
#include <QUuid>
#include <cerrno>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/mac/services/tool.hpp"
#include "platform/runtime/files/data_directory.hpp"
#include "platform/runtime/processes/pidfd.hpp"
#include "platform/runtime/processes/spawn.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "update/personal/personal_update_verification.hpp"
#include "update/personal_update_stage.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using Installation = PersonalUpdateInstallation;

Unexpected<PersonalUpdateFailure> systemFailure(int number) {
  return Unexpected{PersonalUpdateFailure(std::error_code(number, std::generic_category()))};
}

Unexpected<PersonalUpdateFailure> systemFailure(const std::error_code& error) {
  return Unexpected{PersonalUpdateFailure(error)};
}

// Creates every missing folder of `path` with mode 0700; folders already
// there stay as they are.
PersonalUpdateResult<void> makeFolders(const fs::path& path) {
  fs::path partial;
  for (const auto& part : path) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return systemFailure(errno);
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return systemFailure(errno);
  if (!S_ISDIR(st.st_mode)) return systemFailure(ENOTDIR);
  return {};
}

// The exit status of a wait status; a signal's end reads as a shell gives it.
int exitStatusOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return status;
}

// The install process outlives this call and may outlive the application,
// so it is no QProcess, which would end it with its owner: a thread of its
// own waits for it on a pidfd and reaps it.
void watch(pid_t pid, Installation::Completion completion) {
  std::thread([pid, completion = std::move(completion)] {
    const platform::UniqueFd pidfd(platform::pidfdOpen(pid));
    if (pidfd) {
      pollfd ended{pidfd.get(), POLLIN, 0};
      while (::poll(&ended, 1, -1) < 0 && errno == EINTR) {
      }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (completion) completion(pid, exitStatusOf(status));
  }).detach();
}

}  // namespace

PersonalUpdateResult<fs::path> Installation::makeOperation() {
  const fs::path root = fs::path(QDir::homePath().toStdString()) / cachesRoot;
  if (auto made = makeFolders(root); !made) return Unexpected{made.error()};
  // A link anywhere on the way could lead the installation into a folder
  // someone else controls.
  std::error_code error;
  const fs::path resolved = fs::canonical(root, error);
  if (error || resolved != root.lexically_normal()) return personalUpdateFailure(PersonalUpdateError::installation);

  const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
  const fs::path operation = root / uuid.toStdString();
  if (::mkdir(operation.c_str(), 0700) != 0) return systemFailure(errno);
  return operation;
}

PersonalUpdateResult<pid_t> Installation::handoff(const fs::path& operation, const fs::path& candidate,
                                                  const fs::path& current, const PersonalUpdateRelease& release,
                                                  Completion completion) {
  const auto installed = platform::macPath(target);
  if (!installed || current.lexically_normal() != fs::path(*installed).lexically_normal()) {
    return personalUpdateFailure(PersonalUpdateError::location);
  }
  // Read before anything moves, so that a running bundle without a build
  // leaves the candidate where it was.
  const auto currentInfo = PersonalUpdateVerification::info(current);
  if (!currentInfo) return Unexpected{currentInfo.error()};
  const auto currentBuild = PersonalUpdateVerification::build(*currentInfo);
  if (!currentBuild) return Unexpected{currentBuild.error()};

  std::error_code error;
  fs::rename(candidate, operation / "Tarnwick.app", error);
  if (error) return systemFailure(error);
  // The scripts come from the running, verified bundle, never from the download.
  for (const char* script : {installScript, runScript}) {
    fs::copy_file(current / "Contents/Resources" / script, operation / script, error);
    if (error) return systemFailure(error);
  }

  const auto bash = platform::tool("/bin/bash");
  if (!bash) return systemFailure(ENOENT);
  const std::string build = std::to_string(release.version.build);
  const std::vector<std::string> arguments{(operation / runScript).string(), operation.string(),
                                           (dataDirectory() / resultName).string(), build};
  std::vector<std::string> environment = PersonalUpdateStage::environmentEntries();
  environment.push_back("QUORVANE_UPDATE_EXPECTED_BUILD=" + std::to_string(*currentBuild));
  environment.push_back("QUORVANE_UPDATE_TARGET_BUILD=" + build);
  platform::ChildStreams streams;
  streams.newSession = true;
  const auto pid = platform::spawnProgram(*bash, arguments, environment, streams);
  if (!pid) return systemFailure(pid.error());
  watch(*pid, std::move(completion));
  return *pid;
}

}  // namespace tw
