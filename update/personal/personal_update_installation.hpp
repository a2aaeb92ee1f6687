#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>

#include "update/client/personal_update_release.hpp"
#include "update/personal/personal_update_failure.hpp"

namespace tw {

// Hands a verified candidate to the install script, which runs outside this
// process: an operation folder per attempt in the caches folder, the
// candidate and the two scripts of the running bundle moved into it, and
// /bin/bash started on them in a session of its own.
struct PersonalUpdateInstallation {
  static constexpr char target[] = "/Applications/Tarnwick.app";
  static constexpr char cachesRoot[] = "Library/Caches/com.vesk.Quorvane/personal-updates";  // under $HOME
  static constexpr char resultName[] = "personal-update-result.json";  // in the data directory
  static constexpr char installScript[] = "Install.command";
  static constexpr char runScript[] = "RunPersonalUpdate.command";

  // Called once the install process has ended, on a thread of its own, with
  // its exit status (128 plus the signal for one a signal ended).
  using Completion = std::function<void(pid_t pid, int status)>;

  // A new operation folder "<root>/<UUID>", both 0700; a root reached through
  // a symbolic link is installation.
  static PersonalUpdateResult<std::filesystem::path> makeOperation();

  // Moves `candidate` into `operation`, copies the scripts of `current` beside
  // it and starts the install script for `release`; the install process. A
  // `current` other than the installed bundle is location, and nothing moves.
  static PersonalUpdateResult<pid_t> handoff(const std::filesystem::path& operation,
                                             const std::filesystem::path& candidate,
                                             const std::filesystem::path& current,
                                             const PersonalUpdateRelease& release, Completion completion = {});
};

}  // namespace tw
